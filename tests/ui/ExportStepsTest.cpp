#include "TDaten.h"
#include "TExportCoordinator.h"
#include "TExportStateFile.h"
#include "TStateSaver.h"
#include "TTimer.h"
#include "TempDir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The export's work on the store's thread goes in steps (TExportCoordinator); these
// take it with enough users that it needs several, and stop in the middle.
namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

class ExportStepsTest : public ::testing::Test {
protected:
    ExportStepsTest() : Previous(std::filesystem::current_path()) { std::filesystem::current_path(Dir.Path); }
    ~ExportStepsTest() override { std::filesystem::current_path(Previous); }

    void SetUp() override
    {
        // Far more rows than one step takes on any machine.
        Daten.LocalSubnets = {"10"};
        for (int i = 0; i < Users; ++i) {
            Daten.AddUser("10.0." + std::to_string(i >> 8) + "." + std::to_string(i & 255), "02:00:00:00:00:01",
                          i % 3 ? "eth1" : "wlan0", Noon);
            Daten.UserCUL.SetValue(static_cast<std::size_t>(i), 1000 + i);
            Daten.UserCDL.SetValue(static_cast<std::size_t>(i), 50000 + i);
            Daten.UserCPort[static_cast<std::size_t>(i)].Add(443, 40000 + i);
        }
        Daten.CarriedTraffic.Carry("10.1.0.1", "02:00:00:00:00:02", "eth0", 11, 22, {});
        Exports.SetActive(true);
    }

    // The file once the save under way (and any after it) is written.
    std::string SavedFile()
    {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !Exports.StateSaver().Busy() && std::filesystem::exists(Path); }, 20'000));
        QTest::qWait(50);
        return ReadWholeFile(Path);
    }

    static constexpr int Users = 40'000;
    const std::string Path = TExportStateFile::DefaultPath;
    TTempDir Dir;
    std::filesystem::path Previous;
    TDaten Daten;
    TTimer Period{0};
    TExportCoordinator Exports{Daten, [] { return Noon; }, [] { return std::string("test"); }, Period};
};
}

// Taken in steps, with the event loop between them, the save writes the bytes the
// one-shot text has.
TEST_F(ExportStepsTest, SaveInStepsWritesTheOneShotText)
{
    Exports.Save();
    EXPECT_FALSE(Exports.StateSaver().Busy()) << "the text is still being taken";
    EXPECT_EQ(SavedFile(), TExportStateFile::Format(Daten, {}));
}

// A stop while a save is being taken: the file is written at once from the counts of
// then, and the save that was under way writes nothing older after it.
TEST_F(ExportStepsTest, StopDuringASaveInStepsWritesExactly)
{
    Exports.Save();
    ASSERT_FALSE(Exports.StateSaver().Busy()) << "the text is still being taken";
    Daten.UserCDL.Add(7, 5);
    Daten.CarriedTraffic.Carry("10.1.0.2", "02:00:00:00:00:03", "eth0", 1, 2, {});
    EXPECT_EQ(Exports.SaveNow(), TSaveOutcome::Replaced);
    const std::string final = TExportStateFile::Format(Daten, {});
    EXPECT_EQ(ReadWholeFile(Path), final);
    QTest::qWait(200);
    EXPECT_EQ(ReadWholeFile(Path), final);
}

// A stop while a run's job is being taken: the run is taken whole and goes first (here
// it finds no server), then the last run; nothing comes off the counters, and the file
// written at the stop keeps every octet.
TEST_F(ExportStepsTest, StopDuringARunTakenInStepsFinishesIt)
{
    Daten.ExportEnabled = true;
    Daten.MySqlHost = "127.0.0.1";
    Daten.MySqlPort = "1";  // nobody listens: both runs fail at once
    QSignalSpy finished(&Exports, &TExportCoordinator::Finished);
    const std::string before = TExportStateFile::Format(Daten, {});
    ASSERT_TRUE(Exports.RunPeriodic());
    EXPECT_EQ(finished.count(), 0) << "the job is still being taken";
    EXPECT_FALSE(Exports.RunPeriodic()) << "one run at a time";
    Exports.RunLast();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(Exports.Runs(), 2u);
    EXPECT_EQ(Exports.Failures(), 2u);
    EXPECT_EQ(Exports.SaveNow(), TSaveOutcome::Replaced);
    EXPECT_EQ(ReadWholeFile(Path), before);
}
