// A host that wants an archive's entries in memory, not on disk: it packs
// a folder's files, then takes every entry with the pull reader, from the
// file and from the archive's bytes in memory.
#include <zabalko/reader.h>
#include <zabalko/zabalko.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_support.h"

using namespace zabalko;

// Every entry's bytes by its name, and the reading's outcome.
std::map<std::string, std::string> Entries(TArchiveReading& archive)
{
    std::map<std::string, std::string> entries;
    while (archive.Next()) {
        std::string& bytes = entries[archive.Entry().FullName];
        bytes.resize(static_cast<std::size_t>(archive.Entry().Size));
        Check(archive.Read(bytes.data(), archive.Entry().Size) == archive.Entry().Size, "a whole entry read");
    }
    Check(archive.Outcome().Kind == ocDone, "the reading ends whole: " + archive.Outcome().Detail);
    return entries;
}

int main(int argc, char** argv)
{
    Check(argc == 2, "a folder to work in");
    const std::string dir = argv[1];
    const std::map<std::string, std::string> files{
        {"a.txt", "alpha"}, {"b.bin", Noise(3 << 20, 1)}, {"c.txt", std::string(100000, 'c')}};
    TStrings paths;
    for (const auto& [name, content] : files) {
        WriteFile(dir + "/" + name, content);
        paths.push_back(dir + "/" + name);
    }
    TZabalko z;
    z.SetArchiveFile(dir + "/entries.zlb");
    z.SetFilesToCompress(paths);
    std::optional<TCompressResults> packed;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { packed = r; });
    z.Compress();
    while (!packed)
        CheckSynchronize(50);
    Check(*packed == crOK, "packed");

    TArchiveReading fromFile;
    Check(fromFile.Open(dir + "/entries.zlb") == ocDone, "opened from its file");
    Check(Entries(fromFile) == files, "every entry from the file");

    const std::string bytes = ReadFile(dir + "/entries.zlb");
    TArchiveReading fromMemory;
    Check(fromMemory.Open(bytes.data(), bytes.size()) == ocDone, "opened from memory");
    Check(Entries(fromMemory) == files, "every entry from memory");

    // The last byte but the checksum's changed: the reading says so.
    std::string cut = bytes.substr(0, bytes.size() - 2);
    TArchiveReading damaged;
    if (damaged.Open(cut.data(), cut.size()) == ocDone)
        while (damaged.Next()) {
        }
    Check(damaged.Outcome().Kind == ocDamaged, "a cut archive is damaged: " + damaged.Outcome().Detail);
    return 0;
}
