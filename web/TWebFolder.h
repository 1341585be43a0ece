#pragma once

#include "TWebServer.h"

#include <filesystem>
#include <string>
#include <string_view>

// Files from one folder as answers (the program's pages, scripts, styles and images).
// Nothing outside the folder is ever read: a path with a ".." segment is refused, and a
// path that resolves (through links too) to a place outside the folder as well. A folder
// is never listed; a path that ends in "/" gets that folder's index.html.
class TWebFolder {
public:
    explicit TWebFolder(const std::filesystem::path& folder);

    // The file at `relative`, a decoded path below the folder ("app.js", "img/logo.svg");
    // 404 for anything refused or missing.
    TWebAnswer Answer(std::string_view relative) const;
    // By the file's ending; application/octet-stream for any other.
    static std::string ContentType(const std::filesystem::path& file);

private:
    std::filesystem::path Root;
};

// Serves the folder's files under `prefix` ("/static/"): GET prefix + "app.js" is the
// folder's app.js.
void ServeFolder(TWebServer& server, const std::string& prefix, const std::filesystem::path& folder);
