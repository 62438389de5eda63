// Structure-aware fuzzing of the extraction's concurrency: the input picks
// a list of interacting entries and a fault; every way the component can
// unpack it must give what one entry at a time on one thread gives.
// Run: build/fuzz/fuzz/unpack_oracle_fuzz -max_total_time=600
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "unpack_oracle.h"

namespace {

namespace fs = std::filesystem;

const std::string& WorkDir()
{
    // Never destroyed: the exit handler that removes it runs after the
    // destructors of statics made before it was registered.
    static const std::string* dir = [] {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* templ = new std::string((base / "zabalko-oracle-XXXXXX").string());
        if (!mkdtemp(templ->data()))
            abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(WorkDir(), ec);
        });
        return templ;
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string differs = zoracle::Check(zoracle::Draw(data, size), WorkDir());
    if (!differs.empty()) {
        std::fprintf(stderr, "%s\n", differs.c_str());
        abort();
    }
    return 0;
}
