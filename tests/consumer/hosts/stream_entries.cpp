// A host whose content is in memory, not on disk: it writes an archive
// from its buffers and one file with the writer, checks it with the
// component's test, then takes every entry back with the pull reader, from
// the file and from the archive's bytes in memory.
#include <zabalko/reader.h>
#include <zabalko/writer.h>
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
        {"a.txt", "alpha"}, {"b.bin", Noise(3 << 20, 1)}, {"logs/c.txt", std::string(100000, 'c')}};
    WriteFile(dir + "/c.txt", files.at("logs/c.txt"));
    TArchiveWriting writer;
    Check(writer.Create(dir + "/entries.zlb") == ocDone, "created");
    Check(writer.Add("a.txt", files.at("a.txt").data(), 5) == ocDone, "a.txt from memory");
    Check(writer.Add("b.bin", files.at("b.bin").data(), 3 << 20) == ocDone, "b.bin from memory");
    Check(writer.AddFile(dir + "/c.txt", "logs/c.txt") == ocDone, "c.txt from its file");
    Check(writer.Finish() == ocDone, "written: " + writer.Outcome().Detail);

    // The component's own test finds it whole.
    TZabalko z;
    z.SetArchiveFile(dir + "/entries.zlb");
    std::optional<TTestResults> tested;
    z.SetOnTestFinish([&](TZabalko&, TTestResults r, bool) { tested = r; });
    z.Test();
    while (!tested)
        CheckSynchronize(50);
    Check(*tested == trOK, "tested whole");

    TArchiveReading fromFile;
    Check(fromFile.Open(dir + "/entries.zlb") == ocDone, "opened from its file");
    // Stored names keep "\\" between folders, as a listing shows them.
    std::map<std::string, std::string> stored = files;
    stored["logs\\c.txt"] = stored.extract("logs/c.txt").mapped();
    Check(Entries(fromFile) == stored, "every entry from the file");

    const std::string bytes = ReadFile(dir + "/entries.zlb");
    TArchiveReading fromMemory;
    Check(fromMemory.Open(bytes.data(), bytes.size()) == ocDone, "opened from memory");
    Check(Entries(fromMemory) == stored, "every entry from memory");

    // The last byte but the checksum's changed: the reading says so.
    std::string cut = bytes.substr(0, bytes.size() - 2);
    TArchiveReading damaged;
    if (damaged.Open(cut.data(), cut.size()) == ocDone)
        while (damaged.Next()) {
        }
    Check(damaged.Outcome().Kind == ocDamaged, "a cut archive is damaged: " + damaged.Outcome().Detail);
    return 0;
}
