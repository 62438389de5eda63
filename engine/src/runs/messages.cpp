/*
 * Turns message ids and outcome kinds into what a host gets to see: Czech or English texts, each
 * job's own result code, and constant English phrases for both. The text functions all read one
 * constant table through one bounded lookup and one substitution step. The outcome switches narrow
 * the shared outcome kind to a job's enumeration, and the arrays further down lead from those
 * values back to a kind, so that result texts can reuse the outcome phrases. An entry's mode is
 * rendered here too. Nothing mutable is kept, so the calls need no order.
 */
#include "runs/messages.h"

#include <array>

namespace zabalko {

namespace {

// The id repeats the row's own index, which lets InOrder check the table while it compiles. Both
// texts view string literals, so a template handed out stays valid for the whole program.
struct TMessageTexts {
    TMessageId Id;
    std::string_view Czech;
    std::string_view English;
};

// In the order of TMessageId.
constexpr std::array<TMessageTexts, 30> kMessages = {{
    {miNone, "", ""},
    // Packing.
    {miCompressBusy, "Komprese již probíhá.", "packing is already under way"},
    {miNoTargetFile, "Není zadán cílový soubor.", "no archive is given to write"},
    {miNoFilesToCompress, "Nejsou zadány žádné soubory pro kompresi.", "no files are given to pack"},
    {miFileNotFound, "Soubor '%s' nebyl nalezen.", "file '%s' not found"},
    {miCannotOpenFile, "Soubor '%s' se nepodařilo otevřít.", "file '%s' cannot be opened"},
    {miFileTooLarge, "Soubor '%s' je pro archív příliš velký.", "file '%s' is too large for an archive"},
    {miTooManyFiles, "Archív může obsahovat nejvýše %s souborů.", "an archive holds at most %s files"},
    {miNameNotStorable, "Název souboru '%s' nelze v archívu uložit.", "the name of file '%s' cannot be stored in an archive"},
    {miCannotCreateArchive, "Cílový archív se nepodařilo vytvořit.", "the archive cannot be created"},
    {miCompressError, "Při kompresi došlo k chybě.", "packing failed"},
    {miOutsideBaseDir, "Soubor '%s' neleží v základní složce archívu.", "file '%s' does not lie in the archive's base folder"},
    {miEncryptNeedsPassword, "Pro zašifrování archívu je třeba zadat heslo.", "encrypting an archive needs a password"},
    // Unpacking and listing.
    {miDeCompressBusy, "Dekomprese již probíhá.", "unpacking is already under way"},
    {miNoArchive, "Není zadán archív.", "no archive is given"},
    {miArchiveNotFound, "Zadaný archív neexistuje.", "the archive does not exist"},
    {miNoExtractDir, "Není zadán cílový adresář.", "no target folder is given"},
    {miCannotCreateDir, "Cílový adresář se nepodařilo vytvořit.", "the target folder cannot be created"},
    {miDirNotWritable, "Do cílového adresář nelze zapisovat.", "the target folder cannot be written to"},
    {miInvalidArchive, "Byl zadán neplatný archív.", "not an archive"},
    {miBadPassword, "Špatné heslo.", "wrong password"},
    {miDiskFull, "Na cílovém disku není dostatek volného místa.", "not enough free space on the target disk"},
    {miCannotCreateFile, "Soubor '%s' se nepodařilo vytvořit.", "file '%s' cannot be created"},
    {miDeCompressError, "Při dekompresi došlo k chybě.", "unpacking failed"},
    {miNotInArchive, "V archívu nebylo nalezeno: %s", "not in the archive: %s"},
    // Testing (its other messages are the unpacking's).
    {miTestBusy, "Test archívu již probíhá.", "a test is already under way"},
    {miArchiveDamaged, "Archív je poškozený.", "the archive is damaged"},
    {miTestError, "Při testu archívu došlo k chybě.", "testing the archive failed"},
    // Changing an archive.
    {miAlreadyInArchive, "Položka '%s' již v archívu je.", "'%s' is already in the archive"},
    {miUpdateError, "Při změně archívu došlo k chybě.", "changing the archive failed"},
}};

// A row moved, inserted or dropped stops the build instead of shifting later texts onto the wrong
// ids. A row missing at the end is caught as well: the array has a fixed length of 30, so its last
// row would be filled with id 0, which is not 29.
constexpr bool InOrder()
{
    for (std::size_t i = 0; i < kMessages.size(); ++i)
        if (kMessages[i].Id != i)
            return false;
    return true;
}
static_assert(InOrder(), "the table follows TMessageId");

const TMessageTexts& Texts(TMessageId message)
{
    // The id is the index, with no search, which is why the order is asserted above. An id past
    // the table, such as 30, gets the empty texts of miNone; a new id therefore needs its row here
    // to say anything.
    return message < kMessages.size() ? kMessages[message] : kMessages[miNone];
}

// Only the first "%s" is replaced and the result is not scanned again, so a subject that itself
// holds "%s" or other percent signs comes through unchanged. A pattern without the placeholder
// ignores the subject.
std::string Filled(std::string_view pattern, const std::string& subject)
{
    std::string text(pattern);
    const auto at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, subject);
    return text;
}

}  // namespace

