/*
 * Keeps one text and its value per hash slot, and another text landing there replaces it. The slot
 * is filled only after StrToFloat returns.
 */
#include "TStampCache.h"

#include "TextForms.h"

#include <functional>
#include <string_view>

double TStampCache::Read(const std::string& text)
{
    TEntry& entry = Entries[std::hash<std::string_view>{}(text) % Entries.size()];
    if (entry.Known && entry.Text == text)
        return entry.Value;
    const double value = StrToFloat(text);
    entry.Text = text;
    entry.Value = value;
    entry.Known = true;
    return value;
}
