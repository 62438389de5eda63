// A wildcard pattern compiled once and matched against stored names in time
// bounded by the name's length times the pattern's, however many "*" it has
// and however deep the name is.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 3
#error "format/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zabalko {

class TWildcard {
public:
    // `pattern` by code point, with the syntax WildcardMatch describes.
    // `asWritten` takes every character for itself: no "*", "?" or set.
    explicit TWildcard(std::u32string_view pattern, bool asWritten = false);

    // Does the pattern match the whole of `text`?
    bool Matches(std::u32string_view text) const;
    // Does it match the name or a folder above it (a part of `name` that
    // begins at its start and ends at its end or just before a "\")? With
    // `anyFolder`, the part may also begin just after any "\".
    bool MatchesFolder(std::u32string_view name, bool anyFolder) const;

    // The pattern positions visited by the matches so far: what a test
    // bounds to see that the cost stays linear.
    std::uint64_t Steps() const { return FSteps; }

private:
    enum class TKind : std::uint8_t { Char, One, Star, Set };
    struct TToken {
        TKind Kind;
        bool Negated = false;
        char32_t Char = 0;
        std::vector<std::pair<char32_t, char32_t>> Ranges;  // of a set
    };
    bool MatchesPart(std::u32string_view text, bool folderEnds, bool anyFolder) const;
    bool Accepts(const TToken& token, char32_t c) const;
    // The states after reading `c` from `from`; "*" states stay.
    void Step(const std::vector<char>& from, char32_t c, std::vector<char>& to) const;
    // Adds the start, and every state a run of "*" reaches without a character.
    void Close(std::vector<char>& states, bool start) const;
    bool Final(const std::vector<char>& states) const { return states[FTokens.size()] != 0; }

    std::vector<TToken> FTokens;
    mutable std::uint64_t FSteps = 0;
};

}  // namespace zabalko
