// --set and --show-settings on the built program, in a folder of the test's own: every
// key with a good and a bad value, all or nothing, and never beside a running program.
#include "SettingKeys.h"
#include "TDaten.h"
#include "TExtraSettings.h"
#include "THeadlessProgram.h"
#include "TInstanceLock.h"
#include "TStateFile.h"
#include "TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {
// Code stays -1 when the program timed out or did not exit normally, so neither case can pass for
// a real exit code.
struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// Puts --folder and the site folder ahead of the given arguments; prepending in reverse order
// makes --folder come first, with the path right after it.
TRun RunProgram(const TTempDir& dir, QStringList arguments)
{
    arguments.prepend(QString::fromStdString(dir.Path.string()));
    arguments.prepend(QStringLiteral("--folder"));
    QProcess program;
    StartHeadless(program, dir, arguments);
    TRun run;
    // After 15 seconds the program is killed and waited for, so no process outlives the test. Err
    // then says so and Code stays -1.
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished();
        run.Err = "still running";
        return run;
    }
    // An exit code has no meaning after a crash, so a crash is reported as -1.
    run.Code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.Out = program.readAllStandardOutput().toStdString();
    run.Err = program.readAllStandardError().toStdString();
    return run;
}

// Each assignment becomes its own --set pair, in the order given.
QStringList Sets(std::initializer_list<std::string> assignments)
{
    QStringList arguments;
    for (const std::string& assignment : assignments)
        arguments << QStringLiteral("--set") << QString::fromStdString(assignment);
    return arguments;
}

// A site as the running program leaves it: users with flow times, filters, the export
// on, and an extra file that differs from the defaults.
struct TSite {
    TTempDir Dir;
    std::string State, Extra;

    // Both files are written before any run, so every test starts from a folder that already holds
    // settings and user data.
    TSite()
    {
        TDaten d;
        d.HttpUrl = "http://intern/macs.txt";
        d.AddUser("192.168.1.2", "02:00:00:00:00:02", "eth1", TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0));
        // This stamp is looked for again after each --set, as proof that user data survives a
        // rewrite of the state file.
        d.UserLastTime[0] = "46366.25";
        d.LocalSubnets = {"192.168.1"};
        d.HideIPs = {"192.168.1.1"};
        d.ExportEnabled = true;
        State = TStateFile::Format(d);
        TExtraSettings extra;
        extra.WebEnabled = true;
        extra.Collector = "keller";
        Extra = extra.Format();
        WriteWholeFile(Dir.File("vexal.ini"), State);
        WriteWholeFile(Dir.File("vexal-extra.ini"), Extra);
    }
    // Compares both files byte for byte with what the constructor wrote.
    bool Unchanged() const
    {
        return ReadWholeFile(Dir.File("vexal.ini")) == State && ReadWholeFile(Dir.File("vexal-extra.ini")) == Extra;
    }
};

// Linear search by name. It returns nullptr when the key is not in this list, which tells the
// first test which file a key belongs to.
template <class TSettings>
const TSettingKey<TSettings>* Find(std::span<const TSettingKey<TSettings>> keys, const std::string& name)
{
    const auto found = std::find_if(keys.begin(), keys.end(), [&](const auto& key) { return name == key.Name; });
    return found == keys.end() ? nullptr : &*found;
}

std::size_t LineCount(const std::string& text)
{
    // Counts newline characters, so "one line" means one message that ends in a newline; a last
    // line without one is not counted.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}
}

