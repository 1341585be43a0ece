#include "TGzipText.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

TGzipText::TGzipText() : Stream(std::make_unique<z_stream_s>())
{
    // 16 + the largest window: a gzip header and trailer around the deflate stream.
    if (deflateInit2(Stream.get(), Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        Stream.reset();
        throw std::runtime_error("zlib: deflateInit2 failed");
    }
}

TGzipText::~TGzipText()
{
    if (Stream)
        deflateEnd(Stream.get());
}

void TGzipText::Append(std::string_view text)
{
    // zlib takes at most 4 GB at a time; the writer's pieces are far smaller.
    while (!text.empty()) {
        const std::size_t piece = std::min<std::size_t>(text.size(), 1u << 30);
        Stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        Stream->avail_in = static_cast<uInt>(piece);
        Deflate(Z_NO_FLUSH);
        text.remove_prefix(piece);
    }
}

std::string TGzipText::Finish()
{
    Stream->next_in = nullptr;
    Stream->avail_in = 0;
    Deflate(Z_FINISH);
    Out.shrink_to_fit();
    return std::move(Out);
}

void TGzipText::Deflate(int flush)
{
    for (;;) {
        // Room for what comes out: at least 64 kB more, or a quarter of what is there.
        const std::size_t used = Out.size();
        const std::size_t room = std::max<std::size_t>(65536, used / 4);
        Out.resize(used + room);
        Stream->next_out = reinterpret_cast<Bytef*>(Out.data() + used);
        Stream->avail_out = static_cast<uInt>(room);
        const int result = deflate(Stream.get(), flush);
        Out.resize(used + room - Stream->avail_out);
        if (result == Z_STREAM_ERROR)
            throw std::runtime_error("zlib: deflate failed");
        if (flush == Z_FINISH ? result == Z_STREAM_END : Stream->avail_in == 0 && Stream->avail_out != 0)
            return;
    }
}
