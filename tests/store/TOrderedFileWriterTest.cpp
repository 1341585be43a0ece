#include "TOrderedFileWriter.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Contents taken in one order and written in another: the file ends with the newest,
// whichever thread came last.
TEST(TOrderedFileWriter, AnOlderContentNeverReplacesANewerOne)
{
    TTempDir dir;
    TOrderedFileWriter writer(dir.File("vexal-export.dat"));
    const std::uint64_t periodic = writer.NextGeneration();
    const std::uint64_t beforeRun = writer.NextGeneration();
    EXPECT_EQ(writer.Write(beforeRun, "naming the run"), TSaveOutcome::Replaced);
    EXPECT_EQ(writer.Write(periodic, "older"), TSaveOutcome::Replaced);
    EXPECT_EQ(ReadWholeFile(writer.FilePath()), "naming the run");
    const std::uint64_t after = writer.NextGeneration();
    EXPECT_EQ(writer.Write(after, "after the run"), TSaveOutcome::Replaced);
    EXPECT_EQ(ReadWholeFile(writer.FilePath()), "after the run");
}

// The same where no new file can take the file's place (the folder is not the
// program's to write in, only the file is): the saves rewrite it in place, and an older
// content still never replaces a newer one.
TEST(TOrderedFileWriter, AnOlderContentNeverReplacesANewerOneWrittenInPlace)
{
    constexpr uid_t Nobody = 65534;
    TTempDir dir;
    const std::string path = dir.File("vexal-export.dat");
    WriteWholeFile(path, "before");
    // Root may create files anywhere: the saves then run as "nobody", who owns the file
    // but not the folder. Any other user gets a folder it may not write in.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
    }
    ASSERT_EQ(::chmod(dir.Path.c_str(), root ? 0755 : 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root
            && (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0
                || ::setresuid(Nobody, Nobody, Nobody) != 0))
            ::_exit(100);
        TOrderedFileWriter writer(path);
        const std::uint64_t periodic = writer.NextGeneration();
        const std::uint64_t beforeRun = writer.NextGeneration();
        const TSaveOutcome newer = writer.Write(beforeRun, "naming the run");
        writer.Write(periodic, "older");
        ::_exit(static_cast<int>(newer));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(dir.Path.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "could not become user nobody to save where it may not create files";
    ASSERT_EQ(static_cast<TSaveOutcome>(WEXITSTATUS(status)), TSaveOutcome::RewrittenInPlace);
    EXPECT_EQ(ReadWholeFile(path), "naming the run");
}