std::string_view CzechTemplate(TMessageId message)
{
    return Texts(message).Czech;
}

std::string_view EnglishTemplate(TMessageId message)
{
    return Texts(message).English;
}

std::string MessageText(TMessageId message, const std::string& subject)
{
    return Filled(CzechTemplate(message), subject);
}

std::string MessageTextEnglish(TMessageId message, const std::string& subject)
{
    return Filled(EnglishTemplate(message), subject);
}

// The Czech texts are written as sentences already, so any language but mlEnglish gets them as
// they are. An English phrase is reshaped: "wrong password" becomes "Wrong password."
std::string BoxText(TMessageId message, const std::string& subject, TMessageLanguage language)
{
    if (language != mlEnglish)
        return MessageText(message, subject);
    // A line's phrase made a sentence. A name at the end ("... archive: a")
    // takes no full stop, which would read as part of it.
    const std::string_view pattern = EnglishTemplate(message);
    // The pattern is kept beside the filled text because the full stop depends on how the pattern
    // ends; the text may end in whatever the subject holds.
    std::string text = Filled(pattern, subject);
    // Only an ASCII small letter is raised. The pattern that opens with a quoted name starts with
    // an apostrophe, so the name keeps its own case. The test for emptiness covers miNone, which
    // stays empty.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (!text.empty() && !pattern.ends_with("%s"))
        text += '.';
    return text;
}

// --- Outcomes --------------------------------------------------------------------------

TCompressResults CompressResult(TOutcomeKind kind)
{
    switch (kind) {
    case ocDone: return crOK;
    case ocNoArchive: return crNoArchive;
    case ocCannotCreateArchive: return crCannotCreateArchive;
    case ocNoFiles: return crNoFiles;
    case ocFileNotFound: return crFileNotFound;
    case ocCannotOpenFile: return crCannotOpenFile;
    case ocStopped: return crAborted;
    case ocBusy: return crBusy;
    case ocOutsideBaseDir: return crOutsideBaseDir;
    // Kinds that a pack has no value for end here along with ocFailed: ocDiskFull, for one,
    // becomes crError. The result code alone cannot tell them apart, the outcome kind can.
    default: return crError;
    }
}

// ocDamaged has no case here and becomes drError; of the four conversions, only TestResult gives
// damage a value of its own.
TDeCompressResults DeCompressResult(TOutcomeKind kind)
{
    switch (kind) {
    case ocDone: return drOK;
    case ocNoArchive: return drNoArchive;
    case ocArchiveNotFound: return drArchiveNotFound;
    case ocNotAnArchive: return drInvalidArchive;
    case ocNoExtractDir: return drNoExtractDir;
    case ocCannotCreateDir: return drCannotCreateDir;
    case ocDirNotWritable: return drDirNotWritable;
    case ocDiskFull: return drDiskFull;
    case ocBadPassword: return drBadPassword;
    case ocCannotCreateFile: return drCannotCreateFile;
    case ocStopped: return drAborted;
    case ocBusy: return drBusy;
    case ocNotInArchive: return drNotInArchive;
    default: return drError;
    }
}

TTestResults TestResult(TOutcomeKind kind)
{
    switch (kind) {
    case ocDone: return trOK;
    case ocNoArchive: return trNoArchive;
    case ocArchiveNotFound: return trArchiveNotFound;
    case ocNotAnArchive: return trInvalidArchive;
    case ocBadPassword: return trBadPassword;
    case ocDamaged: return trDamagedArchive;
    case ocStopped: return trAborted;
    case ocBusy: return trBusy;
    default: return trError;
    }
}

// ocStopped has no case, so a stopped listing reads as irError.
TInfoResults InfoResult(TOutcomeKind kind)
{
    switch (kind) {
    case ocDone: return irOK;
    case ocNoArchive: return irNoArchive;
    case ocArchiveNotFound: return irArchiveNotFound;
    case ocNotAnArchive: return irInvalidArchive;
    case ocBadPassword: return irBadPassword;
    case ocBusy: return irBusy;
    default: return irError;
    }
}

