/*
 * Registers the page's routes on a server, which must happen before it starts, and finds the
 * folder the page's files are served from. Read routes answer from snapshots the store's thread
 * builds and answer 503 when Fresh gives none. The report runs on the slow worker because it reads
 * the history file. Write routes parse form bodies and check the session through TWebLogin.
 * Changing a limit runs setLimit on the store's thread through calls.
 */
#include "WebRoutes.h"

#include "HistoryReportRun.h"
#include "TStateFile.h"
#include "TStoreCalls.h"
#include "TWebFolder.h"
#include "TWebLogin.h"
#include "TWebServer.h"
#include "WebAnswers.h"

#include <QDate>
#include <QUrlQuery>

namespace {
// Short local names for the shared helpers of WebAnswers.h.
TWebAnswer Json(const QByteArray& body)
{
    return JsonAnswer(body);
}

QString Parameter(const TWebRequest& request, const char* name)
{
    return WebParameter(request, name);
}

// YYYY-MM-DD, as --report takes it.
bool IsDate(const QString& text)
{
    // Both checks must pass: exactly ten characters, and a real calendar day, so a 30th of
    // February fails the second.
    return text.size() == 10 && QDate::fromString(text, Qt::ISODate).isValid();
}

TWebAnswer Unavailable()
{
    return StoreUnavailable();
}
}

void AddWebRoutes(TWebServer& server, std::shared_ptr<TStoreSnapshot<TWebSnapshot>> snapshots,
                  std::shared_ptr<TStoreSnapshot<std::vector<TRouterListRow>>> routers,
                  const QString& historyPath, const std::filesystem::path& pageFolder)
{
    AddDeviceRoutes(server, snapshots, historyPath);
    server.Get("/api/routers", [routers](const TWebRequest&) {
        // Null when the store's thread gave no snapshot in time; the route then answers 503
        // instead of waiting.
        const auto snapshot = routers->Fresh();
        if (!snapshot)
            return Unavailable();
        return Json(RouterListJson(*snapshot));
    });
    // Registered as slow: the report reads the whole range from the history file, for a time no
    // snapshot bounds.
    server.GetSlow("/api/report", [historyPath](const TWebRequest& request) {
        TReportRequest report;
        report.From = Parameter(request, "from");
        report.To = Parameter(request, "to");
        // A missing end means today's local date, so a request with only from reports up to today.
        if (report.To.isEmpty())
            report.To = QDate::currentDate().toString(Qt::ISODate);
        const QString format = Parameter(request, "format");
        report.Summed = Parameter(request, "sum") == QLatin1String("1");
        // From may be empty (the report then has no start); to is always checked because it has
        // just been given a default. An empty format means CSV.
        if ((!report.From.isEmpty() && !IsDate(report.From)) || !IsDate(report.To)
            || (!format.isEmpty() && format != QLatin1String("csv") && format != QLatin1String("json")))
            return TWebAnswer::Text(400, "Zeitraum als JJJJ-MM-TT, Format csv oder json.");
        // A plain string comparison suffices, since both are valid YYYY-MM-DD and sort as their
        // dates do.
        if (!report.From.isEmpty() && report.From > report.To)
            return TWebAnswer::Text(400, "Der Anfang liegt nach dem Ende.");
        // Checked after the parameters, so a malformed request gets 400 even when the history is
        // off.
        if (historyPath.isEmpty())
            return TWebAnswer::Text(404, "Der Verlauf ist ausgeschaltet.");
        report.Format = format == QLatin1String("json") ? TReportFormat::Json : TReportFormat::Csv;
        // Named as --report names them, from the state file in the collector's folder,
        // so that the page's CSV is --report's byte for byte.
        report.Names = TReportNames::FromStateFile(TStateFile::DefaultPath);
        const TReportOutcome outcome = RunHistoryReport(historyPath, report);
        if (!outcome.Error.isEmpty())
            return TWebAnswer::Text(500, "Bericht: " + outcome.Error.toStdString());
        TWebAnswer answer;
        const bool json = report.Format == TReportFormat::Json;
        answer.ContentType = json ? "application/json; charset=utf-8" : "text/csv; charset=utf-8";
        answer.Body = outcome.Text.toStdString();
        // Makes the browser save the report as a file instead of showing it.
        answer.Headers.emplace_back("Content-Disposition",
                                    std::string("attachment; filename=\"vexal-bericht.") + (json ? "json" : "csv")
                                        + "\"");
        return answer;
    });
    const TWebFolder page(pageFolder);
    server.Get("/", [page](const TWebRequest&) { return page.Answer("index.html"); });
    // The names are string literals, so the pointers each handler captures stay valid for the
    // program's life.
    for (const char* name : {"device.html", "routers.html", "report.html"})
        server.Get(std::string("/") + name, [page, name](const TWebRequest&) { return page.Answer(name); });
    ServeFolder(server, "/static/", pageFolder);
    // The charts come from Debian's Chart.js (libjs-chart.js), which the package depends
    // on, rather than from a copy of our own.
    ServeFolder(server, "/javascript/chart.js/", ChartFolder);
}

