// Paths: the files below a folder, paths as given and as stored, the
// lists of -T, the names chosen for unpack, cat and list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "terminal.h"

namespace zcli {

// Adds every regular file below `dir` to `files`, sorted. A folder or entry
// that cannot be read fails the whole command, naming it: an archive must
// not silently miss part of a tree. False with a message on failure or
// stop, `exitCode` then set.
// With the folders below it and its links as links, for an archive that
// keeps Unix file facts; `followLinks` (-L) lists what a link leads to.
bool AddFolder(const fs::path& dir, TStrings& files, int& exitCode, bool followLinks);
// A path as given, absolute and without "." or ".." steps or a trailing
// "/"; a relative one lies in `dir` (a -C folder) when there is one.
fs::path Resolved(const std::string& given, const std::string& dir);
// The folder that a given path's stored names are relative to: the one it
// was given relative to (the current folder, or `dir`), so that it is
// stored as given; for an absolute path or one with a ".." part, the folder
// that holds it, so that it keeps its last part.
fs::path NameBase(const std::string& given, const fs::path& resolved, const std::string& dir);
// The folder that `folders` have in common.
fs::path CommonFolder(const std::vector<fs::path>& folders);
// Reads a -T list ("-": standard input), one path a line or NUL-separated,
// giving each to `add`. False, said why, when it cannot be read.
bool ReadList(const std::string& list, bool nullSeparated, const std::function<void(std::string)>& add);
// The NAMEs given after the archive (from args[first] on), then those of
// the -T lists. Nothing when a list cannot be read (said why).
std::optional<TStrings> ChosenNames(const Options& o, std::size_t first);
// A path below `base` as it is stored, else as it is.
std::string BelowBase(const std::string& path, std::string base);

}  // namespace zcli
