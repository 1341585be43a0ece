#include "SetAside.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
std::string Stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[32] = "";
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// rename() that never replaces: a file or an empty folder at the new name would
// otherwise be lost, or a folder there make a file's rename fail.
bool RenameIfFree(const std::string& from, const std::string& to, bool& taken)
{
    taken = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        taken = true;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the name is checked first instead.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        taken = true;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}
}

std::string SetFileAside(const std::string& path, std::string_view suffix)
{
    const std::string plain = path + "." + std::string(suffix);
    const std::string stamped = plain + "-" + Stamp();
    // Bounded: should that many be taken, the folder is not one to fill further.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0   ? plain
                                   : attempt == 1 ? stamped
                                                  : stamped + "-" + std::to_string(attempt);
        bool taken = false;
        if (RenameIfFree(path, target, taken))
            return target;
        if (!taken)
            return {};
    }
    return {};
}
