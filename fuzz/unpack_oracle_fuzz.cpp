// Structure-aware fuzzing of the extraction's concurrency: the input picks
// a list of interacting entries and a fault; every way the component can
// unpack it must give what one entry at a time on one thread gives.
// Run: build/fuzz/fuzz/unpack_oracle_fuzz -max_total_time=600
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "scratch_dir.h"
#include "unpack_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string differs = zoracle::Check(zoracle::Draw(data, size), ScratchDir());
    if (!differs.empty()) {
        std::fprintf(stderr, "%s\n", differs.c_str());
        abort();
    }
    return 0;
}
