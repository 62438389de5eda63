// Wildcard patterns over stored names, by code point, and the choice of
// entries that FilesToExtract and FilesToExclude make.
#include "zabalko/name_patterns.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "format/wildcard.h"

namespace zabalko {

namespace {

// UTF-8 decoded to code points; a byte that begins no valid sequence stands
// for itself, above every code point, so that it matches only itself.
std::u32string CodePoints(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(0x110000 + b);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

bool HasWildcard(std::string_view line)
{
    return line.find_first_of("*?[") != std::string_view::npos;
}

// Is `name` what Normalized gives for it: "\" separated, no empty part and
// no "." part (or empty)?
bool InComparedForm(std::string_view name)
{
    for (std::size_t begin = 0; begin < name.size();) {
        std::size_t end = name.find_first_of("\\/", begin);
        if (end == std::string_view::npos)
            end = name.size();
        else if (name[end] == '/' || end + 1 == name.size())
            return false;  // a "/", or a trailing separator
        const std::string_view part = name.substr(begin, end - begin);
        if (part.empty() || part == ".")
            return false;
        begin = end + 1;
    }
    return true;
}

// "/" as "\", without empty parts (leading, trailing or doubled
// separators) and "." parts: a stored name and a line given by a user are
// both compared in this form.
std::string Normalized(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("\\/", begin);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(begin, end - begin);
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '\\';
            out += part;
        }
        begin = end + 1;
    }
    return out;
}

}  // namespace

TWildcard::TWildcard(std::u32string_view pattern, bool asWritten)
{
    for (std::size_t i = 0; i < pattern.size();) {
        const char32_t c = pattern[i];
        if (!asWritten && c == U'*') {
            // "**" is "*": one state, one backtrack point.
            if (FTokens.empty() || FTokens.back().Kind != TKind::Star)
                FTokens.push_back(TToken{.Kind = TKind::Star, .Ranges = {}});
            ++i;
            continue;
        }
        if (!asWritten && c == U'?') {
            FTokens.push_back(TToken{.Kind = TKind::One, .Ranges = {}});
            ++i;
            continue;
        }
        if (!asWritten && c == U'[') {
            std::size_t j = i + 1;
            TToken set{.Kind = TKind::Set, .Ranges = {}};
            set.Negated = j < pattern.size() && (pattern[j] == U'!' || pattern[j] == U'^');
            if (set.Negated)
                ++j;
            // A "]" first in the set is one of its members.
            for (bool first = true; j < pattern.size() && (first || pattern[j] != U']'); first = false) {
                char32_t low = pattern[j];
                char32_t high = low;
                if (j + 2 < pattern.size() && pattern[j + 1] == U'-' && pattern[j + 2] != U']') {
                    high = pattern[j + 2];
                    j += 3;
                } else {
                    ++j;
                }
                set.Ranges.emplace_back(low, high);
            }
            if (j < pattern.size()) {
                FTokens.push_back(std::move(set));
                i = j + 1;
                continue;
            }
            // No "]": an ordinary "[".
        }
        FTokens.push_back(TToken{.Kind = TKind::Char, .Char = c, .Ranges = {}});
        ++i;
    }
}

bool TWildcard::Accepts(const TToken& token, char32_t c) const
{
    switch (token.Kind) {
    case TKind::Char:
        return token.Char == c;
    case TKind::One:
        return true;
    case TKind::Set: {
        const bool in = std::any_of(token.Ranges.begin(), token.Ranges.end(),
                                    [c](const auto& r) { return r.first <= c && c <= r.second; });
        return in != token.Negated;
    }
    case TKind::Star:
        break;
    }
    return false;
}

void TWildcard::Step(const std::vector<char>& from, char32_t c, std::vector<char>& to) const
{
    std::fill(to.begin(), to.end(), 0);
    for (std::size_t s = 0; s < FTokens.size(); ++s) {
        if (!from[s])
            continue;
        ++FSteps;
        if (FTokens[s].Kind == TKind::Star)
            to[s] = 1;
        else if (Accepts(FTokens[s], c))
            to[s + 1] = 1;
    }
}

