#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A text of at most N bytes held in place (any bytes, NUL too), for rows kept by the
// hundred thousand: no heap block and no pointer, where a std::string would take 32
// bytes and, past 15 bytes, a block of its own.
template <std::size_t N>
class TShortText {
    static_assert(N < 256);

public:
    static constexpr std::size_t Capacity = N;

    std::string_view View() const { return {Bytes, Size}; }
    // The text must fit (size() <= N).
    void Assign(std::string_view text)
    {
        Size = static_cast<std::uint8_t>(text.size());
        std::memcpy(Bytes, text.data(), text.size());
    }
    void Clear() { Size = 0; }

private:
    char Bytes[N]{};
    std::uint8_t Size = 0;
};
