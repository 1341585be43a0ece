#include "TInstanceLock.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

// flock() locks belong to an open file: a second lock object, even in this process,
// stands for a second instance.
TEST(InstanceLock, OneHolderPerFolderUntilItIsGone)
{
    TTempDir dir;
    const std::string lockFile = dir.File("vexal.lock");
    const std::string stateFile = dir.File("vexal.ini");
    auto first = std::make_unique<TInstanceLock>();
    ASSERT_EQ(first->Acquire(lockFile, stateFile), TInstanceLock::TResult::Acquired);
    EXPECT_TRUE(first->Held());

    TInstanceLock second;
    EXPECT_EQ(second.Acquire(lockFile, stateFile), TInstanceLock::TResult::Busy);
    EXPECT_FALSE(second.Held());
    EXPECT_NE(second.Error().find("in use"), std::string::npos) << second.Error();

    first.reset();
    EXPECT_EQ(second.Acquire(lockFile, stateFile), TInstanceLock::TResult::Acquired) << "released with its holder";
}

// Where no lock file can be made, the state file itself is the lock.
TEST(InstanceLock, FallsBackToTheStateFile)
{
    TTempDir dir;
    const std::string noFolder = dir.File("missing/vexal.lock");
    const std::string stateFile = dir.File("vexal.ini");
    TInstanceLock nothing;
    EXPECT_EQ(nothing.Acquire(noFolder, stateFile), TInstanceLock::TResult::Unavailable) << "no state file either";

    WriteWholeFile(stateFile, "x");
    TInstanceLock first;
    ASSERT_EQ(first.Acquire(noFolder, stateFile), TInstanceLock::TResult::Acquired);
    TInstanceLock second;
    EXPECT_EQ(second.Acquire(noFolder, stateFile), TInstanceLock::TResult::Busy);
}

// A vexal.lock planted as a symbolic link is refused rather than followed: the
// program neither creates nor locks the file it points to, and one instance still
// keeps the next out.
TEST(InstanceLock, RefusesALinkPlantedAsTheLockFile)
{
    TTempDir dir;
    const std::string lockFile = dir.File("vexal.lock");
    const std::string stateFile = dir.File("vexal.ini");
    const std::string elsewhere = dir.File("elsewhere");
    WriteWholeFile(stateFile, "x");
    ASSERT_EQ(::symlink(elsewhere.c_str(), lockFile.c_str()), 0) << std::strerror(errno);

    TInstanceLock lock;
    EXPECT_EQ(lock.Acquire(lockFile, stateFile), TInstanceLock::TResult::Acquired) << "not through the link";
    EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the link was followed and its target created";
    TInstanceLock second;
    EXPECT_EQ(second.Acquire(lockFile, stateFile), TInstanceLock::TResult::Busy) << "the first holds the lock";
}

// The lock file is the program's own: a link (dangling or to another file) or a
// folder at its name is put aside like a damaged file and a plain lock file made in
// its place. The link's target is neither created nor opened, and the lock still
// keeps a second instance out.
TEST(InstanceLock, PutsALinkOrFolderAtItsNameAside)
{
    enum class TPlanted { DanglingLink, LinkToAFile, Folder };
    const struct {
        const char* What;
        TPlanted Planted;
    } cases[] = {
        {"a dangling link", TPlanted::DanglingLink},
        {"a link to another file", TPlanted::LinkToAFile},
        {"a folder", TPlanted::Folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const std::string lockFile = dir.File("vexal.lock");
        const std::string stateFile = dir.File("vexal.ini");
        const std::string elsewhere = dir.File("elsewhere");
        WriteWholeFile(stateFile, "x");
        if (c.Planted == TPlanted::LinkToAFile)
            WriteWholeFile(elsewhere, "someone else's");
        if (c.Planted == TPlanted::Folder)
            std::filesystem::create_directory(lockFile);
        else
            ASSERT_EQ(::symlink(elsewhere.c_str(), lockFile.c_str()), 0) << std::strerror(errno);

        TInstanceLock lock;
        ASSERT_EQ(lock.Acquire(lockFile, stateFile), TInstanceLock::TResult::Acquired) << lock.Error();
        EXPECT_EQ(lock.SetAsideAs(), lockFile + ".defekt");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lockFile)));
        if (c.Planted == TPlanted::DanglingLink) {
            EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the link was followed and its target created";
        }
        if (c.Planted == TPlanted::LinkToAFile) {
            EXPECT_EQ(ReadWholeFile(elsewhere), "someone else's");
        }
        TInstanceLock second;
        EXPECT_EQ(second.Acquire(lockFile, stateFile), TInstanceLock::TResult::Busy);
        EXPECT_EQ(second.SetAsideAs(), "") << "a plain lock file is never put aside";
    }
}
