/*
 * Keeps a bounded, folded message list in a deque, oldest first, with a hash from fold key to
 * serial. Add either moves a known entry to the back or appends a new one, dropping the front at
 * the limit. The Unseen count is kept against SeenSerial, which MarkSeen advances. Every change is
 * bracketed by About/Added or About/Dropped signals so a view can follow it row by row.
 */
#include "TMessageLog.h"

#include <algorithm>

// A capacity of 0 becomes 1, so when Add calls DropOldest at the limit there is always a front
// entry to remove.
TMessageLog::TMessageLog(std::size_t capacity, QObject* parent)
    : QObject(parent), Limit(std::max<std::size_t>(capacity, 1))
{
}

void TMessageLog::Add(const QString& text, const TLocalTime& time, const QString& key)
{
    if (text.isEmpty())
        return;
    // Texts and kinds apart: a message that reads like a kind is not folded with it.
    const QString foldKey = key.isEmpty() ? QLatin1String("T:") + text : QLatin1String("K:") + key;
    // Every Add takes a fresh serial, whether it repeats or appends, so the serials in Entries
    // stay strictly ascending and IndexOf can search them by halves.
    const std::uint64_t serial = NextSerial++;
    std::size_t unseen = UnseenCount;
    if (const auto known = SerialOf.constFind(foldKey); known != SerialOf.cend()) {
        const std::size_t index = IndexOf(*known);
        // Deque index turned into a view row. With 5 entries and index 1, the entry is row 3 and
        // moves to row 0.
        const int from = static_cast<int>(Entries.size() - 1 - index);
        emit AboutToAdd(from);
        TEntry entry = std::move(Entries[index]);
        // An entry the user already saw becomes unseen again. One still unseen is not counted
        // twice.
        if (entry.Serial <= SeenSerial)
            ++unseen;
        // Only the entry moves to the newest end: the others keep their order, and the
        // serials stay ascending.
        std::move(Entries.begin() + static_cast<std::ptrdiff_t>(index) + 1, Entries.end(),
                  Entries.begin() + static_cast<std::ptrdiff_t>(index));
        if (entry.Text == text) {
            ++entry.Repeats;
        } else {
            entry.Text = text;
            entry.Repeats = 1;
        }
        entry.Last = time;
        entry.Serial = serial;
        Entries.back() = std::move(entry);
        SerialOf[foldKey] = serial;
        emit Added(from);
    } else {
        // Dropping an unseen oldest entry lowers the unseen count before the new one raises it.
        if (Entries.size() >= Limit && DropOldest())
            --unseen;
        emit AboutToAdd(-1);
        Entries.push_back(TEntry{text, time, time, 1, foldKey, serial});
        SerialOf.insert(foldKey, serial);
        ++unseen;
        emit Added(-1);
    }
    SetUnseen(unseen);
}

void TMessageLog::MarkSeen()
{
    // Every serial handed out so far counts as seen.
    SeenSerial = NextSerial - 1;
    SetUnseen(0);
}

std::size_t TMessageLog::IndexOf(std::uint64_t serial) const
{
    // Relies on the ascending serials. The serial is always present, because SerialOf only holds
    // serials of entries still in the deque.
    const auto found = std::lower_bound(Entries.begin(), Entries.end(), serial,
                                        [](const TEntry& entry, std::uint64_t s) { return entry.Serial < s; });
    return static_cast<std::size_t>(found - Entries.begin());
}

bool TMessageLog::DropOldest()
{
    emit AboutToDropOldest();
    const TEntry& oldest = Entries.front();
    const bool unseen = oldest.Serial > SeenSerial;
    // The key is removed together with its entry, so the same text later starts a new entry.
    SerialOf.remove(oldest.Key);
    Entries.pop_front();
    ++DroppedCount;
    emit DroppedOldest();
    return unseen;
}

void TMessageLog::SetUnseen(std::size_t unseen)
{
    if (unseen == UnseenCount)
        return;
    UnseenCount = unseen;
    emit UnseenChanged(static_cast<int>(unseen));
}
