#include "sdk/core/jsonrecord/mask_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>

#include "base/strings.h"
#include "sdk/core/jsonrecord/reader.h"
#include "sdk/core/jsonrecord/time.h"
#include "sdk/core/jsonrecord/user_info.h"

namespace sdk::core::jsonrecord::internal {
namespace {

constexpr std::string_view kTokenNames[] = {"access_token", "refresh_token", "id_token", "assertion",
                                            "client_assertion"};

// A member, an element or a form field named so, or whose name ends in one
// of them as a word of its own ("DB_PASSWORD", "x-api-key", "clientSecret"),
// is secret in every reply: a service may send what no record declares. In
// a name '-' reads as '_'.
constexpr std::string_view kSecretWords[] = {"password", "passwd", "pwd", "secret", "token",
                                             "api_key", "apikey", "private_key", "credential", "credentials"};

// A character as KeyMatches compares it: ASCII in lower case, the long s and
// the Kelvin sign as the letters they fold to; any other as a byte no name has.
constexpr unsigned char Folded(int rune) {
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

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where `word` begins if `key` ends in it, characters compared as KeyMatches
// compares them, '-' read as '_', and a camelCase join standing for a '_'
// of the word ("privateKey" ends in "private_key"); else none.
size_t WordEnding(std::string_view key, std::string_view word) {
  size_t at = key.size();
  for (size_t k = word.size(); k > 0; --k) {
    if (at == 0) {
      return kNone;
    }
    if (word[k - 1] == '_' && at < key.size() && key[at] >= 'A' && key[at] <= 'Z' &&
        ((key[at - 1] >= 'a' && key[at - 1] <= 'z') || IsDigit(key[at - 1]))) {
      continue;
    }
    size_t begin = at - 1, len = 1;
    auto c = static_cast<unsigned char>(key[begin]);
    if (c >= 0x80) {
      while (begin > 0 && IsContinuation(key[begin]) && at - begin < 4) {
        --begin;
      }
      c = Folded(Rune(key, begin, len));
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    if (begin + len != at || (c == '-' ? '_' : c) != static_cast<unsigned char>(word[k - 1])) {
      return kNone;
    }
    at = begin;
  }
  return at;
}

// For each last byte of a key, folded, the secret words that end in it (bit
// i: kSecretWords[i]); every word after a byte beyond ASCII, which ends a
// character that may fold onto a letter. Every key and every string of a
// body is asked: its last byte tells most apart at once.
constexpr auto kWordsEndingIn = [] {
  static_assert(std::size(kSecretWords) <= 16);
  std::array<uint16_t, 256> words{};
  words[Folded(0x80)] = (1u << std::size(kSecretWords)) - 1;
  for (size_t i = 0; i < std::size(kSecretWords); ++i) {
    words[static_cast<unsigned char>(kSecretWords[i].back())] |= static_cast<uint16_t>(1u << i);
  }
  return words;
}();

// Whether a key is one of kSecretWords, or ends in one after '_' or '-' or
// as a camelCase word: an upper-case letter after a lower-case letter or a
// digit ("userPwd"; not "token_type", "passwordPolicy", "nopassword").
bool EndsInSecretWord(std::string_view key) {
  if (key.empty()) {
    return false;
  }
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (uint32_t words = kWordsEndingIn[Folded(static_cast<unsigned char>(key.back()))]; words != 0;
       words &= words - 1) {
    const size_t at = WordEnding(key, kSecretWords[std::countr_zero(words)]);
    if (at == 0 || (at != kNone && (key[at - 1] == '_' || key[at - 1] == '-' ||
                                    (upper(key[at]) && (lower(key[at - 1]) || IsDigit(key[at - 1])))))) {
      return true;
    }
  }
  return false;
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
  size_t name = kNone;  // where the name begins
};

// Where the value of the name at text[begin, end) starts: a field's after
// '=' with no blank before it, or after the ':' of a member of an echoed
// JSON document (blanks around); an element's after its '>'; else prose's,
// past the name's closing quotes and what joins it to the name.
ValueStart ValueAt(std::string_view text, size_t begin, size_t end) {
  if (begin > 0 && text[begin - 1] == '<' && end < text.size() && text[end] == '>') {
    return {end + 1, true, false, begin};
  }
  if (end < text.size() && text[end] == '=') {
    return {SkipBlanks(text, end + 1), false, false, begin};
  }
  size_t i = end;
  while (i < text.size() && text[i] == '\\') {
    ++i;
  }
  if (i < text.size() && text[i] == '"') {
    const size_t colon = SkipBlanks(text, i + 1);
    if (colon < text.size() && text[colon] == ':') {
      return {SkipBlanks(text, colon + 1), false, false, begin};
    }
  }
  while (i < text.size() && (IsQuote(text[i]) || text[i] == '\\')) {
    ++i;
  }
  const size_t at = PastJoin(text, i);
  return {at > i ? at : kNone, false, true, begin};
}

// The value given to the name of `chars` characters that ends at
// text[end], a whole word: by ValueAt. None when no name ends there.
ValueStart NameValueAt(std::string_view text, size_t end, uint32_t chars) {
  if (chars == 0) {
    return {};
  }
  // The characters of a name are valid UTF-8: back over them.
  size_t begin = end;
  for (uint32_t k = 0; k < chars; ++k) {
    do {
      --begin;
    } while (begin > 0 && IsContinuation(text[begin]));
  }
  if ((begin > 0 && IsWordByte(text[begin - 1])) || (end < text.size() && IsWordByte(text[end]))) {
    return {};
  }
  return ValueAt(text, begin, end);
}

bool IsKeyByte(char c) { return IsWordByte(c) || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80; }

// The value of a field, an echoed member or an element whose key ends at
// text[end] in one of kSecretWords ("DB_PASSWORD=", "\"clientSecret\":",
// "<x-api-key>"); prose gives such a key nothing. Each key is read back
// once, from the one place where it ends.
ValueStart SecretFieldAt(std::string_view text, size_t end) {
  const char c = end < text.size() ? text[end] : 0;
  if (c != '=' && c != '"' && c != '\\' && c != '>') {
    return {};
  }
  size_t begin = end;
  while (begin > 0 && IsKeyByte(text[begin - 1])) {
    --begin;
  }
  if (!EndsInSecretWord(text.substr(begin, end - begin))) {
    return {};
  }
  const ValueStart at = ValueAt(text, begin, end);
  return at.prose ? ValueStart{} : at;
}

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

bool IsPathCharacter(char c) {
  return IsLetter(c) || IsDigit(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '%';
}

// Whether a word is a path: two segments or more of path characters, a
// query perhaps after them ("/v1/projects/p1?limit=abc"). One segment, or
// one with another symbol, may be a password ("/x9Kq2mZ", "/aB3+kLm9QzX=").
bool IsPath(std::string_view word) {
  const std::string_view path = word.substr(0, word.find('?'));
  size_t segments = 0;
  for (size_t i = 0; i < path.size(); ++segments) {
    if (path[i] != '/') {
      return false;
    }
    const size_t begin = ++i;
    while (i < path.size() && IsPathCharacter(path[i])) {
      ++i;
    }
    if (i == begin) {
      return false;
    }
  }
  return segments >= 2;
}

// Whether a word is a host and a port of 1 to 5 digits, the host
// "localhost", an IPv4 address or a dotted name whose last label is letters
// only ("localhost:5432", "10.0.0.7:5432", "db.internal:5432"); not
// "db7:54321", "Summer:2024" or "9f8e-7d6c.5b4a:1", which may be passwords.
bool IsHostAndPort(std::string_view word) {
  const size_t colon = word.rfind(':');
  if (colon == kNone) {
    return false;
  }
  const std::string_view host = word.substr(0, colon), port = word.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigit)) {
    return false;
  }
  if (base::EqualFold(host, "localhost")) {
    return true;
  }
  size_t labels = 0;
  bool address = true, letters = false;  // every label so far 1 to 3 digits; the last one letters only
  for (size_t i = 0; i <= host.size(); ++labels) {
    const size_t end = std::min(host.find('.', i), host.size());
    const std::string_view label = host.substr(i, end - i);
    if (label.empty() ||
        !std::all_of(label.begin(), label.end(), [](char c) { return IsLetter(c) || IsDigit(c) || c == '-'; })) {
      return false;
    }
    address = address && label.size() <= 3 && std::all_of(label.begin(), label.end(), IsDigit);
    letters = std::all_of(label.begin(), label.end(), IsLetter);
    i = end + 1;
  }
  return labels >= 2 && (letters || (address && labels == 4));
}

// Whether a word names a place that is no URL: a path or a host and port.
bool IsPlace(std::string_view word) { return IsPath(word) || IsHostAndPort(word); }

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

// Whether a word is a date with a time as RFC 3339 writes it
// ("2024-05-01T10:00:00Z"); not "2024-11-30T10:00", which may be a password.
bool IsDateTime(std::string_view word) {
  // Only a word of a time's length is parsed: a refusal quotes the text.
  return word.size() >= 20 && word.size() <= 40 && IsDigit(word[0]) && Time::Parse(word).ok();
}

// Whether a word of prose looks like a secret, not like a word: six
// characters or more, and one of them a digit or a symbol ("S3CR3Tpw",
// "Xk9#mP2$", "123456"). Letters (any character beyond ASCII counts as one)
// joined by a '-', '_' or '\'' here and there are a word ("non-compliant",
// "PASSWORD_TOO_SHORT", "PasswordTooShort", "ungültiges"), as joined digits
// are a number and a date with a time a date; four or more joined words
// with a lower-case letter are a passphrase ("correct-horse-battery-staple"),
// in capitals an error code.
bool LooksLikeSecret(std::string_view word) {
  if (IsJoinedDigits(word) || IsDateTime(word)) {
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
  return EndsInSecretWord(key) || std::any_of(std::begin(kTokenNames), std::end(kTokenNames), matches) ||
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
  return (s > 0 && search_.Hide(s) == chars) || EndsInSecretWord(key);
}

Names::Value Names::Next(std::string_view text, size_t from, size_t quiet) const {
  int32_t s = 0;
  for (size_t i = from, len = 1; i < text.size();) {
    s = search_.Next(s, Folded(Rune(text, i, len)));
    i += len;
    ValueStart at = NameValueAt(text, i, search_.Hide(s));
    // Inside a place prose gave a name, its words are the place's, not prose.
    if (at.at == kNone || (at.prose && at.name < quiet)) {
      at = SecretFieldAt(text, i);
    }
    if (at.at == kNone) {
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
