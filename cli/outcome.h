// Outcomes as the command line tells them: in its own English words, from
// the component's record of the outcome, with one exit status each.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace zcli {

// The NAMEs that chose nothing, one a line on standard error.
void TellNotInArchive(const TStrings& names);
// The exit status of every command's outcome.
int ExitStatus(const TOutcome& o);
// A password given for an archive that needs none: said on standard error.
void NoteUnneededPassword(const TZabalko& z, const std::string& archive, bool passwordGiven);
// How the archive is protected, as list --json gives it.
const char* ProtectionName(TArchiveKind kind);
// Tells the last outcome of `z` (nothing after success) and gives its exit
// status. `stopped` says what a stopped command left; `changeDir` is the
// folder that -C gave, which every path must lie in.
int Report(const TZabalko& z, const Options& options, const std::string& stopped = {},
           const std::optional<std::string>& changeDir = {});

}  // namespace zcli
