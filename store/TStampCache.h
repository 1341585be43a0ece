#pragma once

#include <array>
#include <string>

// Stamps repeat: every user charged in the same second, or announced in the same
// second, carries the same text. Reading a real from text is the dearest step of a
// pass over the users, so the texts read lately are kept with their values. A damaged
// text is never kept: it raises its error (EConvertError) every time.
class TStampCache {
public:
    double Read(const std::string& text);

private:
    struct TEntry {
        std::string Text;
        double Value = 0;
        bool Known = false;
    };
    std::array<TEntry, 1024> Entries;
};
