// The command line's options: what was asked, read from the arguments
// alone, so that it can be checked without running anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "zabalko/zabalko.h"

namespace zcli {

using namespace zabalko;

enum ExitCode { kOk = 0, kFailure = 1, kUsage = 2, kBadPassword = 3, kBadArchive = 4, kStopped = 130 };

// A file of paths to pack (-T), read where it stood among the paths.
struct ListSource {
    std::size_t at;   // read before args[at]
    std::string path;  // "-": standard input
    std::string dir;   // the -C folder in effect, or empty
};

struct Options {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::string> argDirs;  // the -C folder in effect for each of args, or empty
    std::vector<ListSource> lists;
    std::optional<std::string> changeDir;
    std::vector<std::string> excludes;
    bool nullSeparated = false;
    bool keepOld = false;
    bool dereference = false;  // -L: a link is packed as what it leads to
    bool force = false;        // pack over a file that is no archive
    TCompressionLevel level = clDefault;
    bool askPassword = false;
    bool passwordFromStdin = false;
    bool encrypt = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool passwordGiven = false;  // read from the terminal or standard input
};

// Says what was wrong with the command line; returns kUsage.
int UsageError(const std::string& message);

// Reads the arguments (less the program's name) into `o`. Nothing when the
// command is to run; else the exit status with which the program ends here,
// having said why (--help, --version, a usage error).
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o);

}  // namespace zcli
