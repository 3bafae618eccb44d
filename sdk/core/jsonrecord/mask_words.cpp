#include "sdk/core/jsonrecord/mask_words.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

#include "base/strings.h"
#include "sdk/core/jsonrecord/mask_keys.h"
#include "sdk/core/jsonrecord/time.h"
#include "sdk/core/jsonrecord/user_info.h"

// What a word, and a text of words, looks like: a secret, a place, a name
// of a thing, or words.
namespace sdk::core::jsonrecord::internal {
namespace {

bool IsPathCharacter(char c) {
  return IsLetter(c) || IsDigit(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '%';
}

// The labels of a dotted name, each letters, digits and '-': how many, the
// last, and whether all are of 1 to 3 digits, as an IPv4 address's are.
struct Labels {
  size_t count = 0;
  std::string_view last;
  bool address = true;
};
std::optional<Labels> LabelsOf(std::string_view name) {
  Labels labels;
  for (size_t i = 0; i <= name.size(); ++labels.count) {
    const size_t end = std::min(name.find('.', i), name.size());
    const std::string_view label = name.substr(i, end - i);
    if (label.empty() ||
        !std::all_of(label.begin(), label.end(), [](char c) { return IsLetter(c) || IsDigit(c) || c == '-'; })) {
      return std::nullopt;
    }
    labels.address = labels.address && label.size() <= 3 && std::all_of(label.begin(), label.end(), IsDigit);
    labels.last = label;
    i = end + 1;
  }
  return labels;
}

bool IsLetters(std::string_view s) { return std::all_of(s.begin(), s.end(), IsLetter); }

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
  const std::optional<Labels> labels = LabelsOf(host);
  return labels && labels->count >= 2 && (IsLetters(labels->last) || (labels->address && labels->count == 4));
}

// Whether a word is an e-mail address: a local part of letters, digits and
// ".%+-_", an '@', and a dotted name whose last label is two letters or
// more ("sa@p1.iam.example").
bool IsEmailAddress(std::string_view word) {
  const size_t at = word.find('@');
  if (at == kNone || at == 0 || word.find('@', at + 1) != kNone) {
    return false;
  }
  const std::string_view local = word.substr(0, at);
  if (!std::all_of(local.begin(), local.end(),
                   [](char c) { return IsWordByte(c) || std::string_view(".%+-").find(c) != kNone; })) {
    return false;
  }
  const std::optional<Labels> labels = LabelsOf(word.substr(at + 1));
  return labels && labels->count >= 2 && labels->last.size() >= 2 && IsLetters(labels->last);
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

// Whether a word is a date with a time as RFC 3339 writes it
// ("2024-05-01T10:00:00Z"); not "2024-11-30T10:00", which may be a password.
bool IsDateTime(std::string_view word) {
  // Only a word of a time's length is parsed: a refusal quotes the text.
  return word.size() >= 20 && word.size() <= 40 && IsDigit(word[0]) && Time::Parse(word).ok();
}

// The names of encodings, formats and algorithms that run letters and
// digits together: what a value must be, not a value.
constexpr std::string_view kFormatNames[] = {
    "base16", "base32", "base58", "base64", "base64url", "sha224", "sha256", "sha384", "sha512", "sha3",
    "ed25519", "ed448", "x25519", "x448", "rsa1024", "rsa2048", "rsa3072", "rsa4096", "pkcs1", "pkcs7",
    "pkcs8", "pkcs12", "aes128", "aes192", "aes256", "utf16", "utf32", "x509", "secp256r1", "secp384r1",
    "secp521r1", "secp256k1", "prime256v1", "blake2b", "blake2s", "argon2", "argon2id", "argon2i",
    "scram256", "md5"};

// Whether a word names a thing: parts of letters alone or digits alone,
// joined by '-' or '.', letters first and digits among them ("sha-512",
// "aes-256-gcm", "utf-8"), an API version ("v2", "v3beta1", "v1.2"), or an
// encoding, a format or an algorithm ("base64", "sha256", "ed25519").
bool NamesAThing(std::string_view word) {
  // The names are looked through only for a word whose first letter and
  // length one of them has: most words are none.
  static constexpr auto kLengths = [] {
    std::array<uint32_t, 26> lengths{};
    for (const std::string_view name : kFormatNames) {
      lengths[name[0] - 'a'] |= uint32_t{1} << name.size();
    }
    return lengths;
  }();
  const char first = static_cast<char>(word.empty() ? 0 : word[0] | 0x20);
  if (first >= 'a' && first <= 'z' && word.size() < 32 && (kLengths[first - 'a'] >> word.size() & 1) != 0 &&
      std::any_of(std::begin(kFormatNames), std::end(kFormatNames),
                  [&](std::string_view name) { return base::EqualFold(word, name); })) {
    return true;
  }
  size_t i = 0;
  if (word.size() > 1 && (word[0] == 'v' || word[0] == 'V') && IsDigit(word[1])) {
    i = 1;
    while (i < word.size() && IsDigit(word[i])) {
      ++i;
    }
    const size_t letters = i;
    while (i < word.size() && word[i] >= 'a' && word[i] <= 'z') {
      ++i;
    }
    while (i > letters && i < word.size() && IsDigit(word[i])) {
      ++i;
    }
    if (i == word.size() || (word[i] == '.' && IsJoinedDigits(word.substr(1)))) {
      return true;
    }
  }
  bool digits = false;
  for (i = 0; i < word.size(); ++i) {
    const size_t begin = i;
    const bool letters = IsLetter(word[i]);
    while (i < word.size() && (letters ? IsLetter(word[i]) : IsDigit(word[i]))) {
      ++i;
    }
    if (i == begin || (begin == 0 && !letters) || (i < word.size() && word[i] != '-' && word[i] != '.') ||
        i + 1 == word.size()) {
      return false;
    }
    digits = digits || !letters;
  }
  return digits;
}

// Whether a word looks like a secret, not like a word: six
// characters or more, and one of them a digit or a symbol ("S3CR3Tpw",
// "Xk9#mP2$", "123456"). Letters (any character beyond ASCII counts as one)
// joined by a '-', '_' or '\'' here and there are a word ("non-compliant",
// "PASSWORD_TOO_SHORT", "PasswordTooShort", "ungültiges"), as joined digits
// are a number, a date with a time a date, and letters then digits the name
// of a thing; four or more joined words with a lower-case letter are a
// passphrase ("correct-horse-battery-staple"), in capitals an error code.
bool WordLooksLikeSecret(std::string_view word) {
  // Six characters are six bytes or more.
  if (word.size() < 6) {
    return false;
  }
  // What each character is, by a table: most words are ASCII. A digit
  // counts as a symbol does; a character beyond ASCII as a letter, and one
  // that does not decode as a symbol.
  constexpr uint8_t kLower = 1, kLetter = 2, kDigit = 4, kSymbol = 8, kJoiner = 16;
  static constexpr auto kClasses = [] {
    std::array<uint8_t, 128> classes{};
    for (int c = 0; c < 128; ++c) {
      classes[c] = c >= 'a' && c <= 'z'                 ? uint8_t{kLower | kLetter}
                   : c >= 'A' && c <= 'Z'               ? kLetter
                   : c >= '0' && c <= '9'               ? uint8_t{kDigit | kSymbol}
                   : c == '-' || c == '_' || c == '\'' ? kJoiner
                                                        : kSymbol;
    }
    return classes;
  }();
  uint8_t seen = 0;
  bool after_joiner = true;
  size_t chars = 0, parts = 1;
  for (size_t i = 0, len = 1; i < word.size(); i += len, ++chars) {
    const auto byte = static_cast<unsigned char>(word[i]);
    len = 1;
    const uint8_t c = byte < 0x80 ? kClasses[byte] : Rune(word, i, len) >= 0x80 ? kLetter : kSymbol;
    if ((c & kJoiner) != 0) {
      // Leading, trailing or doubled, a joiner is a symbol.
      seen |= after_joiner ? kSymbol : uint8_t{0};
      parts += after_joiner ? 0 : 1;
      after_joiner = true;
      continue;
    }
    after_joiner = false;
    seen |= c;
  }
  const bool lower = (seen & kLower) != 0, letter = (seen & kLetter) != 0, digit = (seen & kDigit) != 0;
  const bool symbol = (seen & kSymbol) != 0 || (after_joiner && chars > 0);
  // Symbols alone are a list of them ("!@#$%^&*"), what a value must hold.
  if (chars < 6 || !(letter || digit) || !(symbol || (parts >= 4 && lower))) {
    return false;
  }
  // What it may be instead, each asked only where its characters allow:
  // joined digits have no letter, a date with a time has twenty characters,
  // a thing's name starts with a letter.
  return !(!letter && IsJoinedDigits(word)) && !(digit && IsDateTime(word)) && !(letter && NamesAThing(word));
}

}  // namespace

// Whether a word is a path: two segments or more of path characters, or
// any under the home folder ("~/.config/app"), a query perhaps after them
// ("/v1/projects/p1?limit=abc"). One segment, or one with another symbol,
// may be a password ("/x9Kq2mZ", "/aB3+kLm9QzX=").
bool IsPath(std::string_view word) {
  const bool home = word.starts_with("~/");
  const std::string_view path = word.substr(home ? 1 : 0, word.find('?'));
  size_t segments = home ? 1 : 0;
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

// Whether a word is a URL: "//" after a scheme of any kind, a letter then
// letters, digits, '+', '-' or '.', each part ending with ':'
// ("https://h/cb", "jdbc:postgresql://db/app"), or after nothing
// ("//h/cb"); not "ab//Xk9#", which may be a password.
bool IsURL(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && IsLetter(word[i])) {
    while (i < word.size() && IsSchemeByte(word[i])) {
      ++i;
    }
    if (i == word.size() || word[i] != ':') {
      return false;
    }
    ++i;
  }
  return word.substr(i).starts_with("//");
}

// Whether a word names a place that is no URL: a path or a host and port.
bool IsPlace(std::string_view word) { return IsPath(word) || IsHostAndPort(word) || IsEmailAddress(word); }

bool IsPathOrFile(std::string_view word) {
  if (IsPath(word)) {
    return true;
  }
  // A file name: parts of letters, digits, '-' and '_' joined by '.', none
  // that looks like a secret, the last an extension of a letter and up to
  // four more letters or digits in lower case, two at least ("client.key", "backup.tar.gz").
  const size_t dot = word.rfind('.');
  if (dot == kNone || dot == 0 || word.size() - dot - 1 > 5 || word.size() - dot - 1 < 2 || !IsLetter(word[dot + 1])) {
    return false;
  }
  for (char c : word.substr(dot + 1)) {
    if (!(c >= 'a' && c <= 'z') && !IsDigit(c)) {
      return false;
    }
  }
  for (size_t i = 0; i < dot;) {
    const size_t end = std::min(word.find('.', i), dot);
    const std::string_view part = word.substr(i, end - i);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return IsWordByte(c) || c == '-'; }) ||
        WordLooksLikeSecret(part)) {
      return false;
    }
    i = end + 1;
  }
  return true;
}

