#include "TUdpListener.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>

#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {
// Batches emptied by the window thread are kept for the receiver to fill again, up to
// this much buffer space in all. While the window thread is busy (a display tick at
// tens of thousands of users takes tens of milliseconds), the receiver queues a batch
// per read, a hundred or more at 150,000 datagrams a second; kept, they are filled
// again without a trip to the allocator and without growing their buffers anew.
constexpr std::size_t SpareBytes = 8 * 1024 * 1024;

void Signal(int fd)
{
    const std::uint64_t one = 1;
    // A full counter (never reached) or EINTR leaves it signalled all the same.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

std::int64_t SteadyNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string AddressText(std::uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 255) + "." + std::to_string(ip >> 8 & 255)
           + "." + std::to_string(ip & 255);
}
}

TUdpListener::TUdpListener(quint16 port, THandler handler, QObject* parent, std::size_t queueBytes)
    : QObject(parent), Requested(port), Handler(std::move(handler)), QueueLimit(queueBytes)
{
    // No SO_REUSEADDR or SO_REUSEPORT: the port is ours alone. A port in use leaves the
    // listener silent; the window says which port it is.
    Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    StopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd < 0 || StopFd < 0 || ::bind(Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        for (int* fd : {&Fd, &WakeFd, &StopFd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        return;
    }
    BoundPort = ntohs(address.sin_port);
    // The kernel's buffer still bridges the moments the receiver is not scheduled (a
    // VM stall, a busy core). Where allowed (root, CAP_NET_ADMIN) beyond the system's
    // cap net.core.rmem_max, which is a few hundred KB on many systems: a millisecond of
    // a busy router's export. ReceiveBuffer() tells what was granted.
    const int bufferBytes = ReceiveBufferBytes;
    if (::setsockopt(Fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // Each datagram then carries how many the kernel dropped on this socket so far.
    const int on = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);

    Notifier = new QSocketNotifier(WakeFd, QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &TUdpListener::Drain);
    // The receiver places itself before it reads; the placement is known when the
    // constructor returns, so the start message can say it.
    std::promise<TReceiverPlacement> placed;
    std::future<TReceiverPlacement> placement = placed.get_future();
    Receiver = std::thread([this, placed = std::move(placed)]() mutable {
        placed.set_value(PlaceReceiverThread());
        Receive();
    });
    ReceiverPlaced = placement.get();
}

TUdpListener::~TUdpListener()
{
    StopReceiverThread();
    delete Notifier;
    for (int fd : {Fd, WakeFd, StopFd})
        if (fd >= 0)
            ::close(fd);
}

int TUdpListener::ReceiveBuffer() const
{
    int size = 0;
    socklen_t length = sizeof size;
    if (Fd < 0 || ::getsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return -1;
    return size;
}

std::size_t TUdpListener::Waiting() const
{
    std::lock_guard guard(Lock);
    return QueuedDatagrams + (Current ? Current->Datagrams.size() - Next : 0);
}

std::unique_ptr<TUdpListener::TBatch> TUdpListener::TakeSpare()
{
    std::unique_ptr<TBatch> batch;
    {
        std::lock_guard guard(Lock);
        if (!Spare.empty()) {
            batch = std::move(Spare.back());
            Spare.pop_back();
            SpareCapacity -= batch->Bytes.capacity();
        }
    }
    if (!batch) {
        batch = std::make_unique<TBatch>();
        batch->Datagrams.reserve(BatchSize);
    }
    batch->Bytes.clear();
    batch->Datagrams.clear();
    batch->Cost = 0;
    return batch;
}

void TUdpListener::KeepSpare(std::unique_ptr<TBatch>& batch)
{
    const std::size_t capacity = batch->Bytes.capacity();
    if (SpareCapacity + capacity > SpareBytes)
        return;
    SpareCapacity += capacity;
    Spare.push_back(std::move(batch));
}

// One byte more than accepted per datagram: a datagram that fills it is too long, and
// the handler rejects it by its size instead of seeing a silently cut one.
struct TUdpListener::TReceiveBuffers {
    static constexpr std::size_t Slot = BufferSize + 1;
    static constexpr std::size_t ControlSize = CMSG_SPACE(sizeof(std::uint32_t));
    struct alignas(cmsghdr) TControl {
        unsigned char Bytes[ControlSize];
    };
    std::vector<unsigned char> Buffers = std::vector<unsigned char>(BatchSize * Slot);
    std::array<mmsghdr, BatchSize> Messages{};
    std::array<iovec, BatchSize> Vectors{};
    std::array<sockaddr_in, BatchSize> Senders{};
    std::array<TControl, BatchSize> Controls{};
    // Headers the kernel wrote into on the last read (the others are as set up): only
    // these are set up again, not all BatchSize of them for a read that got two.
    std::size_t Used = BatchSize;
};

void TUdpListener::Receive()
{
    auto buffers = std::make_unique<TReceiveBuffers>();
    pollfd waitFor[2] = {{Fd, POLLIN, 0}, {StopFd, POLLIN, 0}};
    while (!Stopping.load(std::memory_order_relaxed)) {
        const int count = ReceiveBatch(*buffers, true);
        if (count > 0 && count < BatchSize) {
            // Waits on the stop alone: ends at once when told to.
            const timespec pause{0, PartialBatchPauseNs};
            ::ppoll(waitFor + 1, 1, &pause, nullptr);
        } else if (count <= 0) {
            const bool idle = count == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            // Anything else (out of memory, say) is waited out briefly, listening only for
            // the stop: the socket may stay readable, and retrying at once would spin.
            if (idle)
                ::poll(waitFor, 2, -1);
            else
                ::poll(waitFor + 1, 1, 10);
        }
    }
}

int TUdpListener::ReceiveBatch(TReceiveBuffers& buffers, bool bounded)
{
    constexpr std::size_t slot = TReceiveBuffers::Slot;
    for (std::size_t i = 0; i < buffers.Used; ++i) {
        buffers.Vectors[i] = {buffers.Buffers.data() + i * slot, slot};
        msghdr& header = buffers.Messages[i].msg_hdr;
        header = {};
        header.msg_name = &buffers.Senders[i];
        header.msg_namelen = sizeof buffers.Senders[i];
        header.msg_iov = &buffers.Vectors[i];
        header.msg_iovlen = 1;
        header.msg_control = buffers.Controls[i].Bytes;
        header.msg_controllen = TReceiveBuffers::ControlSize;
        buffers.Messages[i].msg_len = 0;
    }
    const int count = ::recvmmsg(Fd, buffers.Messages.data(), BatchSize, MSG_DONTWAIT, nullptr);
    buffers.Used = count > 0 ? static_cast<std::size_t>(count) : 1;
    if (count <= 0)
        return count;

    // The kernel's count is the socket's total so far, 32 bits wide.
    for (int i = 0; i < count; ++i) {
        msghdr& header = buffers.Messages[static_cast<std::size_t>(i)].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t total = 0;
                std::memcpy(&total, CMSG_DATA(c), sizeof total);
                KernelDropped.fetch_add(static_cast<std::uint32_t>(total - KernelCount), std::memory_order_relaxed);
                KernelCount = total;
            }
    }

    std::size_t room = SIZE_MAX;
    if (bounded) {
        std::lock_guard guard(Lock);
        const std::size_t limit = QueueLimit.load(std::memory_order_relaxed);
        room = limit > QueuedBytes ? limit - QueuedBytes : 0;
    }
    // The window thread only ever makes more room meanwhile. From the first datagram
    // that does not fit, the rest of the batch is dropped: what is queued stays in order.
    std::unique_ptr<TBatch> batch = TakeSpare();
    int taken = 0;
    for (; taken < count; ++taken) {
        const std::size_t size = buffers.Messages[static_cast<std::size_t>(taken)].msg_len;
        if (batch->Cost + size + PerDatagramCost > room)
            break;
        const sockaddr_in& from = buffers.Senders[static_cast<std::size_t>(taken)];
        batch->Datagrams.push_back({static_cast<std::uint32_t>(batch->Bytes.size()), static_cast<std::uint16_t>(size),
                                    ntohs(from.sin_port), ntohl(from.sin_addr.s_addr)});
        const unsigned char* bytes = buffers.Buffers.data() + static_cast<std::size_t>(taken) * slot;
        batch->Bytes.insert(batch->Bytes.end(), bytes, bytes + size);
        batch->Cost += size + PerDatagramCost;
    }
    if (taken < count)
        QueueDropped.fetch_add(static_cast<std::uint64_t>(count - taken), std::memory_order_relaxed);
    ReceivedCount.fetch_add(static_cast<std::uint64_t>(taken), std::memory_order_relaxed);

    if (taken > 0)
        batch->QueuedNs = SteadyNs();
    std::lock_guard guard(Lock);
    if (taken > 0) {
        QueuedBytes += batch->Cost;
        QueuedDatagrams += batch->Datagrams.size();
        Queue.push_back(std::move(batch));
    } else {
        KeepSpare(batch);
    }
    // Woken once until it has emptied the queue; also for drops alone, so they are
    // shown even when nothing could be queued.
    if (!WakePending && (taken > 0 || taken < count)) {
        WakePending = true;
        Signal(WakeFd);
    }
    return count;
}

void TUdpListener::StopReceiverThread()
{
    if (!Receiver.joinable())
        return;
    // The receiver checks the flag between batches and wakes from its wait on StopFd,
    // so it ends promptly even while a flood keeps its socket readable.
    Stopping.store(true, std::memory_order_relaxed);
    Signal(StopFd);
    Receiver.join();
}

std::int64_t TUdpListener::SocketDrops() const
{
    std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
    socklen_t length = sizeof info;
    if (::getsockopt(Fd, SOL_SOCKET, SO_MEMINFO, info.data(), &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof info[0])
        return -1;
    return info[SK_MEMINFO_DROPS];
}

void TUdpListener::StopReceiving()
{
    if (!Bound() || Stopping.load(std::memory_order_relaxed))
        return;
    // Drops before the stop that no later datagram reported are told with the others:
    // they happened while the program still received.
    const std::int64_t drops = SocketDrops();
    // A filter that takes no datagram: the kernel stops queueing at once, and what it
    // refuses from now on goes to the socket's drop count, which StopDrops reads. Closing
    // the socket instead would throw away what it still holds.
    sock_filter dropAll = BPF_STMT(BPF_RET | BPF_K, 0);
    sock_fprog program{1, &dropAll};
    const bool filtered = ::setsockopt(Fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
    StopReceiverThread();
    auto buffers = std::make_unique<TReceiveBuffers>();
    // Bounded by what the socket held when the filter came: nothing new arrives.
    while (ReceiveBatch(*buffers, false) > 0) {
    }
    // A datagram queued just before the filter may already carry a later count than the
    // one read above: the later of the two is where the stop's own drops begin.
    if (drops >= 0) {
        const auto total = static_cast<std::uint32_t>(drops);
        if (static_cast<std::int32_t>(total - KernelCount) > 0) {
            KernelDropped.fetch_add(total - KernelCount, std::memory_order_relaxed);
            KernelCount = total;
        }
    }
    DropsAtStop = filtered && drops >= 0 ? std::int64_t{KernelCount} : -1;
}

std::uint64_t TUdpListener::StopDrops()
{
    if (!Bound() || DropsAtStop < 0)
        return 0;
    // Bound to a peer that never sends, the socket matches no router's datagram any
    // more: they are refused like those to a closed port, and the drop count is final.
    sockaddr_in nobody{};
    nobody.sin_family = AF_INET;
    nobody.sin_port = htons(9);
    nobody.sin_addr.s_addr = htonl(0x7ffffffe);
    ::connect(Fd, reinterpret_cast<const sockaddr*>(&nobody), sizeof nobody);
    const std::int64_t drops = SocketDrops();
    if (drops < 0)
        return 0;
    // The kernel's count is 32 bits wide and may have wrapped since.
    const std::uint32_t after = static_cast<std::uint32_t>(drops) - static_cast<std::uint32_t>(DropsAtStop);
    DropsAtStop = drops;
    return after;
}

void TUdpListener::Drain()
{
    Turn(DrainBudget, DrainBudgetNs);
}

void TUdpListener::HandleWaiting()
{
    if (Bound())
        Turn(Waiting(), -1);
}

std::size_t TUdpListener::HandleWaiting(qint64 budgetNs)
{
    if (Bound())
        Turn(Waiting(), budgetNs);
    return Waiting();
}

void TUdpListener::Turn(std::size_t most, qint64 budgetNs)
{
    // A handler that opens a nested event loop (a message box) must not come back in
    // here: the notifier stays off until this turn is over.
    if (Draining)
        return;
    Draining = true;
    Notifier->setEnabled(false);
    struct TTurnEnd {
        TUdpListener* Self;
        ~TTurnEnd()
        {
            Self->Draining = false;
            Self->Notifier->setEnabled(true);
        }
    } turnEnd{this};

    QElapsedTimer clock;
    clock.start();
    std::size_t handled = 0;
    const std::int64_t turnStart = SteadyNs();
    auto noteWait = [this, turnStart](std::int64_t since) {
        const std::int64_t wait = turnStart - since;
        if (since > 0 && wait > LongestWaitNs.load(std::memory_order_relaxed))
            LongestWaitNs.store(wait, std::memory_order_relaxed);
    };
    noteWait(LeftWaitingNs);
    LeftWaitingNs = 0;
    for (;;) {
        if (!Current || Next == Current->Datagrams.size()) {
            std::lock_guard guard(Lock);
            if (Current)
                KeepSpare(Current);
            Current.reset();
            if (Queue.empty()) {
                // Under the lock, so a batch queued right now signals anew.
                WakePending = false;
                std::uint64_t counter = 0;
                [[maybe_unused]] const ssize_t taken = ::read(WakeFd, &counter, sizeof counter);
                break;
            }
            Current = std::move(Queue.front());
            Queue.pop_front();
            Next = 0;
            // A batch queued during this turn waited for nobody.
            if (Current->QueuedNs < turnStart)
                noteWait(Current->QueuedNs);
            QueuedBytes -= Current->Cost;
            QueuedDatagrams -= Current->Datagrams.size();
        }
        // The rest waits for the next turn: WakeFd stays signalled, so the notifier
        // comes again after the event loop has done its other work.
        if (handled >= most || (budgetNs >= 0 && handled > 0 && clock.nsecsElapsed() >= budgetNs)) {
            LeftWaitingNs = SteadyNs();
            break;
        }
        const TDatagram& datagram = Current->Datagrams[Next++];
        ++handled;
        Handle(*Current, datagram);
    }

    const std::uint64_t drops = QueueDrops() + KernelDrops();
    if (drops != DropsSeen) {
        DropsSeen = drops;
        emit DropsChanged();
    }
}

void TUdpListener::Handle(const TBatch& batch, const TDatagram& datagram)
{
    if (LastSender.empty() || datagram.Address != LastAddress) {
        LastAddress = datagram.Address;
        LastSender = AddressText(datagram.Address);
    }
    Handler(std::span(batch.Bytes.data() + datagram.Offset, datagram.Size), LastSender, datagram.Port);
}
