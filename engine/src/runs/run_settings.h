// The properties a run runs with. The component holds the host's; a run
// takes a snapshot of them when it is started (a background run, on the
// main thread) or claimed (a listing on the caller's thread), so that
// nothing the host sets afterwards reaches it.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zabalko/stream.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

struct TRunSettings {
    std::string ArchiveFile;
    std::shared_ptr<TStream> ArchiveStream;
    TCompressionLevel CompressLevel = clDefault;
    int Threads = 0;
    bool Encrypt = false;
    std::string ExtractDir;
    TStrings FilesToCompress;
    std::string BaseDir;
    TStrings FilesToExtract;
    TStrings FilesToExclude;
    TStrings FilesToDelete;
    std::vector<std::int32_t> EntriesToDelete;
    std::vector<TRename> Renames;
    std::string Into;  // an update's folder for the added names, "/" separated, with its "/"
    std::vector<std::int32_t> EntriesToExtract;
    bool KeepExisting = false;
    TOnExisting OnExisting;
    bool StoreUnixFacts = false;
    bool FollowLinks = false;
    bool SkipUnreadable = false;
    bool MessageDetail = false;
    TMessageLanguage MessageLanguage = mlCzech;
    TOnProgressEvent OnCompress;
    TOnProgressEvent OnDeCompress;
    TOnProgressEvent OnTest;

    // The password, as set; held combined with kPassWordKey byte by byte,
    // so that it does not sit in memory as typed.
    std::string PassWord() const
    {
        std::string plain = FPassWord;
        for (char& c : plain)
            c = static_cast<char>(static_cast<unsigned char>(c) ^ kPassWordKey);
        return plain;
    }
    void SetPassWord(std::string_view value)
    {
        FPassWord.assign(value);
        for (char& c : FPassWord)
            c = static_cast<char>(static_cast<unsigned char>(c) ^ kPassWordKey);
    }
    bool HasPassWord() const { return !FPassWord.empty(); }
    static constexpr std::uint8_t kPassWordKey = 0xA5;

private:
    std::string FPassWord;
};

}  // namespace zabalko
