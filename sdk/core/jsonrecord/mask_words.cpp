#include "sdk/core/jsonrecord/mask_words.h"

#include <algorithm>
#include <iterator>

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

// Whether a word names a thing: parts of letters alone or digits alone,
// joined by '-' or '.', letters first and digits among them ("sha-512",
// "aes-256-gcm", "utf-8"), or an API version ("v2", "v3beta1", "v1.2").
bool NamesAThing(std::string_view word) {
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
  if (word.size() < 6 || IsJoinedDigits(word) || IsDateTime(word) || NamesAThing(word)) {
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

}  // namespace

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

// Whether a word names a place that is no URL: a path or a host and port.
bool IsPlace(std::string_view word) { return IsPath(word) || IsHostAndPort(word); }

// A word of text[begin, end) without the brackets, quote marks and joins
// before it and the punctuation that ends a sentence after it.
std::pair<size_t, size_t> Trimmed(std::string_view text, size_t begin, size_t end) {
  while (begin < end && (kOpening.find(text[begin]) != kNone || IsQuote(text[begin]) || text[begin] == ':' ||
                         text[begin] == '=')) {
    ++begin;
  }
  while (end > begin && kClosing.find(text[end - 1]) != kNone) {
    --end;
  }
  return {begin, end};
}

// Whether a word of prose, or of a key's line, is a value: one that looks
// like a secret; a URL, a path or a host and port gives nothing (a URL's
// user info hides whatever names it).
bool IsValueWord(std::string_view word) { return WordLooksLikeSecret(word) && !IsURL(word) && !IsPlace(word); }

// Whether a word, trimmed, looks like a secret: a value, or a URL with
// user info.
bool WordIsSecret(std::string_view word) {
  if (IsValueWord(word)) {
    return true;
  }
  if (!IsURL(word)) {
    return false;
  }
  const auto info = FindUserInfo(word);
  return info.end > info.begin;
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

// The authentication schemes a credential's value may start with.
constexpr std::string_view kSchemes[] = {"Bearer", "Basic",     "Digest", "Negotiate",        "NTLM",
                                         "Token",  "OAuth",     "HOBA",   "AWS4-HMAC-SHA256", "Mutual",
                                         "DPoP",   "SCRAM-SHA-256", "SCRAM-SHA-1", "vapid", "Kerberos"};

// Whether a credential's value is secret by its first word, which is all
// of it is read: it starts with an authentication scheme ("Bearer ...",
// "Basic ..."), is a cookie's name=value list ("session=a3fW; Path=/"), or
// is one word that is no stop word (a subscription key).
bool StartsLikeCredential(std::string_view value) {
  const size_t begin = std::min(value.find_first_not_of(" \t"), value.size());
  const size_t end = std::min(value.find_first_of(" \t", begin), value.size());
  const std::string_view first = value.substr(begin, end - begin);
  const bool scheme = std::any_of(std::begin(kSchemes), std::end(kSchemes),
                                  [&](std::string_view s) { return base::EqualFold(first, s); });
  const size_t equals = first.find('=');
  const bool cookie = equals != kNone && equals > 0 &&
                      std::all_of(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(equals), IsKeyByte);
  const auto [word_begin, word_end] = Trimmed(first, 0, first.size());
  const bool one_word = end == value.size() && word_end > word_begin;
  return scheme || cookie || (one_word && !IsStopWord(first.substr(word_begin, word_end - word_begin)));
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