bool IsPattern(std::string_view word) {
  if (word.size() < 2 || (word.front() != '^' && word.back() != '$')) {
    return false;
  }
  // What is left once the pattern's marks go must say nothing secret.
  std::string left;
  bool marks = false;
  for (char c : word) {
    if (std::string_view("^$()[]{}?*+|\\").find(c) != kNone) {
      marks = marks || (c != '^' && c != '$');
      continue;
    }
    left += c;
  }
  return marks && !IsValueWord(left);
}

// A word of text[begin, end) without the brackets, quote marks and joins
// before it and the punctuation that ends a sentence after it.
std::pair<size_t, size_t> Trimmed(std::string_view text, size_t begin, size_t end) {
  while (begin < end && (IsOpening(text[begin]) || IsQuote(text[begin]) || text[begin] == ':' ||
                         text[begin] == '=')) {
    ++begin;
  }
  while (end > begin && IsClosing(text[end - 1])) {
    --end;
  }
  return {begin, end};
}

// Whether a word of prose, or of a key's line, is a value: one that looks
// like a secret; a URL, a path or a host and port gives nothing (a URL's
// user info hides whatever names it).
bool IsValueWord(std::string_view word) {
  if (!WordLooksLikeSecret(word)) {
    return false;
  }
  // Each kind of place needs a mark of its own: most words that look like
  // secrets have none, and are read once more only for them.
  static constexpr uint8_t kSlash = 1, kColon = 2, kAt = 4, kDot = 8, kAnchor = 16;
  static constexpr auto kMarks = [] {
    std::array<uint8_t, 256> marks{};
    marks['/'] = kSlash;
    marks[':'] = kColon;
    marks['@'] = kAt;
    marks['.'] = kDot;
    marks['^'] = marks['$'] = kAnchor;
    return marks;
  }();
  uint8_t marks = 0;
  for (const char c : word) {
    marks |= kMarks[static_cast<unsigned char>(c)];
  }
  return !((marks & kSlash) != 0 && (IsURL(word) || IsPath(word))) &&
         !((marks & kColon) != 0 && IsHostAndPort(word)) && !((marks & kAt) != 0 && IsEmailAddress(word)) &&
         !((marks & kDot) != 0 && IsPathOrFile(word)) && !((marks & kAnchor) != 0 && IsPattern(word));
}

