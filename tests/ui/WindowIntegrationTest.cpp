#include "MainFormFixture.h"
#include "TDatabaseExport.h"
#include "TExportCoordinator.h"
#include "THttpTestServer.h"
#include "TErrorReport.h"
#include "TestDatabase.h"
#include "TextForms.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
class WindowIntegrationTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ShowWithoutTicks();
        Daten.LocalSubnets = {"192.168.1"};
    }
    // Runs the export tick and waits until the run has ended.
    void RunExport()
    {
        QSignalSpy finished(Form.get(), &TMainForm::ExportFinished);
        Form->Collector().TimerMySQLExportTimer();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(15000));
    }
    bool FlagVisible(const char* name) const { return Child<QLabel>(name)->isVisibleTo(Form.get()); }
    // Points the export at the test database, with empty tables, and returns a
    // connection of the test's own to look into it.
    QSqlDatabase UseTestDatabase()
    {
        const auto server = TestDatabaseConnection();
        EXPECT_FALSE(server.empty()) << "VEXAL_TEST_MYSQL names no connection file; run the tests through ctest";
        if (server.empty())
            return {};
        QSqlDatabase check = QSqlDatabase::contains(QStringLiteral("window-check"))
            ? QSqlDatabase::database(QStringLiteral("window-check"), false)
            : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("window-check"));
        check.setHostName(QStringLiteral("127.0.0.1"));
        check.setPort(std::stoi(server.at("port")));
        check.setUserName(QString::fromStdString(server.at("user")));
        check.setPassword(QString::fromStdString(server.at("password")));
        check.setDatabaseName(QString::fromStdString(server.at("database")));
        EXPECT_TRUE(check.isOpen() || check.open()) << check.lastError().text().toStdString();
        for (const char* table : {"traffic", "akteth", "aktrouter", "vexal_export_run"})
            QSqlQuery(check).exec(QStringLiteral("delete from %1").arg(QString::fromLatin1(table)));
        Daten.MySqlHost = "127.0.0.1";
        Daten.MySqlPort = server.at("port");
        Daten.MySqlUser = server.at("user");
        Daten.MySqlPassword = server.at("password");
        Daten.MySqlDatabase = server.at("database");
        Daten.ExportEnabled = true;
        return check;
    }
};

std::string Scalar(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return "(" + query.lastError().text().toStdString() + ")";
    return query.value(0).toString().toStdString();
}
}

TEST_F(WindowIntegrationTest, ExportSwitchedOffTouchesNothing)
{
    Daten.AddUser("192.168.1.2", "m", "eth0", Now);
    Daten.UserCDL.Set(0, "500");
    RunExport();
    EXPECT_EQ(Daten.UserCDL.Text(0), "500");
    EXPECT_TRUE(Form->Timer(QStringLiteral("TimerMySQLExport")).Enabled()) << "armed for the next period";
    EXPECT_FALSE(FlagVisible("MySqlFlag"));
    EXPECT_EQ(Child<QProgressBar>("ProgressBar3")->value(), 0);
}

TEST_F(WindowIntegrationTest, UnreachableServerIsReportedInTheStatusLine)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    Daten.MySqlPort = std::to_string(closed.serverPort());
    closed.close();
    Daten.MySqlHost = "127.0.0.1";
    Daten.ExportEnabled = true;
    Daten.AddUser("192.168.1.2", "m", "eth0", Now);
    Daten.UserCDL.Set(0, "500");
    RunExport();
    EXPECT_EQ(LabelText("Label2"), "mySQL Datenbank konnte nicht erreicht werden!");
    EXPECT_EQ(Daten.UserCDL.Text(0), "500");
    EXPECT_TRUE(Form->Timer(QStringLiteral("TimerMySQLExport")).Enabled());
    EXPECT_FALSE(Form->ErrorReport().Showing());
}

