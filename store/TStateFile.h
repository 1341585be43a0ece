#pragma once

#include "TAtomicFile.h"

#include <optional>
#include <string>

class TDaten;
struct TDatenSettings;
class TUserMirror;

// The state file: configuration, user identities and totals, and the four address
// filters, one value per line in fixed positions, CR LF after every line. Values are
// bytes and travel unchanged, except that a CR or LF inside a value is written as a
// space: no value can add a line. A save that cannot be written leaves the old file
// and says so in its outcome; a load stops silently at the first problem and keeps
// what it had assigned until then.
class TStateFile {
public:
    static constexpr const char* DefaultPath = "vexal.ini";

    static std::string Format(const TDaten& daten);
    // The same text from the settings and a copy of the users (the periodic save, which
    // formats off the store's thread).
    static std::string Format(const TDatenSettings& settings, const TUserMirror& users);
    static TSaveOutcome Write(const TDaten& daten, const std::string& path = DefaultPath);
    // The same; true when the file now holds the store's state.
    static bool Save(const TDaten& daten, const std::string& path = DefaultPath);
    // Applies the text line by line; returns false when it stopped at a problem.
    static bool Parse(TDaten& daten, const std::string& text);
    static bool Load(TDaten& daten, const std::string& path = DefaultPath);
    // The text of a complete state file with these settings instead of its own: a line
    // whose value stays keeps its bytes (its line end included), the users are not
    // touched, a changed value is written as Format writes it. Nullopt when the text
    // is no complete state file (Parse stopped early).
    static std::optional<std::string> WithSettings(const std::string& text, const TDatenSettings& settings);
};