// Whether a word, trimmed, looks like a secret: a value, or a URL whose
// user info hides.
bool WordIsSecret(std::string_view word) {
  if (IsValueWord(word)) {
    return true;
  }
  if (!IsURL(word)) {
    return false;
  }
  const auto info = FindUserInfo(word, UserInfoEnd::kHost);
  return UserInfoHides(word.substr(info.begin, info.end - info.begin));
}

bool IsScheme(std::string_view word) {
  return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](std::string_view scheme) { return base::EqualFold(word, scheme); });
}

bool IsPrefixedToken(std::string_view token) {
  constexpr size_t kLeast = 16;
  const auto* prefix = std::find_if(std::begin(kTokenPrefixes), std::end(kTokenPrefixes),
                                    [&](std::string_view p) { return token.starts_with(p); });
  if (prefix == std::end(kTokenPrefixes) || token.size() < prefix->size() + kLeast) {
    return false;
  }
  // Words joined by '-' or '_' are a name; a token has a long part of
  // random letters and digits.
  constexpr size_t kLongPart = 8;
  bool marked = false, token_part = false;
  size_t part = 0;
  for (char c : token.substr(prefix->size())) {
    if (c == '-' || c == '_') {
      part = 0;
      marked = false;
      continue;
    }
    if (!IsLetter(c) && !IsDigit(c)) {
      return false;
    }
    marked = marked || IsDigit(c) || (c >= 'A' && c <= 'Z');
    token_part = token_part || (++part >= kLongPart && marked);
  }
  return token_part;
}