namespace {
// The fields of a form body (application/x-www-form-urlencoded).
QUrlQuery Form(const std::string& body)
{
    QString text = QString::fromUtf8(body);
    // Form encoding writes spaces as '+', which QUrlQuery leaves as they are; a real '+' arrives
    // as %2B and so survives the replace.
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrlQuery(text);
}

std::string Field(const QUrlQuery& form, const char* name)
{
    // A missing field gives an empty string, which the callers treat as absent.
    return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toStdString();
}
}

void AddWebWriteRoutes(TWebServer& server, std::shared_ptr<TWebLogin> login, std::shared_ptr<TStoreCalls> calls,
                       std::function<TWebAnswer(const std::string& mac, std::int64_t octets)> setLimit)
{
    server.Post("/api/login", [login](const TWebRequest& request) {
        const QUrlQuery form = Form(request.Body);
        TWebLogin::TSession session;
        // session is filled only for Opened; the other results return before it is read.
        switch (login->Login(Field(form, "user"), Field(form, "password"), request.Peer, session)) {
        case TWebLogin::TLoginResult::TooManyAttempts:
            return TWebAnswer::Text(429, "Zu viele Versuche; bitte in einer Minute noch einmal.");
        case TWebLogin::TLoginResult::Refused:
            return TWebAnswer::Text(401, "Benutzer oder Passwort falsch.");
        case TWebLogin::TLoginResult::Opened:
            break;
        }
        // The token goes to the page's script, which sends it back in a header, while the session
        // id goes into an HttpOnly cookie that scripts cannot read. SameSite=Strict keeps requests
        // started by other sites from carrying the cookie.
        TWebAnswer answer = Json("{\"token\":\"" + session.Token + "\"}");
        answer.Headers.emplace_back("Set-Cookie", std::string(TWebLogin::CookieName) + "=" + session.Id.toStdString()
                                                      + "; Path=/; HttpOnly; SameSite=Strict");
        return answer;
    });
    server.Post("/api/logout", [login](const TWebRequest& request) {
        login->Logout(QByteArray::fromStdString(request.Header("cookie")));
        TWebAnswer answer = TWebAnswer::Text(200, "Abgemeldet.");
        // An empty value with Max-Age=0 makes the browser drop the cookie. The answer is 200
        // whatever Logout found.
        answer.Headers.emplace_back("Set-Cookie", std::string(TWebLogin::CookieName) + "=; Path=/; Max-Age=0");
        return answer;
    });
    // Whether the page may offer its changes at all, and whether this browser is logged
    // in; asking does not keep a session alive.
    server.Get("/api/session", [login](const TWebRequest& request) {
        const bool active = login->Active(QByteArray::fromStdString(request.Header("cookie")));
        return Json(QStringLiteral("{\"login\":%1,\"active\":%2}")
                        .arg(login->LoginPossible() ? QStringLiteral("true") : QStringLiteral("false"),
                             active ? QStringLiteral("true") : QStringLiteral("false"))
                        .toUtf8());
    });
    server.Post("/api/limit", [login, calls, setLimit](const TWebRequest& request) {
        // Checked before the body is parsed, so a request without a session learns nothing about
        // which fields it lacks.
        if (!login->MayWrite(QByteArray::fromStdString(request.Header("cookie")),
                             QByteArray::fromStdString(request.Header(TWebLogin::TokenHeader)),
                             QByteArray::fromStdString(request.Header("origin")),
                             QByteArray::fromStdString(request.Header("host"))))
            return TWebAnswer::Text(403, "Nur nach der Anmeldung.");
        const QUrlQuery form = Form(request.Body);
        const std::string mac = Field(form, "mac");
        bool number = false;
        // toLongLong fails on an empty field, a non-number or a value past qlonglong, and number
        // is then false. A negative value is refused below, and 0 removes the limit.
        const qlonglong octets = QString::fromStdString(Field(form, "octets")).toLongLong(&number);
        if (mac.empty() || !number || octets < 0)
            return TWebAnswer::Text(400, "mac und octets (0 entfernt das Limit) fehlen oder sind falsch.");
        // When Run gives no answer, the client gets the same 503 as a missing snapshot.
        if (auto answer = calls->Run([&] { return setLimit(mac, octets); }))
            return *answer;
        return Unavailable();
    });
}

std::filesystem::path WebPageFolder()
{
    // The folder of the program's own installation (/usr/bin/vexal-capture reads
    // /usr/share/vexal-capture/web), so a build run from its tree serves the tree's page
    // even where a package is installed too.
    std::error_code error;
    // Resolves the link to the running program's own path. Without /proc, error is set and the
    // source folder is used.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = program.parent_path().parent_path() / "share/vexal-capture/web";
        // The overload with error_code returns false instead of throwing when the path is missing
        // or unreadable.
        if (std::filesystem::is_regular_file(installed / "index.html", error))
            return installed;
    }
    return VEXAL_WEB_SOURCE_FOLDER;
}
