#pragma once

#include "TDatenSettings.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One setting as `--set KEY=VALUE` and `--show-settings` name it. Get gives the text
// --set takes back; Set takes a text, or says what the key allows and leaves the value
// as it was. The dialogs and the command line check through the same functions, so a
// value one refuses the other refuses too.
template <class TSettings>
struct TSettingKey {
    const char* Name;
    std::string (*Get)(const TSettings&);
    std::optional<std::string> (*Set)(TSettings&, std::string_view text);
};

// The settings of vexal.ini, by the store's names: what the settings dialog and the
// filter dialog edit, in the order of the file.
std::span<const TSettingKey<TDatenSettings>> StateSettingKeys();

// The export period as the dialog's field reads it: a whole number (decimal, optional
// sign, 32-bit); nullopt for anything else (the dialog then stores its fallback).
std::optional<std::int32_t> ExportIntervalFromText(std::string_view text);
// A line of the filter dialog as a list entry. A space or tab around an entry is never
// meant (a subnet " 192.168" would match nothing), so it is not kept.
std::string FilterEntry(std::string_view line);
// A filter list on one line: the entries joined by ",". Read as the dialog reads its
// lines: an empty entry between two commas is kept, a comma at the very end adds none,
// so a list whose last entry is empty is written with one comma more.
std::string FilterListText(const std::vector<std::string>& entries);
std::vector<std::string> FilterListFromText(std::string_view text);