bool UserInfoHides(std::string_view info) {
  return info.find(':') != kNone || (!info.empty() && IsValueWord(info));
}

// Whether a word is one long word of letters that may be a password of
// letters alone: eight characters or more, in lower case but for the first,
// and no stop word ("sunshinesky"; not "PasswordTooShort", "REQUIRED").
bool IsLongWord(std::string_view word) {
  size_t chars = 0;
  for (size_t i = 0, len = 1; i < word.size(); i += len, ++chars) {
    const int rune = Rune(word, i, len);
    if (rune < 0x80 && !(rune >= 'a' && rune <= 'z') && !(i == 0 && rune >= 'A' && rune <= 'Z')) {
      return false;
    }
  }
  return chars >= 8 && !IsStopWord(word);
}

// The text without the blanks, brackets and quote marks around it, and
// whether what is left is one word.
std::string_view TrimmedText(std::string_view text, bool& one_word) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) {
    ++begin;
  }
  while (end > begin && IsSpace(text[end - 1])) {
    --end;
  }
  const auto [word_begin, word_end] = Trimmed(text, begin, end);
  const std::string_view word = text.substr(word_begin, word_end - word_begin);
  one_word = !word.empty() && std::none_of(word.begin(), word.end(), IsSpace);
  return word;
}

