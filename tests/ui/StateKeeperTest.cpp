#include "TDaten.h"
#include "TStateFile.h"
#include "TStateKeeper.h"
#include "TStateSaver.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// A keeper of a store of twenty users in a folder of its own, its copy taken two rows a
// step, so that the store can change between steps.
class StateKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Previous = std::filesystem::current_path();
        std::filesystem::current_path(Dir.Path);
        Daten.LocalSubnets = {"192.168.1"};
        for (int i = 0; i < 20; ++i) {
            Daten.AddUser("192.168.1." + std::to_string(10 + i), "02:00:00:00:00:" + std::to_string(10 + i), "eth1",
                          Noon);
            Daten.UserDL.SetValue(static_cast<std::size_t>(i), 1000 * i);
        }
        Daten.UserUL.Set(3, "kept");
        Keeper.StepRows = 2;
    }
    void TearDown() override { std::filesystem::current_path(Previous); }

    void Charge(std::size_t row)
    {
        Daten.UserDL.Add(row, 1500);
        Daten.UserLastTime[row] = "46367.5";
    }
    void WaitForTheSave()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !Keeper.Saving(); }, 10'000));
    }

    TTempDir Dir;
    std::filesystem::path Previous;
    TDaten Daten;
    TStateKeeper Keeper{Daten};
};
}

// The periodic save copies the users in steps with the event loop turning between them
// and writes, off this thread, the text the store gives at once; rows changed between
// steps ahead of the copy are in it, and the next save has every change.
TEST_F(StateKeeperTest, PeriodicSaveInStepsWritesTheStoresText)
{
    Keeper.SavePeriodically();
    EXPECT_TRUE(Keeper.Saving());
    EXPECT_FALSE(Keeper.Saver().Busy()) << "the copy is under way, in steps";
    Charge(19);
    Daten.SetUserName(18, "neu\r\nname");
    WaitForTheSave();
    EXPECT_EQ(ReadWholeFile("vexal.ini"), TStateFile::Format(Daten));

    Keeper.SavePeriodically();
    QCoreApplication::processEvents();
    Charge(0);  // behind the copy, but the removal has the copy begin again
    Daten.RemoveUser(5);
    WaitForTheSave();
    EXPECT_EQ(ReadWholeFile("vexal.ini"), TStateFile::Format(Daten)) << "rows removed: the copy began again";
    Charge(1);
    Keeper.SavePeriodically();
    WaitForTheSave();
    EXPECT_EQ(ReadWholeFile("vexal.ini"), TStateFile::Format(Daten));
}

// A save now (the stop, or the settings dialog) during a copy under way writes the store
// as it stands at once, and the copy under way writes nothing after it.
TEST_F(StateKeeperTest, SaveNowDuringACopyIsExactAndTheCopyIsDropped)
{
    Keeper.SavePeriodically();
    QCoreApplication::processEvents();
    Charge(0);
    Charge(15);
    ASSERT_EQ(Keeper.SaveNow(), TSaveOutcome::Replaced);
    const std::string saved = TStateFile::Format(Daten);
    EXPECT_EQ(ReadWholeFile("vexal.ini"), saved);
    EXPECT_FALSE(Keeper.Saving());
    QTest::qWait(100);
    EXPECT_EQ(ReadWholeFile("vexal.ini"), saved);

    Charge(2);
    Keeper.SavePeriodically();
    WaitForTheSave();
    EXPECT_EQ(ReadWholeFile("vexal.ini"), TStateFile::Format(Daten));
}