TEST_F(WindowIntegrationTest, ExportPeriodRunsOnAndABusyRunSkipsItsTurn)
{
    // Servers that take the connection and then say nothing: a run that reached one
    // is busy until the test drops its connection.
    QTcpServer first;
    QTcpServer second;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, 0));
    Daten.MySqlHost = "127.0.0.1";
    Daten.MySqlPort = std::to_string(first.serverPort());
    Daten.ExportEnabled = true;
    Daten.AddUser("192.168.1.2", "m", "eth0", Now);
    Daten.UserCDL.Set(0, "500");
    TTimer& timer = Form->Timer(QStringLiteral("TimerMySQLExport"));
    QSignalSpy finished(Form.get(), &TMainForm::ExportFinished);

    Form->Collector().TimerMySQLExportTimer();
    // The run's job is taken in steps between the event loop's turns: on a busy machine
    // it may take more than one, so the wait keeps the loop running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.hasPendingConnections(); }, 5000));
    QTcpSocket* busy = first.nextPendingConnection();
    EXPECT_TRUE(timer.Running()) << "the period runs on while the export runs";
    EXPECT_TRUE(FlagVisible("MySqlFlag"));
    // The period comes round while the run is still busy: that turn is skipped.
    Form->Collector().TimerMySQLExportTimer();
    busy->abort();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(LabelText("Label2"), "mySQL Datenbank konnte nicht erreicht werden!");
    EXPECT_TRUE(timer.Running());

    // The next turn calls the second server. A run started by the skipped turn would
    // have called the first one before that (the runs go one after the other).
    Daten.MySqlPort = std::to_string(second.serverPort());
    Form->Collector().TimerMySQLExportTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.hasPendingConnections(); }, 10000));
    EXPECT_FALSE(first.hasPendingConnections()) << "the skipped turn started a run";
    second.nextPendingConnection()->abort();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return finished.count() == 2 && !Form->Collector().Exporter().DatabaseExport().Busy(); }, 10000));
    EXPECT_EQ(Daten.UserCDL.Text(0), "500");
}

TEST_F(WindowIntegrationTest, LiveTrafficReachesTheDatabase)
{
    QSqlDatabase check = UseTestDatabase();
    ASSERT_TRUE(check.isOpen());
    SendMac("f0 192.168.1.23 f2 f3 02:1a:2b:3c:4d:5e f5 eth1\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserCount() == 1; }, 5000));
    SendFlow(TFlowDatagramBuilder(10).Add(Ip(192, 168, 1, 23), 5000, Ip(8, 8, 8, 8), 443, 123456).Bytes());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserCUL.Text(0) == "123456"; }, 5000));
    // A device never seen before is told in the status line; the export adds no error to it.
    const QString newDevice = "Neues Gerät: 02:1a:2b:3c:4d:5e (192.168.1.23, eth1)";
    EXPECT_EQ(LabelText("Label2"), newDevice);

    RunExport();
    EXPECT_EQ(LabelText("Label2"), newDevice);
    EXPECT_EQ(Scalar(check, QStringLiteral("select concat(ip,'/',uloktets,'/',porttraffic) from traffic")),
              "192.168.1.23/123456/443:123456");
    EXPECT_EQ(Daten.UserCUL.Text(0), "0");
    EXPECT_EQ(Scalar(check, QStringLiteral("select name from akteth where ip='192.168.1.23'")), "-");

    // A failing statement: its error in the status line, no box, the timer armed again.
    QSqlQuery(check).exec(QStringLiteral("alter table aktrouter rename to aktrouter_weg"));
    RunExport();
    QSqlQuery(check).exec(QStringLiteral("alter table aktrouter_weg rename to aktrouter"));
    EXPECT_TRUE(LabelText("Label2").startsWith("mySQL Export fehlgeschlagen: ")) << LabelText("Label2").toStdString();
    EXPECT_FALSE(Form->ErrorReport().Showing());
    EXPECT_TRUE(Form->Timer(QStringLiteral("TimerMySQLExport")).Enabled());
    check.close();
}

TEST_F(WindowIntegrationTest, CountersGoDownAsSoonAsTheTrafficIsCommitted)
{
    QSqlDatabase check = UseTestDatabase();
    ASSERT_TRUE(check.isOpen());
    Daten.ExportDetailed = false;
    Daten.AddUser("192.168.1.23", "02:1a:2b:3c:4d:5e", "eth1", Now);
    Daten.UserCUL.Set(0, "1000");
    Daten.UserCDL.Set(0, "2000");
    // The snapshot step fails after the traffic transaction has committed.
    ASSERT_TRUE(QSqlQuery(check).exec(QStringLiteral("alter table akteth rename to akteth_weg")));
    RunExport();
    QSqlQuery(check).exec(QStringLiteral("alter table akteth_weg rename to akteth"));
    EXPECT_TRUE(LabelText("Label2").startsWith("mySQL Export fehlgeschlagen: ")) << LabelText("Label2").toStdString();
    EXPECT_EQ(Daten.UserCUL.Text(0), "0");
    EXPECT_EQ(Daten.UserCDL.Text(0), "0");

    Daten.UserCDL.Set(0, "300");
    RunExport();
    EXPECT_EQ(Scalar(check, QStringLiteral("select group_concat(concat(uloktets,'/',dloktets) order by id) from traffic")),
              "1000/2000,0/300")
        << "nothing twice";
    EXPECT_EQ(Daten.UserCDL.Text(0), "0");
    check.close();
}

