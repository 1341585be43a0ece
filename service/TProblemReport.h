#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class TTimer;
struct TCollectorFacts;

// What the status line keeps saying of the collector's problems: ports that could not
// be bound, datagrams lost, tables that refused something, a damaged export state and
// a missing local network (ListenerProblems). A change is said at once; losses and
// refusals, which come per datagram in a flood, at most once a second.
class TProblemReport : public QObject {
    Q_OBJECT
public:
    TProblemReport(std::function<TCollectorFacts()> facts, QObject* parent = nullptr);

    // Says the problems as they are now (an empty text when there are none).
    void Tell();
    // Says them within a second.
    void TellSoon();

signals:
    void StatusText(const QString& text);
    // A problem that is new or reads otherwise than when last said, once: the port check
    // says the same problems again every ten seconds, the messages keep them once.
    void Problem(const QString& kind, const QString& text);

private:
    std::function<TCollectorFacts()> Facts;
    TTimer* Summary = nullptr;
    // The problems as last said, by kind.
    QHash<QString, QString> Told;
};
