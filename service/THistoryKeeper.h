#pragma once

#include "LocalTime.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDaten;
struct TExtraSettings;
class TLocalHistory;
class TTimer;

// The local history as the collector keeps it: switched on and off by the settings,
// written every few minutes and at every full hour, and handed the totals of every row
// that leaves the table (TDaten::TotalsLeaving goes through Depart), so that it books
// each octet once, in the hour it was counted.
class THistoryKeeper : public QObject {
    Q_OBJECT
public:
    // `writeTimer` runs Record every few minutes while the history is on.
    THistoryKeeper(TDaten& daten, std::function<TLocalTime()> clock, TTimer& writeTimer, QObject* parent = nullptr);
    ~THistoryKeeper() override;

    // Null while the history is off.
    TLocalHistory* History() const { return Local.get(); }
    QString Path() const;

    // Starts or ends the history as the settings say, with their roll-up ages. A history
    // that starts takes its first write now, from the totals as loaded.
    void Apply(const TExtraSettings& extra);
    // Queues one write of the whole table (when the history is on).
    void Record();
    // An hour (a day, a billing period) ended: its traffic is written as its own now,
    // before the next hour's is counted into the same rows.
    void RecordIfHourEnded();
    // A row's totals leave the table: the history books them with its next write.
    void Depart(std::size_t row);
    void RememberMacs(std::vector<std::string> macs);
    // The last write at the stop, with the MACs seen last, waited for; what it had to
    // say is said now, while the event loop may never run again.
    void Finish(std::vector<std::string> macs);

signals:
    void StatusText(const QString& text);
    void Error(const QString& text);
    // A write ended; marksTaken is when the totals it starts from were taken.
    void Written(const TLocalTime& marksTaken);

private:
    TDaten& Daten;
    std::function<TLocalTime()> Clock;
    TTimer& WriteTimer;
    std::unique_ptr<TLocalHistory> Local;
};
