// Choosing entries by name: the wildcard patterns and the rules by which a
// line of FilesToExtract or FilesToExclude chooses a stored name. Hosts use
// the same rules to filter a listing or the files they pack, so that a
// name given on their command line means one thing everywhere.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 3
#error "zabalko/name_patterns.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zabalko {

// Does the wildcard `pattern` match the whole of `text`? "*" matches any run
// of characters, "\" and "/" included; "?" matches one character; "[...]"
// one character of a set, "[!...]" or "[^...]" one outside it, with ranges
// such as "a-z" by code point. A "[" without its "]" is an ordinary
// character. Both are UTF-8 and compared by code point, letter case
// counting. There is no escape character: "\" is a name's separator.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// A pattern that matches `name` and nothing else: each "*", "?" and "["
// in it is written as a set of one ("[*]"). A host that chooses entries by
// their exact names (a selection in a list) passes them through this.
std::string LiteralPattern(std::string_view name);

// A name or pattern as given, made comparable with stored names: "/"
// becomes "\", and empty parts (leading, trailing or doubled separators)
// and "." parts go. Stored names are compared in the same form, so that any
// name a listing shows can be chosen as it is shown.
std::string NormalizeNameLine(std::string_view line);

// The lines that choose entries, and those that leave them out again.
//
// A line chooses a stored name when it equals the name, names a folder above
// it, or is a pattern that matches the name or a folder above it
// ("photos" and "photos/*" both choose "photos\2026\a.jpg"; so does
// "*.jpg"). A line that is "." or "/" chooses every name; an empty line
// chooses nothing and is not counted. An excluding line leaves a name out when
// it chooses it that way starting at any folder of the name as well: "CVS"
// leaves out "src\CVS\Entries", and "*.o" every object file. With no
// choosing lines every name is chosen, less the excluded ones.
class TNameChoice {
public:
    TNameChoice() = default;
    TNameChoice(const std::vector<std::string>& chosen, const std::vector<std::string>& excluded);

    // Chooses the entries at these places in the archive (0 for the first)
    // as well, whatever their names.
    void ChooseEntries(std::vector<std::int32_t> places);

    // No line chooses or excludes, and no place is chosen: every name is taken.
    bool Everything() const { return FChosen.empty() && !FExcludes && FPlaces.empty(); }
    // Is the stored `name` ("\" or "/" separated, UTF-8) taken, at `place`
    // in the archive (-1: not known)? A name that is taken marks the
    // choosing lines that match it, and its place, as found. Its cost grows
    // with the name's length and the patterns', not with the number of
    // names and folders given.
    bool Take(std::string_view name, std::int64_t place = -1);
    // The choosing lines (as given) that have taken no name so far, in
    // order, then the chosen places not met, as "#N".
    std::vector<std::string> NotFound() const;

private:
    struct TLine {
        std::string Given;
        bool Found = false;
    };
    struct TIndex;  // the lines' texts hashed and their patterns compiled
    std::vector<TLine> FChosen;
    bool FExcludes = false;
    std::shared_ptr<const TIndex> FIndex;
    std::vector<std::int32_t> FPlaces;  // sorted, each once
    std::vector<bool> FPlaceFound;
};

}  // namespace zabalko
