#pragma once

#include <string>
#include <string_view>

// Puts whatever is at path (a damaged file, a symbolic link, a folder) aside under a
// name nobody uses: "<path>.<suffix>" while that is free, else
// "<path>.<suffix>-YYYYMMDD-HHMMSS" (with "-2", "-3", ... behind it should that be taken
// too). The entry itself is renamed, a link never followed, and nothing already there
// is ever replaced, so a name left over from an earlier time can never block it. The
// new name, or "" when nothing could be put aside (a read-only folder).
std::string SetFileAside(const std::string& path, std::string_view suffix);
