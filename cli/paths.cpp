#include "paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include "terminal.h"
#include "zabalko/folder_walk.h"

namespace zcli {

// Adds every regular file below `dir` to `files`, sorted. A folder or entry
// that cannot be read fails the whole command, naming it: an archive must
// not silently miss part of a tree. False with a message on failure or stop.
bool AddFolder(const fs::path& dir, TStrings& files, int& exitCode, bool followLinks)
{
    TWalkFailure failure;
    std::vector<std::string> skipped;
    const TWalkKinds kinds{.Folders = true, .LinksAsLinks = !followLinks};
    switch (EntriesBelow(dir.string(), files, failure, kinds, [] { return gStopRequested.load(); }, &skipped)) {
    case wrOK:
        // As tar says what it leaves out.
        for (const std::string& link : skipped) {
            std::error_code ec;
            std::cerr << "zabalko: skipped '" << Printable(link) << "': "
                      << (fs::is_directory(link, ec) ? "a link to a folder is not followed" : "a link that leads nowhere")
                      << "\n";
        }
        return true;
    case wrStopped:
        std::cerr << "zabalko: stopped; the archive was not written\n";
        exitCode = kStopped;
        return false;
    case wrFailed:
        break;
    }
    std::cerr << "zabalko: cannot read '" << Printable(failure.Where) << "': "
              << std::generic_category().message(failure.Error) << "\n";
    exitCode = kFailure;
    return false;
}

// A path as given, absolute and without "." or ".." steps or a trailing
// "/"; a relative one lies in `dir` (a -C folder) when there is one.
fs::path Resolved(const std::string& given, const std::string& dir)
{
    std::error_code ec;
    fs::path p(given);
    if (p.is_relative() && !dir.empty())
        p = fs::path(dir) / p;
    p = fs::absolute(p, ec).lexically_normal();
    if (p.filename().empty() && p.has_relative_path())
        p = p.parent_path();
    return p;
}

// The folder that a given path's stored names start below. A path ending in
// "." or ".." packs its folder's content without a name of its own. A
// relative path without ".." is stored as given (as tar and zip store it):
// its base is the folder it is relative to. Otherwise the folder that holds
// it, so that it keeps its last part.
fs::path NameBase(const std::string& given, const fs::path& resolved, const std::string& dir)
{
    std::string last;
    bool climbs = false;
    for (const fs::path& part : fs::path(given)) {
        if (part == "..")
            climbs = true;
        if (!part.empty())
            last = part.string();
    }
    if (last == "." || last == ".." || !resolved.has_relative_path())
        return resolved;
    return fs::path(given).is_relative() && !climbs ? Resolved(".", dir) : resolved.parent_path();
}

// The deepest folder that holds all of `folders`.
fs::path CommonFolder(const std::vector<fs::path>& folders)
{
    fs::path common = folders.front();
    for (const fs::path& f : folders) {
        fs::path shared;
        auto a = common.begin();
        auto b = f.begin();
        for (; a != common.end() && b != f.end() && *a == *b; ++a, ++b)
            shared /= *a;
        common = shared;
    }
    return common;
}

// The paths of a -T list, each handed to `add` as it is read: one a line, or
// NUL-separated; empty ones are skipped. False with a message when it
// cannot be read.
bool ReadList(const std::string& list, bool nullSeparated, const std::function<void(std::string)>& add)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list, std::ios::binary);
        if (!file) {
            std::cerr << "zabalko: cannot read '" << Printable(list) << "': " << std::strerror(errno) << "\n";
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line, nullSeparated ? '\0' : '\n'))
        if (!line.empty())
            add(std::move(line));
    if (in->bad()) {
        std::cerr << "zabalko: cannot read '" << Printable(list) << "': " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

// The NAMEs given after the archive (from args[first] on), then those of
// the -T lists. Nothing when a list cannot be read (said why).
std::optional<TStrings> ChosenNames(const Options& o, std::size_t first)
{
    TStrings names(o.args.begin() + static_cast<std::ptrdiff_t>(std::min(first, o.args.size())), o.args.end());
    for (const ListSource& list : o.lists)
        if (!ReadList(list.path, o.nullSeparated, [&](std::string name) { names.push_back(std::move(name)); }))
            return std::nullopt;
    return names;
}

// A path below `base` as it is stored, else as it is.
std::string BelowBase(const std::string& path, std::string base)
{
    if (!base.empty() && !base.ends_with('/'))
        base += '/';
    return path.starts_with(base) ? path.substr(base.size()) : path;
}

}  // namespace zcli
