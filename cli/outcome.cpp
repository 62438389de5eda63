#include "outcome.h"

#include <iostream>

#include "terminal.h"

namespace zcli {

void TellNotInArchive(const TStrings& names)
{
    for (const std::string& name : names)
        std::cerr << "zabalko: not in the archive: " << Printable(name) << "\n";
}

// The exit status of every command's outcome.
int ExitStatus(const TOutcome& o)
{
    switch (o.Kind) {
    case ocDone:
        return kOk;
    case ocStopped:
        return kStopped;
    case ocBadPassword:
        return kBadPassword;
    case ocNotAnArchive:
    case ocDamaged:
        return kBadArchive;
    default:
        return kFailure;
    }
}

// A password given for an archive that needs none protects nothing: said,
// so that no one takes such an archive for a protected one.
void NoteUnneededPassword(const TZabalko& z, const std::string& archive, bool passwordGiven)
{
    if (passwordGiven && z.LastOutcome().Archive == akClassic)
        std::cerr << "zabalko: '" << Printable(archive)
                  << "' is not protected by a password: the password given was not needed\n";
}

// How the archive is protected, as list --json gives it.
const char* ProtectionName(TArchiveKind kind)
{
    switch (kind) {
    case akClassic: return "none";
    case akVerifier: return "password";
    case akEncrypted: return "encrypted";
    default: return "unknown";
    }
}

// Tells an outcome in the program's own English words, from the record
// alone, and gives its exit status: what happened (the message, with what
// it names), then why (the file or the archive, with the system's reason
// or what was damaged and where).
// `stopped` says what a stopped command left; `changeDir` is the folder
// that -C gave, which every path must lie in.
int Report(const TZabalko& z, const Options& options, const std::string& stopped,
           const std::optional<std::string>& changeDir)
{
    const std::string& archive = options.args[0];
    const bool passwordGiven = options.passwordGiven;
    const TOutcome& o = z.LastOutcome();
    const auto line = [](const std::string& text) { std::cerr << "zabalko: " << Printable(text) << "\n"; };
    NoteUnneededPassword(z, archive, passwordGiven);
    switch (o.Kind) {
    case ocDone:
        break;
    case ocStopped:
        line(stopped.empty() ? "stopped" : "stopped; " + stopped);
        break;
    case ocBadPassword:
        if (passwordGiven)
            line("'" + archive + "': wrong password");
        else
            line("'" + archive + "' is protected by a password: give it with --password or --password-stdin");
        break;
    case ocNotInArchive:
        TellNotInArchive(z.NotFoundInArchive());
        break;
    case ocNotAnArchive:
        line("'" + archive + "' is not an archive (of this program)");
        break;
    case ocArchiveNotFound:
        // The detail names the archive with the system's reason.
        line(o.Detail);
        break;
    case ocOutsideBaseDir:
        line(MessageTextEnglish(o.Message, o.Subject));
        line(changeDir ? "every path must lie in the folder given with -C ('" + *changeDir + "')" : o.Detail);
        break;
    default:
        // cat and list read as an unpack does; their first line names
        // their own job.
        if (o.Message == miDeCompressError && (options.command == "cat" || options.command == "list"))
            line(options.command == "cat" ? "writing the entries out failed" : "listing failed");
        else if (o.Message != miNone)
            line(MessageTextEnglish(o.Message, o.Subject));
        if (!o.Detail.empty())
            line(o.Detail);
        break;
    }
    return ExitStatus(o);
}

}  // namespace zcli