namespace {

// Whether the words after a credential's scheme are words of a message, not
// its token: a few words, one of them saying nothing of a value, none that
// looks like a secret ("Bearer scheme required"; not "Bearer abc def").
bool PlainWordsAfter(std::string_view rest) {
  constexpr int kWordsRead = 4;
  bool stop = false;
  size_t i = 0;
  for (int n = 0; n < kWordsRead; ++n) {
    while (i < rest.size() && IsBlank(rest[i])) {
      ++i;
    }
    if (i == rest.size()) {
      break;
    }
    size_t end = i;
    while (end < rest.size() && !IsSpace(rest[end])) {
      ++end;
    }
    const auto [begin, word_end] = Trimmed(rest, i, end);
    const std::string_view word = rest.substr(begin, word_end - begin);
    if (WordIsSecret(word) || IsLongWord(word)) {
      return false;
    }
    stop = stop || IsStopWord(word);
    i = end;
  }
  return stop;
}

}  // namespace

// Whether a credential's value is secret by its first word, which is all
// of it is read: it starts with an authentication scheme ("Bearer ...",
// "Basic ..."), is a cookie's name=value list ("session=a3fW; Path=/"), or
// is one word that is no stop word (a subscription key).
bool StartsLikeCredential(std::string_view value) {
  const size_t begin = std::min(value.find_first_not_of(" \t"), value.size());
  const size_t end = std::min(value.find_first_of(" \t", begin), value.size());
  const std::string_view first = value.substr(begin, end - begin);
  const bool scheme = IsScheme(first);
  const size_t equals = first.find('=');
  const bool cookie = equals != kNone && equals > 0 &&
                      std::all_of(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(equals), IsKeyByte);
  const auto [word_begin, word_end] = Trimmed(first, 0, first.size());
  const bool one_word = end == value.size() && word_end > word_begin;
  return (scheme && !PlainWordsAfter(value.substr(end))) || cookie ||
         (one_word && !IsStopWord(first.substr(word_begin, word_end - word_begin)));
}

// Whether a credential's whole value is secret: it starts like one, or it
// looks like a secret; a value of words stays ("denied for project p-1",
// "not set").
bool CredentialHides(std::string_view value) { return StartsLikeCredential(value) || LooksLikeSecret(value); }

bool IsLiteral(std::string_view word) { return word == "null" || word == "true" || word == "false"; }

bool IsNumber(std::string_view word) {
  auto numeric = [](char c) { return IsDigit(c) || std::string_view(".eE+-").find(c) != kNone; };
  return !word.empty() && (IsDigit(word[0]) || word[0] == '-') && std::all_of(word.begin(), word.end(), numeric);
}

bool LooksLikeSecret(std::string_view text) {
  // Shorter than the least URL with user info ("//a@"), and a secret word
  // has six characters.
  if (text.size() < 4) {
    return false;
  }
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && IsSpace(text[i])) {
      ++i;
    }
    size_t end = i;
    while (end < text.size() && !IsSpace(text[end])) {
      ++end;
    }
    const auto [begin, word_end] = Trimmed(text, i, end);
    if (WordIsSecret(text.substr(begin, word_end - begin))) {
      return true;
    }
    i = end;
  }
  return false;
}

Seems HowItSeems(std::string_view text) {
  bool one_word = false;
  const std::string_view word = TrimmedText(text, one_word);
  if (!one_word) {
    return LooksLikeSecret(text) ? Seems::kSecret : Seems::kWords;
  }
  return WordIsSecret(word) ? Seems::kSecret : IsLongWord(word) ? Seems::kLongWord : Seems::kWords;
}

bool MayBeSecret(std::string_view text) { return HowItSeems(text) != Seems::kWords; }

}  // namespace sdk::core::jsonrecord::internal