TEST_F(WindowIntegrationTest, ClosingRunsOneLastExport)
{
    QSqlDatabase check = UseTestDatabase();
    ASSERT_TRUE(check.isOpen());
    Daten.AddUser("192.168.1.23", "02:1a:2b:3c:4d:5e", "eth1", Now);
    Daten.UserCDL.Set(0, "500");
    // A run of the period is under way when the window closes: it ends first, and the
    // last run sends only what was counted after it.
    Form->Collector().TimerMySQLExportTimer();
    Daten.UserCDL.Add(0, 200);
    Form->close();
    EXPECT_EQ(Scalar(check, QStringLiteral("select group_concat(dloktets order by id) from traffic")), "500,200");
    EXPECT_EQ(Daten.UserCDL.Text(0), "0");
    EXPECT_EQ(LabelText("Label2"), "");
    check.close();
}

TEST_F(WindowIntegrationTest, ALastExportThatCannotBeDoneIsSaidAndEndsInSeconds)
{
    QTcpServer silent;  // accepts and never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    quint16 closedPort = 0;
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        closedPort = closed.serverPort();
    }
    const std::pair<const char*, quint16> cases[] = {{"never greets", silent.serverPort()}, {"nothing listens", closedPort}};
    for (const auto& [name, port] : cases) {
        SCOPED_TRACE(name);
        // One window for all cases, shown again after each close: under LeakSanitizer a
        // second window in one process shows up as a leak of the first one's charts.
        Form->show();
        Form->Collector().TimerClearPortsTimer();  // empties the status line
        Daten.MySqlHost = "127.0.0.1";
        Daten.MySqlPort = std::to_string(port);
        Daten.ExportEnabled = true;
        Daten.AddUser("192.168.1.23", "02:1a:2b:3c:4d:5e", "eth1", Now);
        Daten.UserCDL.Set(0, "500");
        QElapsedTimer clock;
        clock.start();
        Form->close();
        EXPECT_LT(clock.elapsed(), TExportCoordinator::LastExportMs + 1000);
        EXPECT_EQ(LabelText("Label2"),
                  "Letzter mySQL Export beim Beenden nicht möglich: mySQL Datenbank konnte nicht erreicht werden!");
        EXPECT_EQ(Daten.UserCDL.Text(0), "500");
        Daten.ClearUsers();
    }
}

TEST_F(WindowIntegrationTest, NameImportNamesUsersAndReportsRefusal)
{
    bool refuse = false;
    THttpTestServer http([&](const QByteArray&) {
        if (refuse)
            return THttpTestServer::Response(401, "Authorization Required");
        return THttpTestServer::Response(200, "02:1a:2b:3c:4d:5e||Laptop||Herr M\xC3\xBCller\r\n");
    });
    Daten.AddUser("192.168.1.23", "02:1a:2b:3c:4d:5e", "eth1", Now);
    Form->Collector().TimerGetNameTimer();
    EXPECT_FALSE(FlagVisible("HttpFlag")) << "no URL: nothing to do";

    Daten.HttpUrl = http.Url().toStdString();
    QSignalSpy imported(Form.get(), &TMainForm::NamesImported);
    Form->Collector().TimerGetNameTimer();
    EXPECT_TRUE(FlagVisible("HttpFlag")) << "shown while the list is fetched";
    ASSERT_TRUE(imported.wait(5000));
    EXPECT_FALSE(FlagVisible("HttpFlag"));
    EXPECT_EQ(Daten.UserName[0], "Herr M\xC3\xBCller");

    refuse = true;
    Daten.UserName[0] = "alt";
    Form->Collector().TimerGetNameTimer();
    ASSERT_TRUE(imported.wait(5000));
    EXPECT_EQ(Daten.UserName[0], "alt");
    EXPECT_EQ(LabelText("Label2"), "Zugriff verweigert!");
}
