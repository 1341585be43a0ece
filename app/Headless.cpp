#include "Headless.h"

#include "AppTitle.h"
#include "TCollector.h"
#include "TDaten.h"
#include "TInstanceLock.h"
#include "TSignalWatcher.h"
#include "TTimer.h"
#include "TUdpListener.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {
void Log(const QString& text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

// The status texts the window shows in its status line, as log lines. The listener
// check repeats every ten seconds; the log says a text once until it changes.
class THeadlessLog : public QObject {
public:
    explicit THeadlessLog(TCollector& core) : QObject(&core), Core(core)
    {
        connect(&core, &TCollector::StatusText, this, [this](const QString& text) {
            if (text != Last && !text.isEmpty())
                Log(text);
            Last = text;
        });
        connect(&core, &TCollector::Error, this, [](const QString& text) { Log(QStringLiteral("Fehler: ") + text); });
        // Malformed datagrams are summed up at most once a second: a flood of them must
        // not become a flood of log lines.
        connect(&core, &TCollector::NetworkErrorSeen, &ErrorSummary, [this] { ErrorSummary.SetEnabled(true); });
        connect(&ErrorSummary, &TTimer::Timeout, this, [this] { Log(Core.Ingest().NetworkErrorText()); });
    }

private:
    TCollector& Core;
    QString Last;
    TTimer ErrorSummary{1000, nullptr, true};
};
}

int RunHeadless(int& argc, char** argv, std::uint16_t flowPort, std::uint16_t announcePort)
{
    QCoreApplication app(argc, argv);
    SetApplicationTitle();

    // Before anything binds a port or reads the state file: a second instance in this
    // folder must leave both alone.
    TInstanceLock instance;
    if (instance.Acquire() == TInstanceLock::TResult::Busy) {
        Log(QStringLiteral("Vexal Capture läuft in diesem Ordner bereits."));
        return 1;
    }
    if (!instance.SetAsideAs().empty())
        Log(QStringLiteral("%1 war keine Datei (ein Verweis oder Ordner): beiseitegelegt als %2")
                .arg(QLatin1String(TInstanceLock::DefaultFile), QString::fromStdString(instance.SetAsideAs())));

    TDaten daten;
    TCollector core(daten, flowPort, announcePort);
    core.Windowless = true;
    new THeadlessLog(core);
    TSignalWatcher stopSignals;
    bool stopping = false;
    QObject::connect(&stopSignals, &TSignalWatcher::StopRequested, &core, [&core, &stopping](int) {
        if (stopping)
            return;
        stopping = true;
        core.Stop();
        QCoreApplication::quit();
    });
    core.Start();
    Log(QStringLiteral("Vexal Capture läuft ohne Fenster in %1").arg(QDir::currentPath()));
    if (core.Ingest().FlowListener().Bound())
        Log(core.Ingest().ReceiveText());
    return QCoreApplication::exec();
}
