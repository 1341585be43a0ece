#include "TWebEndpoint.h"

#include "TExtraSettings.h"
#include "TTimer.h"
#include "TWebServer.h"
#include "WebRoutes.h"

TWebEndpoint::TWebEndpoint(std::function<TWebSnapshot()> source, std::function<QString()> historyPath, TTimer& retry,
                           QObject* parent)
    : QObject(parent), Source(std::move(source)), HistoryPath(std::move(historyPath)), Retry(retry)
{
}

TWebEndpoint::~TWebEndpoint()
{
    Stop();
}

void TWebEndpoint::Apply(const TExtraSettings& extra)
{
    Wanted = extra.WebEnabled;
    Settings = {extra.WebAddress, extra.WebPort, HistoryPath()};
    // Another address, port or history file: the server starts again with them.
    if (!Wanted || Running != Settings)
        Stop();
    Start();
}

void TWebEndpoint::Stop()
{
    // Answers waiting for the store's thread (which is here, not in its event loop)
    // return first; then the server ends its thread.
    if (Snapshots)
        Snapshots->Close();
    Web.reset();
    Snapshots.reset();
}

void TWebEndpoint::Start()
{
    const auto& [address, port, history] = Settings;
    if (Wanted && !Web) {
        TWebServer::TOptions options;
        options.Address = address;
        options.Port = port;
        auto server = std::make_unique<TWebServer>(options);
        auto snapshots = std::make_shared<TStoreSnapshot<TWebSnapshot>>(std::chrono::milliseconds(SnapshotWaitMs));
        snapshots->SetSource(this, Source);
        AddWebRoutes(*server, snapshots, history, WebPageFolder());
        std::string error;
        if (server->Start(error)) {
            Web = std::move(server);
            Snapshots = std::move(snapshots);
            Running = Settings;
            if (Retry.Enabled())
                emit StatusText(QStringLiteral("Webseite: Port %1 ist jetzt offen.").arg(port));
        } else {
            emit StatusText(QStringLiteral("Webseite: Port %1 nicht verfügbar (neuer Versuch alle %2 s): %3")
                                .arg(port)
                                .arg(RetryInterval / 1000)
                                .arg(QString::fromStdString(error)));
        }
    }
    // A port taken by another program may be free later: tried again while it is not open.
    Retry.SetEnabled(Wanted && !Web);
}
