// Wildcard patterns over stored names, by code point, and the choice of
// entries that FilesToExtract and FilesToExclude make.
#include "zabalko/name_patterns.h"

#include <cstdint>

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

// At pattern[p] == '[': does the set match `c`? `end` receives the index
// just past its "]"; no "]" leaves `end` at p (an ordinary "[").
bool SetMatches(std::u32string_view pattern, std::size_t p, char32_t c, std::size_t& end)
{
    std::size_t i = p + 1;
    const bool negated = i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^');
    if (negated)
        ++i;
    bool matched = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != U']')) {
        first = false;
        char32_t low = pattern[i];
        char32_t high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            high = pattern[i + 2];
            i += 3;
        } else {
            ++i;
        }
        if (low <= c && c <= high)
            matched = true;
    }
    if (i >= pattern.size()) {
        end = p;
        return c == U'[';
    }
    end = i + 1;
    return matched != negated;
}

bool Match(std::u32string_view pattern, std::u32string_view text)
{
    // The classic walk: on a mismatch, go back to the last "*" and let it
    // take one character more.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starP = std::u32string_view::npos;
    std::size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char32_t pc = pattern[p];
            if (pc == U'*') {
                starP = p++;
                starT = t;
                continue;
            }
            if (pc == U'?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == U'[') {
                std::size_t end = p;
                if (SetMatches(pattern, p, text[t], end)) {
                    p = end == p ? p + 1 : end;
                    ++t;
                    continue;
                }
            } else if (pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (starP == std::u32string_view::npos)
            return false;
        p = starP + 1;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

bool HasWildcard(std::string_view line)
{
    return line.find_first_of("*?[") != std::string_view::npos;
}

std::string Separated(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view text)
{
    return Match(CodePoints(pattern), CodePoints(text));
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
    std::string out = Separated(line);
    for (;;) {
        if (out.starts_with(".\\"))
            out.erase(0, 2);
        else if (out.starts_with("\\"))
            out.erase(0, 1);
        else
            break;
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    if (out == ".")
        out.clear();
    return out;
}

TNameChoice::TNameChoice(const std::vector<std::string>& chosen, const std::vector<std::string>& excluded)
{
    auto lines = [](const std::vector<std::string>& given, std::vector<TLine>& into) {
        for (const std::string& line : given) {
            if (line.empty())
                continue;
            TLine l;
            l.Given = line;
            const std::string pattern = NormalizeNameLine(line);
            l.All = pattern.empty();
            l.Literal = !HasWildcard(pattern);
            l.Pattern = CodePoints(pattern);
            into.push_back(std::move(l));
        }
    };
    lines(chosen, FChosen);
    lines(excluded, FExcluded);
}

bool TNameChoice::Chooses(const TLine& line, std::u32string_view name)
{
    if (line.All)
        return true;
    // The name itself, then each folder above it.
    for (std::u32string_view part = name;;) {
        if (part == line.Pattern || (!line.Literal && Match(line.Pattern, part)))
            return true;
        const std::size_t cut = part.rfind(U'\\');
        if (cut == std::u32string_view::npos)
            return false;
        part = part.substr(0, cut);
    }
}

bool TNameChoice::Take(std::string_view stored)
{
    const std::u32string name = CodePoints(Separated(stored));
    for (const TLine& line : FExcluded) {
        // Unanchored: the line may start at any folder of the name.
        for (std::size_t begin = 0; begin < name.size();) {
            if (Chooses(line, std::u32string_view(name).substr(begin)))
                return false;
            const std::size_t next = name.find(U'\\', begin);
            if (next == std::u32string::npos)
                break;
            begin = next + 1;
        }
    }
    if (FChosen.empty())
        return true;
    bool taken = false;
    for (TLine& line : FChosen) {
        if (Chooses(line, name)) {
            line.Found = true;
            taken = true;
        }
    }
    return taken;
}

std::vector<std::string> TNameChoice::NotFound() const
{
    std::vector<std::string> lines;
    for (const TLine& line : FChosen)
        if (!line.Found)
            lines.push_back(line.Given);
    return lines;
}

}  // namespace zabalko
