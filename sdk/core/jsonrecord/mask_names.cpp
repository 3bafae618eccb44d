#include "sdk/core/jsonrecord/mask_names.h"

#include <algorithm>
#include <iterator>
#include <optional>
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

constexpr std::string_view kQuotes = "\"'";

bool IsQuote(char c) { return kQuotes.find(c) != kNone; }

// The value quoted at text[at] by one of `quotes`, perhaps escaped
// ("\\\""): up to its closing quote (escaped as its opening one is) or the
// end of the line; none when no quote opens there.
std::optional<std::pair<size_t, size_t>> Quoted(std::string_view text, size_t at, std::string_view quotes) {
  size_t i = at;
  const bool escaped = i + 1 < text.size() && text[i] == '\\' && quotes.find(text[i + 1]) != kNone;
  i += escaped ? 1 : 0;
  if (i >= text.size() || quotes.find(text[i]) == kNone) {
    return std::nullopt;
  }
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
  return std::pair{begin, std::min(i, text.size())};
}

// The value that starts at text[at]: a quoted one (not an element's), or
// one up to a quote, a blank, '&', ';' or the end of the line (an
// element's also up to '<').
std::pair<size_t, size_t> ValueSpan(std::string_view text, size_t at, bool element) {
  if (auto quoted = element ? std::nullopt : Quoted(text, at, kQuotes)) {
    return *quoted;
  }
  size_t i = at;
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

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a word is a URL: "//" after a scheme of any kind, a letter then
// letters, digits, '+', '-' or '.', each part ending with ':'
// ("https://h/cb", "jdbc:postgresql://db/app"), or after nothing
// ("//h/cb"); not "ab//Xk9#", which may be a password.
bool IsURL(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && IsLetter(word[i])) {
    while (i < word.size() && (IsLetter(word[i]) || IsDigit(word[i]) || word[i] == '+' || word[i] == '-' ||
                               word[i] == '.')) {
      ++i;
    }
    if (i == word.size() || word[i] != ':') {
      return false;
    }
    ++i;
  }
  return word.substr(i).starts_with("//");
}

// Whether a word names a place that is no URL: a path ("/v1/projects/p1")
// or a host and port ("localhost:5432", "db.internal:5432").
bool IsPlace(std::string_view word) {
  if (word.starts_with('/')) {
    return true;
  }
  const size_t colon = word.rfind(':');
  const size_t port = word.size() - colon - 1;
  if (colon == kNone || colon == 0 || port < 1 || port > 5) {
    return false;
  }
  return std::all_of(word.begin(), word.begin() + colon,
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '.'; }) &&
         std::all_of(word.begin() + colon + 1, word.end(), IsDigit);
}

// Whether a word is digits joined by a '-', '.', ':' or '/' here and there: a
// number, a range, a date, a version, a time ("12-128", "2024-05-01",
// "8.0.32", "12:30:05").
bool IsJoinedDigits(std::string_view word) {
  size_t parts = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    const size_t begin = i;
    while (i < word.size() && IsDigit(word[i])) {
      ++i;
    }
    if (i == begin || (i < word.size() && std::string_view("-.:/").find(word[i]) == kNone) || i + 1 == word.size()) {
      return false;
    }
    ++parts;
  }
  return parts > 1;
}

// Whether a word of prose looks like a secret, not like a word: six
// characters or more, and one of them a digit or a symbol ("S3CR3Tpw",
// "Xk9#mP2$", "123456"). Letters (any character beyond ASCII counts as one)
// joined by a '-', '_' or '\'' here and there are a word ("non-compliant",
// "PASSWORD_TOO_SHORT", "PasswordTooShort", "ungültiges"), as joined digits
// are a number; four or more joined words with a lower-case letter are a
// passphrase ("correct-horse-battery-staple"), in capitals an error code.
bool LooksLikeSecret(std::string_view word) {
  if (IsJoinedDigits(word)) {
    return false;
  }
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
// where the search goes on. The word runs to the next blank; brackets and
// quote marks around it and the punctuation that ends a sentence are not
// part of it. A quoted word is the value whatever it is; a URL gives only
// its user info, by the one rule of FindUserInfo; a path or a host and port
// nothing; another word itself when it looks like a secret.
struct Prose {
  size_t begin = kNone, end = kNone;
  size_t next;
  size_t word_end;     // where the word ends, its closing marks included
  bool place = false;  // a URL, a path, a host and port: no name inside it is prose's
};

Prose ProseValue(std::string_view text, size_t at) {
  constexpr std::string_view kOpening = "([{<`";
  constexpr std::string_view kClosing = ".,;:!?)]}>`'\"";
  // Backticks quote a value right after the name ("password: `k3y`"), but
  // mark a word after a bracket ("(`string`)").
  size_t i = at;
  auto quoted = Quoted(text, i, "\"'`");
  while (!quoted && i < text.size() && kOpening.find(text[i]) != kNone) {
    quoted = Quoted(text, ++i, kQuotes);
  }
  if (quoted) {
    return {quoted->first, quoted->second, quoted->second, quoted->second};
  }
  size_t end = i;
  while (end < text.size() && !IsSpace(text[end])) {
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
  if (IsPlace(word)) {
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
    // Inside a place prose gave a name, its words are the place's, not prose.
    if (at.at == kNone || (at.prose && begin < quiet)) {
      continue;
    }
    size_t value_begin, value_end, next;
    if (at.prose) {
      const Prose prose = ProseValue(text, at.at);
      value_begin = prose.begin;
      value_end = prose.end;
      next = prose.next;
      quiet = prose.place ? prose.word_end : quiet;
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
