#include "sdk/core/jsonrecord/mask_names.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/strings.h"
#include "sdk/core/jsonrecord/reader.h"

namespace sdk::core::jsonrecord::internal {
namespace {

constexpr std::string_view kTokenNames[] = {"access_token", "refresh_token", "id_token", "assertion",
                                            "client_assertion"};

// A character as KeyMatches compares it: ASCII in lower case, the long s and
// the Kelvin sign as the letters they fold to; any other as a byte no name has.
unsigned char Folded(int rune) {
  if (rune == 0x017F) {
    return 's';
  }
  if (rune == 0x212A) {
    return 'k';
  }
  if (rune >= 'A' && rune <= 'Z') {
    return static_cast<unsigned char>(rune + ('a' - 'A'));
  }
  return rune >= 0 && rune < 0x80 ? static_cast<unsigned char>(rune) : 0xFF;
}

// The character at text[i], `len` bytes long.
int Rune(std::string_view text, size_t i, size_t& len) {
  const auto byte = static_cast<unsigned char>(text[i]);
  len = 1;
  return byte < 0x80 ? byte : base::DecodeRune(text, i, len);
}

// The value that starts at text[at]: a quoted one up to its closing quote
// (escaped as its opening one is), another up to a quote, a blank, '&', ';'
// or the end of the line (an element's also up to '<').
std::pair<size_t, size_t> ValueSpan(std::string_view text, size_t at, bool element) {
  size_t i = at;
  const bool escaped = i + 1 < text.size() && text[i] == '\\' && (text[i + 1] == '"' || text[i + 1] == '\'');
  i += escaped ? 1 : 0;
  if (!element && i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    const char quote = text[i++];
    const size_t begin = i;
    while (i < text.size() && text[i] != '\n' && text[i] != '\r' && (escaped || text[i] != quote)) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        if (escaped && text[i + 1] == quote) {
          break;
        }
        ++i;
      }
      ++i;
    }
    return {begin, std::min(i, text.size())};
  }
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'' || IsBlank(c) || c == '&' || c == ';' || c == '\n' || c == '\r' ||
        (element && c == '<')) {
      break;
    }
    ++i;
  }
  return {at, i};
}

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  return i;
}

// Past `word` and the blanks after it, if the text has it at `i` (in any
// case) and blanks follow; else `i`.
size_t PastWord(std::string_view text, size_t i, std::string_view word) {
  const size_t end = i + word.size();
  if (end < text.size() && base::EqualFold(text.substr(i, word.size()), word) && IsBlank(text[end])) {
    return SkipBlanks(text, end);
  }
  return i;
}

// Where the value of the name at text[begin, end) starts, or none: after
// ':' or '=' (blanks around), after the word "is" or "was" and perhaps
// "set to", or after the '>' of an element.
size_t ValueAt(std::string_view text, size_t begin, size_t end, bool& element) {
  element = begin > 0 && text[begin - 1] == '<' && end < text.size() && text[end] == '>';
  if (element) {
    return end + 1;
  }
  size_t i = end;
  while (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '\\')) {
    ++i;
  }
  const size_t quotes = i;
  i = SkipBlanks(text, i);
  if (i < text.size() && (text[i] == ':' || text[i] == '=')) {
    return SkipBlanks(text, i + 1);
  }
  if (i == quotes) {
    return kNone;
  }
  size_t at = PastWord(text, i, "is");
  at = at == i ? PastWord(text, i, "was") : at;
  if (at == i) {
    return kNone;
  }
  const size_t set = PastWord(text, at, "set");
  const size_t to = set != at ? PastWord(text, set, "to") : set;
  at = to != set ? to : at;
  return at < text.size() && text[at] != '\n' && text[at] != '\r' ? at : kNone;
}

}  // namespace

bool IsSecretName(std::string_view key, std::span<const std::string_view> records) {
  auto matches = [&](std::string_view n) { return KeyMatches(key, n); };
  return std::any_of(std::begin(kTokenNames), std::end(kTokenNames), matches) ||
         std::any_of(records.begin(), records.end(), matches);
}

Names::Names(std::span<const std::string_view> records) {
  for (std::string_view n : kTokenNames) {
    search_.Add(std::string(n), false);
  }
  for (std::string_view n : records) {
    search_.Add(base::ToLowerASCII(n), false);
  }
  search_.Build();
}

bool Names::Matches(std::string_view key) const {
  int32_t s = 0;
  uint32_t chars = 0;
  for (size_t i = 0, len = 1; i < key.size() && s >= 0; i += len, ++chars) {
    s = search_.Child(s, Folded(Rune(key, i, len)));
  }
  return s > 0 && search_.Hide(s) == chars;
}

Names::Value Names::Next(std::string_view text, size_t from) const {
  int32_t s = 0;
  for (size_t i = from, len = 1; i < text.size();) {
    s = search_.Next(s, Folded(Rune(text, i, len)));
    i += len;
    const uint32_t chars = search_.Hide(s);
    if (chars == 0) {
      continue;
    }
    // The characters of a name are valid UTF-8: back over them.
    size_t begin = i;
    for (uint32_t k = 0; k < chars; ++k) {
      do {
        --begin;
      } while (begin > 0 && IsContinuation(text[begin]));
    }
    if ((begin > 0 && IsWordByte(text[begin - 1])) || (i < text.size() && IsWordByte(text[i]))) {
      continue;
    }
    bool element = false;
    const size_t at = ValueAt(text, begin, i, element);
    if (at == kNone) {
      continue;
    }
    const auto [value_begin, value_end] = ValueSpan(text, at, element);
    // Nothing inside the value starts another.
    i = std::max(i, value_end);
    s = 0;
    if (value_end > value_begin) {
      return {value_begin, value_end, i};
    }
  }
  return {kNone, kNone, text.size()};
}

}  // namespace sdk::core::jsonrecord::internal
