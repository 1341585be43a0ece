// The site's commands (LimitCommand, NewDeviceCommand): run without a shell, values
// only in environment variables, ended after their time-out, bounded in number.
#include "TCommandRunner.h"
#include "TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {
// A script that appends its arguments and the variables to a file.
std::string WriteScript(const TTempDir& dir, const std::string& body)
{
    const std::string path = dir.File("command.sh");
    WriteWholeFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

bool WaitUntilIdle(TCommandRunner& runner)
{
    return QTest::qWaitFor([&] { return runner.Running() == 0 && runner.Waiting() == 0; }, 20'000);
}

// State letter and process group of a process from /proc; state '\0' when it is gone.
struct TProcessInfo {
    char State = '\0';
    long Group = 0;
};

TProcessInfo InfoOf(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (!file || close == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(close + 1));
    TProcessInfo info;
    long parent = 0;
    rest >> info.State >> parent >> info.Group;
    return info;
}

// The processes of a group that still run (a zombie waits only for its parent to reap it).
int LivingInGroup(long group)
{
    int living = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const TProcessInfo info = InfoOf(std::stol(name));
        living += info.Group == group && info.State != '\0' && info.State != 'Z' ? 1 : 0;
    }
    return living;
}
}

TEST(CommandRunner, PassesTheValuesOnlyInEnvironmentVariables)
{
    TTempDir dir;
    const std::string out = dir.File("out.txt");
    const std::string script = WriteScript(
        dir, "printf '%s|%s|%s|%s|%s|%s\\n' \"$1\" \"$VEXAL_EVENT\" \"$VEXAL_IP\" \"$VEXAL_MAC\" \"$VEXAL_NAME\" "
             "\"$VEXAL_LIMIT\" >> \"$OUT\"\n");
    // Values from the LAN that a shell would run: here they stay text.
    const QString hostile = QStringLiteral("x; touch %1/a $(touch %1/b) `touch %1/c`").arg(QString::fromStdString(dir.Path.string()));
    struct TCase {
        const char* What;
        QString CommandLine;
        TCommandRunner::TVariables Variables;
        std::string Line;
    };
    const TCase cases[] = {
        {"plain values", QString::fromStdString(script) + QStringLiteral(" fixed"),
         {{QStringLiteral("VEXAL_EVENT"), QStringLiteral("limit80")},
          {QStringLiteral("VEXAL_IP"), QStringLiteral("192.168.1.7")},
          {QStringLiteral("VEXAL_MAC"), QStringLiteral("02:00:00:00:00:07")},
          {QStringLiteral("VEXAL_NAME"), QStringLiteral("Küche")},
          {QStringLiteral("VEXAL_LIMIT"), QStringLiteral("10485760")}},
         "fixed|limit80|192.168.1.7|02:00:00:00:00:07|Küche|10485760"},
        {"a quoted argument of the site's own", QStringLiteral("\"%1\" \"two words\"").arg(QString::fromStdString(script)),
         {{QStringLiteral("VEXAL_EVENT"), QStringLiteral("newdevice")}},
         "two words|newdevice||||"},
        {"a name a shell would run", QString::fromStdString(script) + QStringLiteral(" -"),
         {{QStringLiteral("VEXAL_NAME"), hostile}, {QStringLiteral("VEXAL_MAC"), QStringLiteral("$(reboot)")}},
         "-|||$(reboot)|" + hostile.toStdString() + "|"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(out);
        TCommandRunner runner;
        auto variables = c.Variables;
        variables.push_back({QStringLiteral("OUT"), QString::fromStdString(out)});
        ASSERT_TRUE(runner.Run(c.CommandLine, variables));
        ASSERT_TRUE(WaitUntilIdle(runner));
        EXPECT_EQ(ReadWholeFile(out), c.Line + "\n");
        EXPECT_EQ(runner.Started, 1U);
        EXPECT_EQ(runner.Failed, 0U);
    }
    for (const char* touched : {"a", "b", "c"})
        EXPECT_FALSE(std::filesystem::exists(dir.File(touched))) << touched;
}

// A command past its time-out is killed, not asked to end: one that ignores SIGTERM
// ends as well.
TEST(CommandRunner, EndsAHangingCommandAfterItsTimeOutAndCountsIt)
{
    const struct {
        const char* What;
        QString CommandLine;
        const char* Message;
    } cases[] = {
        {"a command that sleeps", QStringLiteral("sleep 600"), "Befehl sleep nach 0.3 s abgebrochen"},
        {"a command that ignores SIGTERM", QStringLiteral("sh -c \"trap '' TERM; exec sleep 600\""),
         "Befehl sh nach 0.3 s abgebrochen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommandRunner runner;
        runner.TimeoutMs = 300;
        QStringList messages;
        QObject::connect(&runner, &TCommandRunner::Message, [&](const QString& text) { messages << text; });
        ASSERT_TRUE(runner.Run(c.CommandLine, {}));
        // Run returns while the command goes on: the caller is never held up.
        EXPECT_EQ(runner.Running(), 1);
        ASSERT_TRUE(WaitUntilIdle(runner));
        EXPECT_EQ(runner.TimedOut, 1U);
        EXPECT_EQ(runner.Failed, 0U);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(QString::fromLatin1(c.Message))) << messages[0].toStdString();
    }

    // A command that does not exist, or fails, is counted as failed.
    TTempDir dir;
    TCommandRunner runner;
    ASSERT_TRUE(runner.Run(QString::fromStdString(dir.File("missing")), {}));
    ASSERT_TRUE(runner.Run(QStringLiteral("false"), {}));
    ASSERT_TRUE(WaitUntilIdle(runner));
    EXPECT_EQ(runner.Failed, 2U);
    EXPECT_FALSE(runner.Run(QStringLiteral("  "), {})) << "no command, nothing to run";
}

// A command runs in the program's own environment, with the event's variables added:
// it finds other programs by name on the program's PATH, and its HOME is the program's.
TEST(CommandRunner, ACommandHasTheProgramsEnvironment)
{
    TTempDir dir;
    const std::string out = dir.File("out.txt");
    // A program only the program's PATH leads to (no shell's default path holds it).
    std::filesystem::create_directory(dir.File("bin"));
    const std::string helper = dir.File("bin/vexal-test-helper");
    WriteWholeFile(helper, "#!/bin/sh\necho helper \"$1\"\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    struct TPathGuard {
        ~TPathGuard() { qputenv("PATH", Old); }
        const QByteArray Old = qgetenv("PATH");
    } const path;
    qputenv("PATH", QByteArray::fromStdString(dir.File("bin")) + ':' + path.Old);
    const std::string script = WriteScript(
        dir, "{ vexal-test-helper \"$VEXAL_EVENT\"; date +%Y >/dev/null && echo date; echo \"$HOME\"; } >> \"$OUT\"\n");
    TCommandRunner runner;
    ASSERT_TRUE(runner.Run(QString::fromStdString(script), {{QStringLiteral("VEXAL_EVENT"), QStringLiteral("limit80")},
                                                            {QStringLiteral("OUT"), QString::fromStdString(out)}}));
    ASSERT_TRUE(WaitUntilIdle(runner));
    EXPECT_EQ(ReadWholeFile(out), "helper limit80\ndate\n" + qgetenv("HOME").toStdString() + "\n");
    EXPECT_EQ(runner.Failed, 0U);
}

// A script that starts a job of its own and waits for it: ended at its time-out, or
// when the program ends, nothing it started may stay behind under init.
TEST(CommandRunner, EndsEverythingACommandStartedWithIt)
{
    struct TCase {
        const char* What;
        int TimeoutMs;
        bool EndProgram;
    };
    const TCase cases[] = {
        {"after its time-out", 300, false},
        {"when the program ends", TCommandRunner::DefaultTimeoutMs, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const std::string out = dir.File("job.pid");
        const std::string script = WriteScript(dir, "sleep 1000 &\necho $! > \"$OUT.tmp\"\nmv \"$OUT.tmp\" \"$OUT\"\nwait\n");
        auto runner = std::make_unique<TCommandRunner>();
        runner->TimeoutMs = c.TimeoutMs;
        ASSERT_TRUE(runner->Run(QString::fromStdString(script), {{QStringLiteral("OUT"), QString::fromStdString(out)}}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 20'000));
        const long job = std::stol(ReadWholeFile(out));
        const long group = InfoOf(job).Group;
        ASSERT_NE(InfoOf(job).State, '\0');
        EXPECT_NE(group, static_cast<long>(::getpgrp())) << "the command runs in a process group of its own";
        if (c.EndProgram)
            runner.reset();
        else
            ASSERT_TRUE(WaitUntilIdle(*runner));
        const bool ended = QTest::qWaitFor([&] {
            const char state = InfoOf(job).State;
            return state == '\0' || state == 'Z';
        }, 20'000);
        EXPECT_TRUE(ended) << "the job the script started still runs";
        if (group != static_cast<long>(::getpgrp())) {
            EXPECT_EQ(LivingInGroup(group), 0);
        }
        if (!ended)
            ::kill(static_cast<pid_t>(job), SIGKILL);
    }
}

TEST(CommandRunner, AFloodRunsAFewWaitsForSomeAndDropsAndCountsTheRest)
{
    TCommandRunner runner;
    const int asked = TCommandRunner::MaxRunning + static_cast<int>(TCommandRunner::MaxWaiting) + 5;
    int accepted = 0;
    for (int i = 0; i < asked; ++i)
        accepted += runner.Run(QStringLiteral("sleep 600"), {{QStringLiteral("VEXAL_EVENT"), QStringLiteral("newdevice")}}) ? 1 : 0;
    EXPECT_EQ(accepted, asked - 5);
    EXPECT_EQ(runner.Running(), TCommandRunner::MaxRunning);
    EXPECT_EQ(runner.Waiting(), TCommandRunner::MaxWaiting);
    EXPECT_EQ(runner.Dropped, 5U);
    EXPECT_EQ(runner.Started, static_cast<std::uint64_t>(TCommandRunner::MaxRunning));
}
