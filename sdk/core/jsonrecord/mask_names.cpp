#include "sdk/core/jsonrecord/mask_names.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>

#include "base/strings.h"
#include "sdk/core/jsonrecord/reader.h"
#include "sdk/core/jsonrecord/user_info.h"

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

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The value that starts at text[at]: a quoted one up to its closing quote
// (escaped as its opening one is), another up to a quote, a blank, '&', ';'
// or the end of the line (an element's also up to '<').
std::pair<size_t, size_t> ValueSpan(std::string_view text, size_t at, bool element) {
  size_t i = at;
  const bool escaped = i + 1 < text.size() && text[i] == '\\' && IsQuote(text[i + 1]);
  i += escaped ? 1 : 0;
  if (!element && i < text.size() && IsQuote(text[i])) {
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
    if (IsQuote(c) || IsBlank(c) || c == '&' || c == ';' || c == '\n' || c == '\r' ||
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

// What may stand between a name and the value prose gives it, besides the
// words of PastJoin: a newline or a tab is a blank there.
bool IsJoin(char c) { return IsBlank(c) || c == '\n' || c == '\r' || c == ':' || c == '=' || c == ','; }

// Past `word` if the text has it at `i` (in any case) and a join or the end
// of the text follows; else `i`.
size_t PastWord(std::string_view text, size_t i, std::string_view word) {
  const size_t end = i + word.size();
  if (end <= text.size() && (end == text.size() || IsJoin(text[end])) &&
      base::EqualFold(text.substr(i, word.size()), word)) {
    return end;
  }
  return i;
}

// Past what joins a name to the word prose gives it: joins and the words
// below, as many as stand there ("is set to:", "has been reset to").
size_t PastJoin(std::string_view text, size_t i) {
  for (;;) {
    while (i < text.size() && IsJoin(text[i])) {
      ++i;
    }
    static constexpr std::string_view kWords[] = {"is", "was", "now", "set", "to", "has", "been", "reset", "changed"};
    size_t next = i;
    for (std::string_view word : kWords) {
      next = next == i ? PastWord(text, i, word) : next;
    }
    if (next == i) {
      return i;
    }
    i = next;
  }
}

struct ValueStart {
  size_t at = kNone;  // none: the name is given no value
  bool element = false;
  bool prose = false;
};

// Where the value of the name at text[begin, end) starts: a field's after
// '=' with no blank before it, or after the ':' of a member of an echoed
// JSON document (blanks around); an element's after its '>'; else prose's,
// past the name's closing quotes and what joins it to the name.
ValueStart ValueAt(std::string_view text, size_t begin, size_t end) {
  if (begin > 0 && text[begin - 1] == '<' && end < text.size() && text[end] == '>') {
    return {end + 1, true, false};
  }
  if (end < text.size() && text[end] == '=') {
    return {SkipBlanks(text, end + 1)};
  }
  size_t i = end;
  while (i < text.size() && text[i] == '\\') {
    ++i;
  }
  if (i < text.size() && text[i] == '"') {
    const size_t colon = SkipBlanks(text, i + 1);
    if (colon < text.size() && text[colon] == ':') {
      return {SkipBlanks(text, colon + 1)};
    }
  }
  while (i < text.size() && (IsQuote(text[i]) || text[i] == '\\')) {
    ++i;
  }
  const size_t at = PastJoin(text, i);
  return {at > i ? at : kNone, false, true};
}

// Whether a word is a URL: ASCII letters, then "://" ("https://h/cb"; not
// "ab//Xk9#", which may be a password).
bool IsURL(std::string_view word) {
  size_t letters = 0;
  while (letters < word.size() && ((word[letters] >= 'a' && word[letters] <= 'z') ||
                                   (word[letters] >= 'A' && word[letters] <= 'Z'))) {
    ++letters;
  }
  return letters > 0 && word.substr(letters).starts_with("://");
}

// Whether a word of prose looks like a secret, not like a word: six
// characters or more, and one of them a digit or a symbol ("S3CR3Tpw",
// "Xk9#mP2$"). Letters (any character beyond ASCII counts as one) joined by
// a '-', '_' or '\'' here and there are a word ("non-compliant",
// "PASSWORD_TOO_SHORT", "PasswordTooShort", "ungültiges"); four or more
// joined words with a lower-case letter are a passphrase
// ("correct-horse-battery-staple"), in capitals an error code.
bool LooksLikeSecret(std::string_view word) {
  bool symbol = false, lower = false, after_joiner = true;
  size_t chars = 0, parts = 1;
  for (size_t i = 0, len = 1; i < word.size(); i += len, ++chars) {
    const int rune = Rune(word, i, len);
    if (rune == '-' || rune == '_' || rune == '\'') {
      // Leading, trailing or doubled, a joiner is a symbol.
      symbol = symbol || after_joiner;
      parts += after_joiner ? 0 : 1;
      after_joiner = true;
      continue;
    }
    after_joiner = false;
    if (rune >= 'a' && rune <= 'z') {
      lower = true;
    } else if (rune < 0x80 && !(rune >= 'A' && rune <= 'Z')) {
      symbol = true;
    }
  }
  symbol = symbol || (after_joiner && chars > 0);
  return chars >= 6 && (symbol || (parts >= 4 && lower));
}

// The value prose gives a name when its next word starts at text[at], and
// where the search goes on. Brackets and quote marks around the word and the
// punctuation that ends a sentence are not part of it; a quoted word is the
// value whatever it is; a URL gives only its user info, by the one rule of
// FindUserInfo; another word when it looks like a secret.
struct Prose {
  size_t begin = kNone, end = kNone;
  size_t next;
  size_t word_end;  // where the word ends, its closing marks included
  bool url = false;
};

Prose ProseValue(std::string_view text, size_t at) {
  constexpr std::string_view kOpening = "([{<`";
  constexpr std::string_view kClosing = ".,;:!?)]}>`'\"";
  size_t i = at;
  while (i < text.size() && kOpening.find(text[i]) != kNone) {
    ++i;
  }
  if (auto [begin, end] = ValueSpan(text, i, false); begin > i) {
    return {begin, end, end, end};  // quoted
  }
  size_t end = i;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != '\n' && text[end] != '\r' && text[end] != '&' &&
         text[end] != ';' && text[end] != '"') {
    ++end;
  }
  size_t word_end = end;
  while (word_end > i && kClosing.find(text[word_end - 1]) != kNone) {
    --word_end;
  }
  const std::string_view word = text.substr(i, word_end - i);
  if (IsURL(word)) {
    const UserInfo info = FindUserInfo(word);
    if (info.end > info.begin) {
      return {i + info.begin, i + info.end, i + info.end, end, true};
    }
    return {kNone, kNone, at, end, true};
  }
  if (LooksLikeSecret(word)) {
    return {i, word_end, end, end};
  }
  // A plain word may be a name itself.
  return {kNone, kNone, at, end};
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

Names::Value Names::Next(std::string_view text, size_t from, size_t quiet) const {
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
    const ValueStart at = ValueAt(text, begin, i);
    // Inside a URL prose gave a name, its words are the URL's, not prose.
    if (at.at == kNone || (at.prose && begin < quiet)) {
      continue;
    }
    size_t value_begin, value_end, next;
    if (at.prose) {
      const Prose prose = ProseValue(text, at.at);
      value_begin = prose.begin;
      value_end = prose.end;
      next = prose.next;
      quiet = prose.url ? prose.word_end : quiet;
    } else {
      std::tie(value_begin, value_end) = ValueSpan(text, at.at, at.element);
      next = value_end;
    }
    if (value_begin == kNone) {
      // A plain word gives nothing, and may be a name itself.
      i = next;
      s = 0;
      continue;
    }
    // Nothing inside the value starts another.
    i = std::max(i, next);
    s = 0;
    if (value_end > value_begin) {
      return {value_begin, value_end, i, quiet, at.prose};
    }
  }
  return {kNone, kNone, text.size(), quiet, false};
}

}  // namespace sdk::core::jsonrecord::internal
