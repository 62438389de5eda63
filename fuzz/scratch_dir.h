// A fuzz target's scratch folder: on a memory file system where there is
// one, removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

inline const std::string& ScratchDir()
{
    namespace fs = std::filesystem;
    // Never destroyed: the exit handler that removes it runs after the
    // destructors of statics made before it was registered.
    static const std::string* dir = [] {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* templ = new std::string((base / "zabalko-fuzz-XXXXXX").string());
        if (!mkdtemp(templ->data()))
            abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(ScratchDir(), ec);
        });
        return templ;
    }();
    return *dir;
}