void TWildcard::Close(std::vector<char>& states, bool start) const
{
    if (start)
        states[0] = 1;
    for (std::size_t s = 0; s < FTokens.size(); ++s)
        if (states[s] && FTokens[s].Kind == TKind::Star)
            states[s + 1] = 1;
}

bool TWildcard::Matches(std::u32string_view text) const
{
    return MatchesPart(text, false, false);
}

bool TWildcard::MatchesFolder(std::u32string_view name, bool anyFolder) const
{
    return MatchesPart(name, true, anyFolder);
}

bool TWildcard::MatchesPart(std::u32string_view text, bool folderEnds, bool anyFolder) const
{
    // Every position of the pattern that the text read so far can reach,
    // all of them at once: no backtracking, so no blow-up with many "*".
    std::vector<char> states(FTokens.size() + 1, 0);
    std::vector<char> next(states.size(), 0);
    Close(states, true);
    for (const char32_t c : text) {
        if (c == U'\\' && folderEnds && Final(states))
            return true;
        Step(states, c, next);
        Close(next, anyFolder && c == U'\\');
        states.swap(next);
        if (!anyFolder && std::find(states.begin(), states.end(), 1) == states.end())
            return false;
    }
    return Final(states);
}

bool WildcardMatch(std::string_view pattern, std::string_view text)
{
    return TWildcard(CodePoints(pattern)).Matches(CodePoints(text));
}

