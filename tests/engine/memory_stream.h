// An in-memory TStream for stream tests, with a cap that makes writes fail
// and a record of the largest piece read.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "zabalko/zlib_stream.h"

namespace ztest {

// Keeps the whole stream in one string with one position that reading, writing and seeking share,
// so bytes just written can be read back only after a Seek. A write overwrites from the position
// and lengthens the string where it runs past the end. The write cap is a position in the stream,
// not a quota for one call, and reaching it shows as a short or zero count.
class MemoryStream : public zabalko::TStream {
public:
    explicit MemoryStream(std::string data = {}) : Data(std::move(data)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        LargestRead = std::max(LargestRead, count);
        const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, static_cast<std::int64_t>(Data.size()) - Pos));
        std::memcpy(buffer, Data.data() + Pos, static_cast<std::size_t>(n));
        Pos += n;
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        // With WriteCap 10 and Pos 8, a write of 5 stores 2 bytes and returns 2; the next one
        // returns 0.
        const std::int64_t n = std::min<std::int64_t>(count, WriteCap - Pos);
        if (n <= 0)
            return 0;
        if (Pos + n > static_cast<std::int64_t>(Data.size()))
            Data.resize(static_cast<std::size_t>(Pos + n));
        std::memcpy(Data.data() + Pos, buffer, static_cast<std::size_t>(n));
        Pos += n;
        return n;
    }
    std::int64_t Seek(std::int64_t offset, zabalko::TSeekOrigin origin) override
    {
        const std::int64_t base = origin == zabalko::soBeginning ? 0 : origin == zabalko::soCurrent ? Pos : static_cast<std::int64_t>(Data.size());
        Pos = base + offset;
        return Pos;
    }
    std::string Data;
    std::int64_t Pos = 0;
    std::int64_t WriteCap = INT64_MAX;
    std::int64_t LargestRead = 0;
};

}  // namespace ztest
