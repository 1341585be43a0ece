#include "TInstanceLock.h"

#include "SetAside.h"
#include "TAtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TInstanceLock::~TInstanceLock()
{
    if (Fd >= 0)
        ::close(Fd);
}

TInstanceLock::TResult TInstanceLock::Acquire(const std::string& lockFile, const std::string& stateFile)
{
    if (Fd >= 0)
        return TResult::Acquired;
    int fd = OpenLockFile(lockFile);
    if (fd < 0 && errno == ENOTSUP) {
        // A link or folder at the name: put aside like a damaged file, and the lock
        // file made anew. Another instance that got there first holds a plain file.
        SetAsideName = SetFileAside(lockFile, OwnFileAsideSuffix);
        fd = OpenLockFile(lockFile);
    }
    if (fd >= 0)
        return Lock(fd, lockFile);
    LastError = lockFile + ": " + (errno == ENOTSUP ? std::string("not a plain file") : std::strerror(errno));
    fd = ::open(stateFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        return Lock(fd, stateFile);
    return TResult::Unavailable;
}

// The lock file carries nothing, and nothing is ever opened through a link: O_NOFOLLOW
// keeps a planted link from making the program create or open a file elsewhere.
// ENOTSUP when the name holds something other than a plain file.
int TInstanceLock::OpenLockFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP || errno == EISDIR)
            errno = ENOTSUP;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = ENOTSUP;
        return -1;
    }
    return fd;
}

TInstanceLock::TResult TInstanceLock::Lock(int fd, const std::string& path)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool busy = errno == EWOULDBLOCK;
        LastError = path + ": " + (busy ? std::string("in use by another process") : std::strerror(errno));
        ::close(fd);
        return busy ? TResult::Busy : TResult::Unavailable;
    }
    Fd = fd;
    LastError.clear();
    return TResult::Acquired;
}
