#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Go's strconv.Quote (the %q verb): double quotes, backslash escapes,
// non-printable runes as \x, \u or \U, invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view s);

// Whether s is valid UTF-8.
bool IsValidUTF8(std::string_view s);
// Each invalid byte replaced by U+FFFD, as Go's JSON encoder does.
std::string RepairUTF8(std::string_view s);

// Go's strings.TrimSpace (ASCII and Unicode white space).
std::string_view TrimSpace(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ToLowerASCII(std::string_view s);
// Go's strings.EqualFold for the ASCII range; other bytes compare exactly.
bool EqualFold(std::string_view a, std::string_view b);

// Decodes one UTF-8 rune at s[i]; sets len to the bytes used (1 for an invalid byte)
// and returns -1 for an invalid byte.
int DecodeRune(std::string_view s, size_t i, size_t& len);
void AppendRune(std::string& out, int rune);

// The value of one hexadecimal digit (either case), or -1.
int HexValue(char c);

// The JSON library's message (exception what()) without its
// "[json.exception...] " tag and without anything it quotes of the text: the
// "last read" token, an overflowing number, a control character's name. The
// text may be a reply cut inside a password.
std::string JSONErrorText(std::string message);

}  // namespace base