// The phrases are literals that a caller may keep and must not free. They serve both as the result
// texts of the jobs and as the fallback detail in ConcludeRecord.
const char* OutcomeKindText(TOutcomeKind kind)
{
    switch (kind) {
    case ocDone: return "done";
    case ocFailed: return "failed";
    case ocStopped: return "stopped";
    case ocBusy: return "another run or a listing is active";
    case ocNoArchive: return "no archive is given";
    case ocArchiveNotFound: return "the archive does not exist or is not a regular file";
    case ocNotAnArchive: return "not an archive";
    case ocBadPassword: return "wrong password";
    case ocDamaged: return "the archive is damaged";
    case ocNoFiles: return "no files are given to pack";
    case ocFileNotFound: return "a file to pack does not exist or is not a regular file";
    case ocCannotOpenFile: return "a file to pack cannot be opened";
    case ocCannotCreateArchive: return "the archive cannot be created";
    case ocOutsideBaseDir: return "a file to pack does not lie in the base folder";
    case ocNoExtractDir: return "no target folder is given";
    case ocCannotCreateDir: return "the target folder cannot be created";
    case ocDirNotWritable: return "the target folder cannot be written to";
    case ocDiskFull: return "not enough free space on the target disk";
    case ocCannotCreateFile: return "a file cannot be created";
    case ocNotInArchive: return "some names are not in the archive";
    }
    // Reached only by a value with no case above. Without a default in the switch, a compiler can
    // warn when a new kind is left out.
    return "unknown outcome";
}

// Gives ten characters in the style of ls: the kind, then three each for owner, group and others.
// A folder with mode 0755 gives "drwxr-xr-x".
std::string ModeText(const TFileSpec& e)
{
    // Appended piece by piece: GCC 12 warns of a concatenation's copy.
    std::string s(1, e.Kind == ekFolder ? 'd' : e.Kind == ekLink ? 'l' : '-');
    // A negative mode stands for no known permissions. It has to leave before the bit tests, since
    // -1 has every bit set and would read as full access.
    if (e.Mode < 0) {
        s += "?????????";
        return s;
    }
    const char* const letters = "rwxrwxrwx";
    // The mask moves from 0400 (owner's read) at bit 0 down to 0001 (others' execute) at bit 8, in
    // step with the letters; 0640 gives "rw-r-----".
    for (int bit = 0; bit < 9; ++bit)
        s += (e.Mode & (0400 >> bit)) ? letters[bit] : '-';
    // Index 0 holds the kind, so the three execute places are 3, 6 and 9. The special bits share
    // them: a small letter means execute is set too, a capital that it is not. A file with 04644
    // gives "-rwSr--r--", a folder with 01777 "drwxrwxrwt".
    if (e.Mode & 04000)
        s[3] = s[3] == 'x' ? 's' : 'S';
    if (e.Mode & 02000)
        s[6] = s[6] == 'x' ? 's' : 'S';
    if (e.Mode & 01000)
        s[9] = s[9] == 'x' ? 't' : 'T';
    return s;
}

namespace {

// The outcome behind each value of a job's own enumeration, in its order:
// every value but success and the job's failure reads as its outcome does.
constexpr TOutcomeKind kCompressKinds[] = {ocDone, ocFailed, ocNoArchive, ocCannotCreateArchive, ocNoFiles,
                                           ocFileNotFound, ocCannotOpenFile, ocStopped, ocBusy, ocOutsideBaseDir};
// The position is the numeric value of the result, so a value added to the enumeration needs its
// kind at the same place here, and its case in the conversion above.
constexpr TOutcomeKind kDeCompressKinds[] = {ocDone, ocFailed, ocNoArchive, ocArchiveNotFound, ocNotAnArchive,
                                             ocNoExtractDir, ocCannotCreateDir, ocDirNotWritable, ocDiskFull,
                                             ocBadPassword, ocCannotCreateFile, ocStopped, ocBusy, ocNotInArchive};
constexpr TOutcomeKind kTestKinds[] = {ocDone, ocFailed, ocNoArchive, ocArchiveNotFound, ocNotAnArchive,
                                       ocBadPassword, ocDamaged, ocStopped, ocBusy};
constexpr TOutcomeKind kInfoKinds[] = {ocDone, ocFailed, ocNoArchive, ocArchiveNotFound, ocNotAnArchive,
                                       ocBadPassword, ocBusy};

// The array is taken by reference so that N, and with it the range check, follows its length. In
// kTestKinds, result 6 is ocDamaged and gives "the archive is damaged", 1 gives the job's own
// failure text, and 9 or -1 gives "unknown outcome".
template <std::size_t N>
const char* JobResultText(const TOutcomeKind (&kinds)[N], int result, const char* done, const char* failed)
{
    if (result < 0 || static_cast<std::size_t>(result) >= N)
        return "unknown outcome";
    const TOutcomeKind kind = kinds[result];
    return kind == ocDone ? done : kind == ocFailed ? failed : OutcomeKindText(kind);
}

}  // namespace

// The overload picks the job's table by the type of the result. The value passes to an int without
// a cast, which works only while these enumerations stay unscoped.
const char* ResultText(TCompressResults result)
{
    return JobResultText(kCompressKinds, result, "the archive was written", "packing failed");
}

const char* ResultText(TDeCompressResults result)
{
    return JobResultText(kDeCompressKinds, result, "every entry was unpacked", "unpacking failed");
}

const char* ResultText(TTestResults result)
{
    return JobResultText(kTestKinds, result, "the archive is whole", "testing failed");
}

const char* ResultText(TInfoResults result)
{
    return JobResultText(kInfoKinds, result, "the entries were listed", "listing failed");
}

}  // namespace zabalko
