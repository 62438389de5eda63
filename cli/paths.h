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
bool AddFolder(const fs::path& dir, TStrings& files, int& exitCode);
// A path as given, absolute and without "." or ".." steps or a trailing
// "/"; a relative one lies in `dir` (a -C folder) when there is one.
fs::path Resolved(const std::string& given, const std::string& dir);
// The folder that a given path's stored names are relative to.
fs::path NameBase(const std::string& given, const fs::path& resolved);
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
