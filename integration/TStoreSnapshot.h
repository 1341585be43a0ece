#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// A build in steps on the store's thread: each call does a bounded part of the work and
// returns nothing while more is to do; the last returns the rest of the build, which runs
// on a thread of its own (sorting, text), from what the steps put aside.
template <class T>
using TSnapshotStep = std::function<std::function<T()>()>;

// A snapshot of the store for readers on other threads (a metrics scrape, a web
// request). The store has no lock and lives on one thread: a reader asks that thread
// (the one `context` lives on) to build a snapshot through its event loop and waits for
// it, at most `wait`. Readers that come while one is being built ask for the next, so
// several at once cost one or two builds, not one each. A thread that is busy longer
// (a save, the last export) leaves the reader the previous snapshot. Nothing is built
// while nobody asks. Made with std::make_shared: the build request holds it weakly.
// A source given in steps (SetSteps) has its steps made one per turn of the store's
// event loop, so that a large table never holds that thread long, and the rest of the
// build made on a thread of the snapshot's; one build at a time, and what the steps put
// aside is not touched by the next step before that build is done.
template <class T>
class TStoreSnapshot : public std::enable_shared_from_this<TStoreSnapshot<T>> {
public:
    explicit TStoreSnapshot(std::chrono::milliseconds wait) : Wait(wait) {}

    void SetSource(QObject* context, std::function<T()> build)
    {
        std::lock_guard lock(Mutex);
        Context = context;
        Build = std::move(build);
        Pending = false;
    }

    void SetSteps(QObject* context, TSnapshotStep<T> step)
    {
        std::lock_guard lock(Mutex);
        Context = context;
        Step = std::move(step);
    }

    // Waits for a build under way on the snapshot's thread.
    ~TStoreSnapshot()
    {
        if (!Builder.joinable())
            return;
        // The build's last owner may be its own thread.
        if (Builder.get_id() == std::this_thread::get_id())
            Builder.detach();
        else
            Builder.join();
    }

    // From any thread: the snapshot readers get when no source is set, or the source
    // did not answer in time.
    void Set(std::shared_ptr<const T> snapshot)
    {
        std::lock_guard lock(Mutex);
        Snapshot = std::move(snapshot);
    }

    // Readers waiting return at once, and later ones do not ask: the server is about to
    // stop, and the store's thread is not in its event loop to answer.
    void Close()
    {
        {
            std::lock_guard lock(Mutex);
            Closing = true;
        }
        Ready.notify_all();
    }

    std::uint64_t Built() const
    {
        std::lock_guard lock(Mutex);
        return BuiltCount;
    }

    // On a reader's thread: a snapshot built after this call, or the last one there is
    // (null when none was ever built or set).
    std::shared_ptr<const T> Fresh()
    {
        std::unique_lock lock(Mutex);
        if ((!Build && !Step) || Closing)
            return Snapshot;
        const std::uint64_t asked = ++Asked;
        if (Step) {
            // A chain of steps under way answers this reader too, if it began after it.
            if (!Stepping)
                StartSteps();
            Ready.wait_for(lock, Wait, [&] { return Served >= asked || Closing; });
            return Snapshot;
        }
        if (!Pending) {
            Pending = true;
            std::weak_ptr<TStoreSnapshot> weak = this->shared_from_this();
            // Posting an event to another thread's object is safe from any thread; the
            // context outlives the readers (their server closes this first).
            QMetaObject::invokeMethod(
                Context.data(), [weak] {
                    if (auto source = weak.lock())
                        source->Serve();
                },
                Qt::QueuedConnection);
        }
        const bool served = Ready.wait_for(lock, Wait, [&] { return Served >= asked || Closing; });
        if (!served)
            Pending = false;  // the store's thread is busy: the next reader asks again
        return Snapshot;
    }

private:
    // Under the lock: the next chain of steps, for the readers that asked until now.
    void StartSteps()
    {
        Stepping = true;
        Stepped = Asked;
        PostStep();
    }

    void PostStep()
    {
        std::weak_ptr<TStoreSnapshot> weak = this->shared_from_this();
        QMetaObject::invokeMethod(
            Context.data(), [weak] {
                if (auto source = weak.lock())
                    source->TakeStep();
            },
            Qt::QueuedConnection);
    }

    // On the store's thread: one step; the last starts the rest of the build.
    void TakeStep()
    {
        TSnapshotStep<T> step;
        {
            std::lock_guard lock(Mutex);
            step = Step;
        }
        std::function<T()> rest;
        try {
            rest = step();
        } catch (const std::exception&) {
            Publish(nullptr);  // the previous snapshot is served
            return;
        }
        if (!rest) {
            std::lock_guard lock(Mutex);
            PostStep();
            return;
        }
        // The previous build has published (Stepping was off since): its thread ends now.
        if (Builder.joinable())
            Builder.join();
        std::weak_ptr<TStoreSnapshot> weak = this->shared_from_this();
        Builder = std::thread([weak, rest = std::move(rest)] {
            std::shared_ptr<const T> snapshot;
            try {
                snapshot = std::make_shared<const T>(rest());
            } catch (const std::exception&) {
            }
            if (auto source = weak.lock())
                source->Publish(std::move(snapshot));
        });
    }

    // The chain of steps ended: readers that asked after it began ask for the next.
    void Publish(std::shared_ptr<const T> snapshot)
    {
        {
            std::lock_guard lock(Mutex);
            if (snapshot) {
                Snapshot = std::move(snapshot);
                ++BuiltCount;
            }
            Served = std::max(Served, Stepped);
            Stepping = false;
            if (Asked > Stepped && !Closing)
                StartSteps();
        }
        Ready.notify_all();
    }

    // On the store's thread.
    void Serve()
    {
        std::function<T()> build;
        std::uint64_t serving = 0;
        {
            std::lock_guard lock(Mutex);
            build = Build;
            serving = Asked;
            Pending = false;
        }
        std::shared_ptr<const T> snapshot;
        try {
            if (build)
                snapshot = std::make_shared<const T>(build());
        } catch (const std::exception&) {
            // The previous snapshot is served; a reader is no place to report it.
        }
        {
            std::lock_guard lock(Mutex);
            if (snapshot) {
                Snapshot = std::move(snapshot);
                ++BuiltCount;
            }
            Served = std::max(Served, serving);
        }
        Ready.notify_all();
    }

    const std::chrono::milliseconds Wait;
    mutable std::mutex Mutex;
    std::condition_variable Ready;
    // Built only on the store's thread; a reader holds the lock only to take the pointer.
    std::shared_ptr<const T> Snapshot;
    QPointer<QObject> Context;
    std::function<T()> Build;
    TSnapshotStep<T> Step;
    // A chain of steps and its build under way, for the requests up to Stepped.
    bool Stepping = false;
    std::uint64_t Stepped = 0;
    std::thread Builder;
    std::uint64_t Asked = 0;   // requests made by readers
    std::uint64_t Served = 0;  // requests answered by a build
    bool Pending = false;      // a request is on its way to the store's thread
    bool Closing = false;
    std::uint64_t BuiltCount = 0;
};