TEST(SettingsCommand, EveryKeyStoresAGoodValueAndRefusesABadOne)
{
    struct TCase {
        const char* Key;
        const char* Good;
        const char* Shown;
        const char* Bad;
    };
    // Shown is the text --show-settings prints back. It differs from Good where the program
    // rewrites the value, as with the spaces dropped from "10.9, 172.16" and an empty WebAddress
    // shown as 0.0.0.0. Bad values either contain line breaks or fall outside a range, such as
    // 65536, 29 or 100001.
    const TCase cases[] = {
        {"HttpUrl", "http://192.168.1.1/macuser.php", "http://192.168.1.1/macuser.php", "zwei\nZeilen"},
        {"HttpUser", "admin", "admin", "a\rb"},
        {"HttpPassword", "ge=heim", "ge=heim", "a\nb"},
        {"MySqlHost", "db.intern", "db.intern", "a\nb"},
        {"MySqlUser", "vexal", "vexal", "a\nb"},
        {"MySqlPassword", "pw 2", "pw 2", "a\nb"},
        {"MySqlDatabase", "traffic", "traffic", "a\nb"},
        {"MySqlPort", "3307", "3307", "a\nb"},
        {"HideSubnets", "10.9, 172.16", "10.9,172.16", "10.9\n172.16"},
        {"HideIPs", "", "", "a\nb"},
        {"LocalSubnets", "192.168.1,10.0.0.0/8", "192.168.1,10.0.0.0/8", "192.168.1\r\n"},
        {"LocalIPs", "192.168.2.5", "192.168.2.5", "a\nb"},
        {"ExportInterval", "60", "60", "eine Stunde"},
        {"FlowPort", "9995", "9995", "a\nb"},
        {"MacPort", "9996", "9996", "a\nb"},
        {"ExportEnabled", "0", "0", "nein"},
        {"ExportDetailed", "0", "0", "2"},
        {"HistoryEnabled", "0", "0", "aus"},
        {"HistoryHourlyAfterDays", "30", "30", "0"},
        {"HistoryDailyAfterDays", "400", "400", "100001"},
        {"MetricsEnabled", "1", "1", "true"},
        {"MetricsPort", "9200", "9200", "65536"},
        {"MetricsAddress", "127.0.0.1", "127.0.0.1", "a\nb"},
        {"MetricsUser", "prom", "prom", "a\nb"},
        {"MetricsPassword", "scrape", "scrape", "a\nb"},
        {"WebEnabled", "0", "0", "-1"},
        {"WebPort", "8080", "8080", "0"},
        {"WebAddress", "", "0.0.0.0", "a\nb"},
        {"WebUser", "chef", "chef", "a\nb"},
        {"WebPassword", "lang und geheim", "lang und geheim", "a\nb"},
        {"Kollektor", "buero", "buero", "a\nb"},
        {"Abrechnungstag", "15", "15", "29"},
        {"LimitCommand", "/usr/local/bin/limit --mail", "/usr/local/bin/limit --mail", "a\nb"},
        {"NewDeviceCommand", "/usr/local/bin/neu", "/usr/local/bin/neu", "a\nb"},
        {"CommandTimeoutSeconds", "60", "60", "3601"},
    };
    // Tying the case count to the two key lists makes a newly added key fail this test until it
    // gets a case.
    ASSERT_EQ(std::size(cases), StateSettingKeys().size() + TExtraSettings::Keys().size()) << "every key has its case";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        const std::string key = c.Key;
        // A fresh site per key, so a value stored for one key never leaks into the next key's
        // checks.
        TSite site;

        // A bad value must give exit code 2 and one line that names the key and what is allowed,
        // and it must leave both files as they were.
        const TRun refused = RunProgram(site.Dir, Sets({key + "=" + c.Bad}));
        EXPECT_EQ(refused.Code, 2) << refused.Err;
        EXPECT_EQ(LineCount(refused.Err), 1u) << refused.Err;
        EXPECT_NE(refused.Err.find("Ungültiger Wert für " + key + ":"), std::string::npos) << refused.Err;
        EXPECT_NE(refused.Err.find("erlaubt ist"), std::string::npos) << refused.Err;
        EXPECT_TRUE(site.Unchanged()) << "a refused value changes no file";

        const TRun stored = RunProgram(site.Dir, Sets({key + "=" + c.Good}));
        ASSERT_EQ(stored.Code, 0) << stored.Err;
        const TRun shown = RunProgram(site.Dir, {QStringLiteral("--show-settings")});
        ASSERT_EQ(shown.Code, 0) << shown.Err;
        // The newlines before the output and around the expected line anchor the match to a whole
        // line, so a longer key or a value with extra text cannot match.
        EXPECT_NE(("\n" + shown.Out).find("\n" + key + "=" + c.Shown + "\n"), std::string::npos) << shown.Out;

        // The program's own loaders read it; the other file is left as it was.
        const std::string state = ReadWholeFile(site.Dir.File("vexal.ini"));
        const std::string extra = ReadWholeFile(site.Dir.File("vexal-extra.ini"));
        // Keys from the state list are read back through the state loader, and then the extra file
        // must be byte-identical to the one the site wrote.
        if (const auto* stateKey = Find(StateSettingKeys(), key)) {
            TDaten loaded;
            ASSERT_TRUE(TStateFile::Load(loaded, site.Dir.File("vexal.ini")));
            EXPECT_EQ(stateKey->Get(loaded), c.Shown);
            EXPECT_EQ(extra, site.Extra);
            EXPECT_NE(state.find("46366.25"), std::string::npos) << "the users keep their bytes";
        } else {
            const auto* extraKey = Find(TExtraSettings::Keys(), key);
            ASSERT_TRUE(extraKey);
            // Keys of the extra file are read back through TExtraSettings::Load, and the state
            // file must stay byte-identical.
            EXPECT_EQ(extraKey->Get(TExtraSettings::Load(site.Dir.File("vexal-extra.ini"))), c.Shown);
            EXPECT_EQ(state, site.State);
        }
    }
}

