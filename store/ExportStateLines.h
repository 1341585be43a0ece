#pragma once

#include "TCarriedTraffic.h"
#include "TTrafficRow.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TDaten;

// The lines of vexal-export.dat (TExportStateFile describes them), shared by the one
// that writes the file at once and the one that takes it in steps (TExportStateText),
// so both give the same bytes. Each appends one line with its CR LF.
namespace ExportStateLines {
// The first line and the fold count (the F record).
void Head(std::string& text, std::uint64_t folds);
void User(std::string& text, const std::string& ip, const std::string& mac, const std::string& device, std::int64_t ul,
          std::int64_t dl, const TPortList& ports);
void Carried(std::string& text, const TCarriedRow& row);
// The R line of a run and a P line for each of its rows; returns the records written.
std::size_t Run(std::string& text, std::string_view id, const std::vector<TTrafficRow>& rows);
// The closing E line over every byte of `text` so far.
void End(std::string& text, std::size_t records);
// The checksum the end line carries for the text before it (16 hex digits); the reader
// checks it with the same function.
std::string Checksum(std::string_view text);

// The interval of user row `i` as the file keeps it; false for a row without any, or
// with a damaged counter (which cannot be exported either).
bool UserInterval(const TDaten& d, std::size_t i, std::int64_t& ul, std::int64_t& dl);
// The order of the carried rows in the file: the same state gives the same file,
// whatever order the table keeps its clients in.
bool CarriedBefore(const TCarriedRow& a, const TCarriedRow& b);
}
