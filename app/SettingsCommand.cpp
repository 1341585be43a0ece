#include "SettingsCommand.h"

#include "TAtomicFile.h"
#include "TDaten.h"
#include "TExtraSettings.h"
#include "TInstanceLock.h"
#include "TStateFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {
struct TFiles {
    std::optional<std::string> StateText;  // vexal.ini as it is; none when missing
    TDatenSettings State;
    bool StateComplete = true;
    TExtraSettings Extra;
};

std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// The settings as the program would load them at its start.
TFiles ReadFiles(const std::filesystem::path& folder)
{
    TFiles files;
    TDaten daten;
    files.StateText = ReadFile((folder / TStateFile::DefaultPath).string());
    if (files.StateText)
        files.StateComplete = TStateFile::Parse(daten, *files.StateText);
    files.State = daten;
    files.Extra = TExtraSettings::Load((folder / TExtraSettings::FileName).string());
    return files;
}

void Fail(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

// A value as the message quotes it, on one line whatever it holds.
std::string Quoted(std::string value)
{
    for (char& c : value)
        if (c == '\r' || c == '\n')
            c = ' ';
    return "\"" + value + "\"";
}

template <class TSettings>
const TSettingKey<TSettings>* Find(std::span<const TSettingKey<TSettings>> keys, std::string_view name)
{
    for (const TSettingKey<TSettings>& key : keys)
        if (name == key.Name)
            return &key;
    return nullptr;
}

// Applies every KEY=VALUE to the files' settings; the first that is refused ends it
// with its message, and nothing is written then.
std::optional<std::string> Apply(const std::vector<std::string>& assignments, TFiles& files, bool& stateChanged,
                                 bool& extraChanged)
{
    for (const std::string& assignment : assignments) {
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0)
            return "--set braucht SCHLÜSSEL=WERT, nicht " + Quoted(assignment) + ".";
        const std::string name = assignment.substr(0, equals);
        const std::string_view value = std::string_view(assignment).substr(equals + 1);
        std::optional<std::string> refused;
        if (const auto* key = Find(StateSettingKeys(), name)) {
            refused = key->Set(files.State, value);
            stateChanged = true;
        } else if (const auto* extraKey = Find(TExtraSettings::Keys(), name)) {
            refused = extraKey->Set(files.Extra, value);
            extraChanged = true;
        } else {
            return "Unbekannte Einstellung " + Quoted(name) + " (--show-settings nennt alle).";
        }
        if (refused)
            return "Ungültiger Wert für " + name + ": " + Quoted(std::string(value)) + "; erlaubt ist " + *refused
                   + ".";
    }
    return std::nullopt;
}

bool Written(TSaveOutcome outcome)
{
    return outcome == TSaveOutcome::Replaced || outcome == TSaveOutcome::RewrittenInPlace;
}

// Run as root in a service's folder, a file made here belongs to the folder's owner like
// the files the service made itself, so that the service can rewrite it.
void GiveToFolderOwner(const char* file)
{
    struct stat folder { };
    if (::geteuid() == 0 && ::stat(".", &folder) == 0 && (folder.st_uid != 0 || folder.st_gid != 0)) {
        [[maybe_unused]] const int changed = ::chown(file, folder.st_uid, folder.st_gid);
    }
}

int Show(const TFiles& files)
{
    if (!files.StateComplete)
        Fail("vexal.ini ist unvollständig oder beschädigt: gezeigt wird, was das Programm davon liest.");
    for (const auto& key : StateSettingKeys())
        std::printf("%s=%s\n", key.Name, key.Get(files.State).c_str());
    for (const auto& key : TExtraSettings::Keys())
        std::printf("%s=%s\n", key.Name, key.Get(files.Extra).c_str());
    return 0;
}

int Set(const TStartOptions& options, const std::string& folder)
{
    // Whether a key and a value are allowed does not depend on the files: a typo is said
    // before any folder is made or lock taken.
    TFiles scratch;
    bool stateChanged = false, extraChanged = false;
    if (const auto refused = Apply(options.Settings, scratch, stateChanged, extraChanged)) {
        Fail(*refused);
        return 2;
    }
    std::string error;
    if (!folder.empty() && !EnterStartFolder(folder, error)) {
        Fail(error);
        return 1;
    }
    // A running program keeps its settings in memory and writes vexal.ini every minute
    // and at its end, so what is set here would be lost; SIGHUP ends it like SIGTERM and
    // rereads nothing. Holding the lock while writing also keeps one from starting
    // halfway through.
    TInstanceLock instance;
    if (instance.Acquire() == TInstanceLock::TResult::Busy) {
        Fail("Vexal Capture läuft in diesem Ordner: --set erst nach dem Beenden (z. B. systemctl stop vexal-capture), "
             "sonst überschreibt das laufende Programm die Werte beim nächsten Speichern.");
        return 1;
    }
    TFiles files = ReadFiles({});
    Apply(options.Settings, files, stateChanged, extraChanged);
    if (stateChanged && !files.StateComplete) {
        Fail("vexal.ini ist unvollständig oder beschädigt: --set ändert sie nicht.");
        return 1;
    }
    const std::string stateBefore = files.StateText.value_or(TStateFile::Format(TDaten{}));
    const std::string stateAfter =
        stateChanged ? TStateFile::WithSettings(stateBefore, files.State).value_or(stateBefore) : stateBefore;
    const bool writeState = stateChanged && stateAfter != files.StateText;
    if (writeState && !Written(SaveFileAtomically(TStateFile::DefaultPath, stateAfter))) {
        Fail("vexal.ini kann nicht geschrieben werden: nichts geändert.");
        return 1;
    }
    if (writeState && !files.StateText)
        GiveToFolderOwner(TStateFile::DefaultPath);
    const bool extraExisted = std::filesystem::exists(TExtraSettings::FileName);
    if (extraChanged && !files.Extra.Save()) {
        // Both files or neither: vexal.ini goes back to what it was.
        if (writeState && files.StateText)
            SaveFileAtomically(TStateFile::DefaultPath, *files.StateText);
        else if (writeState) {
            std::error_code ignored;
            std::filesystem::remove(TStateFile::DefaultPath, ignored);
        }
        Fail("vexal-extra.ini kann nicht geschrieben werden: nichts geändert.");
        return 1;
    }
    if (extraChanged && !extraExisted)
        GiveToFolderOwner(TExtraSettings::FileName);
    return options.ShowSettings ? Show(ReadFiles({})) : 0;
}
}

int RunSettingsCommand(const TStartOptions& options, const std::string& folder)
{
    if (!options.Settings.empty())
        return Set(options, folder);
    // Only reads, like --report: no folder is made, no lock taken.
    return Show(ReadFiles(folder));
}
