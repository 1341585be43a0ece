#include "TWebFolder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {
// Whether `path` is `root` or lies below it; both are canonical.
bool Inside(const std::filesystem::path& root, const std::filesystem::path& path)
{
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}
}

TWebFolder::TWebFolder(const std::filesystem::path& folder)
{
    std::error_code fault;
    Root = std::filesystem::weakly_canonical(folder, fault);
    if (fault)
        Root = folder.lexically_normal();
    // "/usr/share/x/" and "/usr/share/x" are the same folder.
    if (!Root.has_filename())
        Root = Root.parent_path();
}

TWebAnswer TWebFolder::Answer(std::string_view relative) const
{
    const TWebAnswer missing = TWebAnswer::Text(404, "Nicht gefunden\n");
    if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos)
        return missing;
    const std::filesystem::path asked(relative);
    for (const auto& segment : asked)
        if (segment == "..")
            return missing;
    std::filesystem::path file = (Root / asked.relative_path()).lexically_normal();
    if (relative.empty() || relative.back() == '/')
        file /= "index.html";
    std::error_code fault;
    // Resolves links as well: a link to a place outside the folder is refused like "..".
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, fault);
    if (fault || !Inside(Root, resolved) || !std::filesystem::is_regular_file(resolved, fault))
        return missing;
    std::ifstream in(resolved, std::ios::binary);
    if (!in)
        return missing;
    TWebAnswer answer;
    answer.ContentType = ContentType(resolved);
    answer.Body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The program's own files change only with a new version: asked again every time,
    // but kept for going back and forth in the browser.
    answer.Headers.emplace_back("Cache-Control", "no-cache");
    return answer;
}

std::string TWebFolder::ContentType(const std::filesystem::path& file)
{
    const std::string ending = file.extension().string();
    if (ending == ".html")
        return "text/html; charset=utf-8";
    if (ending == ".js")
        return "text/javascript; charset=utf-8";
    if (ending == ".css")
        return "text/css; charset=utf-8";
    if (ending == ".svg")
        return "image/svg+xml";
    if (ending == ".png")
        return "image/png";
    if (ending == ".json")
        return "application/json";
    return "application/octet-stream";
}

void ServeFolder(TWebServer& server, const std::string& prefix, const std::filesystem::path& folder)
{
    server.Get(
        prefix, [files = TWebFolder(folder), prefix](const TWebRequest& request) {
            return files.Answer(std::string_view(request.Path).substr(prefix.size()));
        },
        TWebServer::TMatch::Prefix);
}
