#pragma once

#include "LocalTime.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>

// The messages of the session (limit crossings, new devices, export, save and listener
// problems, malformed datagrams): the status line shows each for at most ten seconds,
// this keeps them until the user has read them. Newest first; a message told again is
// folded into its earlier entry, which moves to the top, so a fault that repeats every
// tick or a flood of malformed datagrams costs one entry, not the whole list. Bounded:
// beyond the capacity the oldest entry goes, and is counted.
class TMessageLog : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t DefaultCapacity = 1000;

    struct TEntry {
        QString Text;
        // When it was told first and last (in this entry).
        TLocalTime First;
        TLocalTime Last;
        // How often it was told in exactly these words.
        std::uint64_t Repeats = 1;
        // What it is folded under: its text or the kind of a running summary, marked apart.
        QString Key;
        // Increases with every change of the log; later means newer.
        std::uint64_t Serial = 0;
    };

    explicit TMessageLog(std::size_t capacity = DefaultCapacity, QObject* parent = nullptr);

    // Keeps a text (an empty one says nothing and is ignored). Without a key, the same
    // text again counts as a repeat. With a key (a running summary such as "12 fehlerhafte
    // Datagramme, zuletzt: ..."), the entry of that key takes the newer text.
    void Add(const QString& text, const TLocalTime& time, const QString& key = QString());

    std::size_t Count() const { return Entries.size(); }
    std::size_t Capacity() const { return Limit; }
    // Row 0 is the newest.
    const TEntry& Entry(std::size_t row) const { return Entries[Entries.size() - 1 - row]; }
    // Entries that gave way to newer ones at the capacity.
    std::uint64_t Dropped() const { return DroppedCount; }

    // Entries new or told again since the user last looked.
    std::size_t Unseen() const { return UnseenCount; }
    // Entries with a serial above this came after the last look.
    std::uint64_t SeenUpTo() const { return SeenSerial; }
    // The user looked at the list: nothing is unseen from here on.
    void MarkSeen();

signals:
    // Around a change, in rows (0 the newest): a new entry at row 0 (from == -1) or a
    // repeat that moves the entry at row `from` to row 0 (also from == 0: it only changes).
    void AboutToAdd(int from);
    void Added(int from);
    // Around the removal of the oldest entry, the last row.
    void AboutToDropOldest();
    void DroppedOldest();
    void UnseenChanged(int unseen);

private:
    // The index in Entries of the entry with this serial.
    std::size_t IndexOf(std::uint64_t serial) const;
    // Whether the entry dropped was unseen.
    bool DropOldest();
    void SetUnseen(std::size_t unseen);

    std::size_t Limit;
    // Oldest first, so that serials ascend and a new entry is a push at the back.
    std::deque<TEntry> Entries;
    QHash<QString, std::uint64_t> SerialOf;
    std::uint64_t NextSerial = 1;
    std::uint64_t SeenSerial = 0;
    std::size_t UnseenCount = 0;
    std::uint64_t DroppedCount = 0;
};