std::string LiteralPattern(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == '*' || c == '?' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::string NormalizeNameLine(std::string_view line)
{
    return Normalized(line);
}

// One side's lines (choosing or excluding), ready for a name: the texts
// looked up by hash at the name's folder boundaries, only for the lengths
// some text has; the patterns tried only when their literal start is there.
struct TNameChoice::TIndex {
    struct TPattern {
        std::size_t Line;
        std::string Prefix;  // what any name it matches begins with (chosen lines)
        TWildcard Compiled;
    };
    struct TSide {
        std::deque<std::string> Kept;  // the texts that Texts' keys view
        std::unordered_map<std::string_view, std::vector<std::size_t>> Texts;
        // A bit per hash of the texts, small enough to stay in the cache:
        // most names of an archive are no text, and this says so without
        // a look into the table.
        std::vector<std::uint64_t> Seen = std::vector<std::uint64_t>(kSeenBits / 64, 0);
        static constexpr std::size_t kSeenBits = std::size_t(1) << 20;

        bool MaySee(std::string_view text) const
        {
            const std::size_t bit = std::hash<std::string_view>{}(text) % kSeenBits;
            return (Seen[bit / 64] >> (bit % 64)) & 1;
        }
        const std::vector<std::size_t>* Find(std::string_view text) const
        {
            if (!MaySee(text))
                return nullptr;
            const auto found = Texts.find(text);
            return found == Texts.end() ? nullptr : &found->second;
        }
        std::vector<std::size_t> Lengths;  // of the texts, each once, ascending
        std::vector<TPattern> Patterns;
        std::vector<std::size_t> All;  // "." or "/"

        void Add(std::size_t line, const std::string& text)
        {
            if (text.empty()) {
                All.push_back(line);
                return;
            }
            // A line with wildcards also chooses the name it spells.
            auto found = Texts.find(text);
            if (found == Texts.end())
                found = Texts.emplace(Kept.emplace_back(text), std::vector<std::size_t>{}).first;
            found->second.push_back(line);
            const std::size_t bit = std::hash<std::string_view>{}(text) % kSeenBits;
            Seen[bit / 64] |= std::uint64_t(1) << (bit % 64);
            const auto at = std::lower_bound(Lengths.begin(), Lengths.end(), text.size());
            if (at == Lengths.end() || *at != text.size())
                Lengths.insert(at, text.size());
            if (HasWildcard(text))
                Patterns.push_back({line, text.substr(0, text.find_first_of("*?[")), TWildcard(CodePoints(text))});
        }
    };
    TSide Chosen;
    TSide Excluded;
};

TNameChoice::TNameChoice(const std::vector<std::string>& chosen, const std::vector<std::string>& excluded)
{
    auto index = std::make_shared<TIndex>();
    index->Chosen.Texts.reserve(chosen.size());
    for (const std::string& line : chosen) {
        if (line.empty())
            continue;
        index->Chosen.Add(FChosen.size(), Normalized(line));
        FChosen.push_back({line});
    }
    for (std::size_t i = 0; i < excluded.size(); ++i) {
        if (excluded[i].empty())
            continue;
        index->Excluded.Add(i, Normalized(excluded[i]));
        FExcludes = true;
    }
    FIndex = std::move(index);
}

void TNameChoice::ChooseEntries(std::vector<std::int32_t> places)
{
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    FPlaces = std::move(places);
    FPlaceFound.assign(FPlaces.size(), false);
}

bool TNameChoice::Take(std::string_view stored, std::int64_t place)
{
    // Most stored names are already in the compared form: no copy then.
    std::string normalized;
    const bool plain = InComparedForm(stored);
    if (!plain)
        normalized = Normalized(stored);
    const std::string_view name = plain ? stored : std::string_view(normalized);
    const TIndex& index = *FIndex;
    // A part of the name may end at its end or just before a separator.
    const auto endsThere = [&](std::size_t end) { return end == name.size() || name[end] == '\\'; };
    std::u32string points;  // the name by code point, for the patterns, once
    auto codePoints = [&]() -> std::u32string_view {
        if (points.empty() && !name.empty())
            points = CodePoints(name);
        return points;
    };

    // Excluding lines are unanchored: they may start at any folder of the name.
    const TIndex::TSide& out = index.Excluded;
    if (!out.All.empty())
        return false;
    if (!out.Lengths.empty()) {
        for (std::size_t begin = 0; begin <= name.size();) {
            for (const std::size_t length : out.Lengths) {
                if (begin + length > name.size())
                    break;
                if (endsThere(begin + length) && out.Find(name.substr(begin, length)))
                    return false;
            }
            const std::size_t next = name.find('\\', begin);
            if (next == std::string_view::npos)
                break;
            begin = next + 1;
        }
    }
    for (const TIndex::TPattern& pattern : out.Patterns) {
        if (pattern.Compiled.MatchesFolder(codePoints(), true))
            return false;
    }

    if (FChosen.empty() && FPlaces.empty())
        return true;
    bool taken = false;
    const auto at = std::lower_bound(FPlaces.begin(), FPlaces.end(), place);
    if (place >= 0 && at != FPlaces.end() && *at == place) {
        FPlaceFound[static_cast<std::size_t>(at - FPlaces.begin())] = true;
        taken = true;
    }
    const TIndex::TSide& in = index.Chosen;
    for (const std::size_t line : in.All)
        FChosen[line].Found = taken = true;
    // The name itself, or a folder above it.
    for (const std::size_t length : in.Lengths) {
        if (length > name.size())
            break;
        if (!endsThere(length))
            continue;
        if (const std::vector<std::size_t>* lines = in.Find(name.substr(0, length)))
            for (const std::size_t line : *lines)
                FChosen[line].Found = taken = true;
    }
    for (const TIndex::TPattern& pattern : in.Patterns) {
        TLine& line = FChosen[pattern.Line];
        // Once the name is taken, a line already found has nothing to learn.
        if ((taken && line.Found) || !name.starts_with(pattern.Prefix))
            continue;
        if (pattern.Compiled.MatchesFolder(codePoints(), false))
            line.Found = taken = true;
    }
    return taken;
}

std::vector<std::string> TNameChoice::NotFound() const
{
    std::vector<std::string> lines;
    for (const TLine& line : FChosen)
        if (!line.Found)
            lines.push_back(line.Given);
    for (std::size_t i = 0; i < FPlaces.size(); ++i)
        if (!FPlaceFound[i])
            lines.push_back(std::string("#").append(std::to_string(FPlaces[i])));
    return lines;
}

}  // namespace zabalko
