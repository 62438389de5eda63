// Archives of empty entries for the benchmarks, written with zlib directly
// (the fastest level), so that a million entries take a moment to make.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zbench {

// The archive's bytes: one empty entry per name ("\" separated), each with
// the attribute of a file and the OLE date `time` (0: none).
inline std::string EmptyEntriesArchive(const std::vector<std::string>& names, double time = 0.0)
{
    std::string content = "GRAVUL archive";
    auto int32 = [&](std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            content += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    };
    char timeBytes[8];
    std::memcpy(timeBytes, &time, 8);
    int32(0);  // no verifier
    int32(static_cast<std::int32_t>(names.size()));
    int32(0);  // total size
    for (const std::string& name : names) {
        int32(static_cast<std::int32_t>(name.size()));
        content += name;
        int32(0x20);
        content.append(timeBytes, 8);
        int32(0);
    }
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
              static_cast<uLong>(content.size()), 1);
    packed.resize(size);
    return packed;
}

// "folder0\file0.txt" ... : `entries` names, a thousand to a folder.
inline std::vector<std::string> FolderedNames(int entries)
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(entries));
    for (int k = 0; k < entries; ++k) {
        // Appended piece by piece: GCC 12 at -O3 takes "literal" + a
        // string for an overlapping copy (-Wrestrict, bug 105329).
        std::string name = "folder";
        name += std::to_string(k / 1000);
        name += "\\file";
        name += std::to_string(k);
        name += ".txt";
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace zbench
