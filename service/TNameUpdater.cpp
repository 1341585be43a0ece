/*
 * Starts one HTTP fetch of the name list at a time and applies its body to the store when it comes
 * back. Running frames each fetch, and Imported follows it.
 */
#include "TNameUpdater.h"

#include "Guarded.h"
#include "NameList.h"
#include "TDaten.h"
#include "TNameImport.h"

#include <string_view>

TNameUpdater::TNameUpdater(TDaten& daten, QObject* parent) : QObject(parent), Daten(daten)
{
    Fetcher = new TNameImport(this);
}

void TNameUpdater::Run()
{
    // No URL configured, or a fetch still running, means this period is skipped.
    if (Daten.HttpUrl.empty() || Fetcher->Busy())
        return;
    emit Running(true);
    Fetcher->Start(Daten.HttpUrl, Daten.HttpUser, Daten.HttpPassword, [this](const TNameImport::TResult& result) {
        Guarded(
            [&] {
                // The fetch succeeded, but the list was not applied.
                if (result.Ok && !ApplyNameList(Daten, std::string_view(result.Body.constData(), result.Body.size())))
                    emit StatusText(QStringLiteral("Zugriff verweigert!"));
                // As a status text, so that the headless log has it as the window has it.
                if (!result.Ok)
                    emit StatusText(QStringLiteral("HTTP Namensimport fehlgeschlagen: %1").arg(result.Error));
            },
            [this](const QString& text) { emit Error(text); });
        // Sent after the guarded body whether it failed or not, so Running(true) always gets its
        // false.
        emit Running(false);
        emit Imported();
    });
}