TEST(SettingsCommand, ShownSettingsSetBackChangeNoByte)
{
    TSite site;
    const TRun shown = RunProgram(site.Dir, {QStringLiteral("--show-settings")});
    ASSERT_EQ(shown.Code, 0) << shown.Err;
    // One printed line per key of the two lists.
    EXPECT_EQ(LineCount(shown.Out), StateSettingKeys().size() + TExtraSettings::Keys().size());
    QStringList arguments;
    // Each shown line goes back in as a --set; unchanged files afterwards prove that every shown
    // value converts back to the same bytes.
    for (std::string_view line : SplitLines(shown.Out))
        arguments << QStringLiteral("--set") << QString::fromStdString(std::string(line));
    const TRun setBack = RunProgram(site.Dir, arguments);
    EXPECT_EQ(setBack.Code, 0) << setBack.Err;
    EXPECT_TRUE(site.Unchanged());
}

TEST(SettingsCommand, OneRefusedSettingChangesNeitherFile)
{
    struct TCase {
        const char* What;
        QStringList Arguments;
        const char* Said;
    };
    // Except for the lone "=1", each refused argument follows valid ones, so unchanged files show
    // that nothing is written until all arguments pass.
    const TCase cases[] = {
        {"a bad value after good ones", Sets({"ExportInterval=60", "WebPort=8080", "MetricsPort=0"}),
         "Ungültiger Wert für MetricsPort: \"0\"; erlaubt ist eine ganze Zahl von 1 bis 65535."},
        {"an unknown key", Sets({"LocalSubnets=10", "LocalSubnet=10"}), "Unbekannte Einstellung \"LocalSubnet\""},
        {"no value", Sets({"HttpUrl=x", "HttpUrl"}), "--set braucht SCHLÜSSEL=WERT, nicht \"HttpUrl\"."},
        {"no key", Sets({"=1"}), "--set braucht SCHLÜSSEL=WERT"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TSite site;
        const TRun run = RunProgram(site.Dir, c.Arguments);
        // Every kind of refusal gives exit code 2 and a one-line message.
        EXPECT_EQ(run.Code, 2);
        EXPECT_EQ(LineCount(run.Err), 1u) << run.Err;
        EXPECT_NE(run.Err.find(c.Said), std::string::npos) << run.Err;
        EXPECT_TRUE(site.Unchanged());
    }
}

// A running program would write its own settings over these within a minute, and
// SIGHUP ends it rather than rereading anything: --set waits for it to end.
TEST(SettingsCommand, RefusedWhileAProgramHoldsTheFolder)
{
    TSite site;
    {
        // Takes the folder's lock within the test, as a running program would hold it.
        TInstanceLock running;
        ASSERT_EQ(running.Acquire(site.Dir.File("vexal.lock"), site.Dir.File("vexal.ini")),
                  TInstanceLock::TResult::Acquired);
        const TRun run = RunProgram(site.Dir, Sets({"ExportInterval=60"}));
        // Exit code 1 here, distinct from the 2 used for bad values.
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(LineCount(run.Err), 1u) << run.Err;
        EXPECT_NE(run.Err.find("läuft in diesem Ordner"), std::string::npos) << run.Err;
        EXPECT_TRUE(site.Unchanged());
        // Showing only reads, as --report does.
        EXPECT_EQ(RunProgram(site.Dir, {QStringLiteral("--show-settings")}).Code, 0);
    }
    // Once the lock has left the block, the same --set succeeds and changes the files.
    const TRun run = RunProgram(site.Dir, Sets({"ExportInterval=60"}));
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_FALSE(site.Unchanged());
}

TEST(SettingsCommand, AFreshFolderGetsTheDefaultsAndOnlyTheFileSet)
{
    TTempDir dir;
    // In an empty folder, the state file becomes exactly the defaults plus the one value set, and
    // the extra file is not created.
    const TRun run = RunProgram(dir, Sets({"LocalSubnets=192.168.1"}));
    ASSERT_EQ(run.Code, 0) << run.Err;
    TDaten expected;
    expected.LocalSubnets = {"192.168.1"};
    EXPECT_EQ(ReadWholeFile(dir.File("vexal.ini")), TStateFile::Format(expected));
    EXPECT_FALSE(std::filesystem::exists(dir.File("vexal-extra.ini")));

    TTempDir other;
    // An extra-file key does the reverse: only vexal-extra.ini is created.
    ASSERT_EQ(RunProgram(other, Sets({"Abrechnungstag=3"})).Code, 0);
    EXPECT_FALSE(std::filesystem::exists(other.File("vexal.ini")));
    EXPECT_EQ(TExtraSettings::Load(other.File("vexal-extra.ini")).BillingDay, 3);
}

TEST(SettingsCommand, ARefusedSettingMakesNoFolder)
{
    TTempDir dir;
    // The --folder path is a subfolder that does not exist yet, so StartHeadless is called
    // directly; RunProgram would pass the temporary folder itself.
    const std::filesystem::path folder = dir.Path / "neu";
    QProcess program;
    StartHeadless(program, dir,
                  {QStringLiteral("--folder"), QString::fromStdString(folder.string()), QStringLiteral("--set"),
                   QStringLiteral("Abrechnungstag=31")});
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 2);
    // The refusal comes before the folder is created, so the path is still absent.
    EXPECT_FALSE(std::filesystem::exists(folder));
}
