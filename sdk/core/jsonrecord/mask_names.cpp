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

// What a word of a key says. A member, an element or a field whose key has a
// secret word is secret in every reply, as a service may send what no record
// declares; unless its last word says what the value is about, or it is a
// yes or no, or it names a page.
enum Sense : uint16_t {
  kSecret = 1,        // "password", "token", "apikey"
  kKeyOwner = 2,      // "key" after it is secret: "api_key", "secretAccessKey"
  kKey = 4,
  kPaging = 8,        // "token" after it names a page: "next_token", "nextPageToken"
  kAbout = 16,        // last, says what the value is about: "token_type", "apiKeyId", "password_reset_required"
  kBoolean = 32,      // first, a yes or no: "has_password", "is_secret"
  kLastOnly = 64,     // secret only as the key's last word, and never run into another: "db_pass", not "pass_rate"
  kCredential = 128,  // last, a header's credential ("Set-Cookie"); "key" after it too ("Subscription-Key")
  kSignature = 256,   // last, a signed URL's signature: "sig", "X-Zq-Signature"
};

struct Word {
  std::string_view text;
  uint16_t sense;
};

constexpr Word kWords[] = {
    {"password", kSecret}, {"passwd", kSecret}, {"pwd", kSecret}, {"pass", kSecret | kLastOnly},
    {"passphrase", kSecret}, {"secret", kSecret | kKeyOwner}, {"token", kSecret}, {"credential", kSecret},
    {"authorization", kSecret | kCredential}, {"cookie", kSecret | kCredential},
    // Two words written as one.
    {"apikey", kSecret}, {"accesskey", kSecret}, {"privatekey", kSecret}, {"secretkey", kSecret},
    {"authkey", kSecret}, {"clientkey", kSecret}, {"accountkey", kSecret}, {"subscriptionkey", kSecret | kCredential},
    {"api", kKeyOwner}, {"access", kKeyOwner}, {"private", kKeyOwner}, {"auth", kKeyOwner},
    {"client", kKeyOwner}, {"account", kKeyOwner}, {"subscription", kKeyOwner | kCredential}, {"key", kKey},
    {"sig", kSignature}, {"signature", kSignature},
    {"next", kPaging}, {"page", kPaging}, {"prev", kPaging}, {"previous", kPaging}, {"continuation", kPaging},
    {"pagination", kPaging},
    {"type", kAbout}, {"kind", kAbout}, {"name", kAbout}, {"id", kAbout}, {"ref", kAbout}, {"arn", kAbout},
    {"policy", kAbout}, {"length", kAbout}, {"count", kAbout}, {"used", kAbout}, {"expires", kAbout},
    {"expiry", kAbout}, {"expired", kAbout}, {"changed", kAbout}, {"set", kAbout}, {"at", kAbout},
    {"url", kAbout}, {"uri", kAbout}, {"endpoint", kAbout}, {"version", kAbout}, {"required", kAbout},
    {"valid", kAbout}, {"invalid", kAbout}, {"provided", kAbout}, {"missing", kAbout}, {"enabled", kAbout},
    {"rotation", kAbout}, {"rotated", kAbout}, {"day", kAbout}, {"hour", kAbout}, {"store", kAbout},
    {"status", kAbout}, {"state", kAbout}, {"format", kAbout}, {"strength", kAbout}, {"rule", kAbout},
    {"requirement", kAbout}, {"hint", kAbout}, {"created", kAbout}, {"updated", kAbout},
    {"has", kBoolean}, {"is", kBoolean},
};
// A plural counts as its word ("secrets", "api_keys", "ids", "days") for these.
constexpr uint16_t kPluralSenses = kSecret | kKey | kAbout | kCredential | kSignature;

constexpr size_t kLongestWord = 15;  // "subscriptionkey"

// A word of 16 characters or fewer as two numbers, for a table that finds it
// at once: each key's every word is looked up.
struct Packed {
  uint64_t low = 0, high = 0;
  constexpr bool operator==(const Packed&) const = default;
};
constexpr Packed Pack(std::string_view word) {
  Packed p;
  for (size_t i = 0; i < word.size(); ++i) {
    (i < 8 ? p.low : p.high) |= uint64_t{static_cast<unsigned char>(word[i])} << (8 * (i % 8));
  }
  return p;
}
constexpr size_t kSlots = 256;
constexpr size_t Slot(Packed p) { return ((p.low ^ (p.high * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u) >> 56; }

struct Entry {
  Packed word;
  uint16_t sense = 0;  // 0: an empty slot
};
constexpr auto kTable = [] {
  static_assert(std::size(kWords) <= kSlots / 2);
  std::array<Entry, kSlots> table{};
  for (const Word& w : kWords) {
    size_t slot = Slot(Pack(w.text));
    while (table[slot].sense != 0) {
      slot = (slot + 1) % kSlots;
    }
    table[slot] = {Pack(w.text), w.sense};
  }
  return table;
}();

// What a folded word says, by itself.
uint16_t SenseOf(std::string_view word) {
  if (word.size() > kLongestWord) {
    return 0;
  }
  const Packed packed = Pack(word);
  for (size_t slot = Slot(packed); kTable[slot].sense != 0; slot = (slot + 1) % kSlots) {
    if (kTable[slot].word == packed) {
      return kTable[slot].sense;
    }
  }
  return 0;
}

// The words a word in capitals may end in, as a key in capitals may run its
// words together ("USERPWD", "XAPIKEY", "MYAPI_KEY"): the secret words and
// the owners of a key, but a word secret only on its own.
constexpr bool RunsTogether(const Word& w) {
  return (w.sense & (kSecret | kKeyOwner)) != 0 && (w.sense & kLastOnly) == 0;
}
// For each last character, those words that end in it (bit i: kWords[i]).
constexpr auto kEndingIn = [] {
  std::array<std::array<uint64_t, 2>, 256> words{};
  static_assert(std::size(kWords) <= 128);
  for (size_t i = 0; i < std::size(kWords); ++i) {
    if (RunsTogether(kWords[i])) {
      words[static_cast<unsigned char>(kWords[i].text.back())][i / 64] |= uint64_t{1} << (i % 64);
    }
  }
  return words;
}();

// The senses of the words a word in capitals ends in, and of its plural's
// (`plural` says so).
uint16_t EndingSenses(std::string_view word, bool& plural) {
  uint16_t senses = 0;
  const auto& ending = kEndingIn[static_cast<unsigned char>(word.back())];
  for (size_t half = 0; half < 2; ++half) {
    for (uint64_t words = ending[half]; words != 0; words &= words - 1) {
      const Word& w = kWords[half * 64 + static_cast<size_t>(std::countr_zero(words))];
      if (word.size() > w.text.size() && word.ends_with(w.text)) {
        senses |= w.sense;
      }
    }
  }
  if ((senses & kSecret) == 0 && word.size() > 1 && word.ends_with('s')) {
    bool unused = false;
    const uint16_t singular = EndingSenses(word.substr(0, word.size() - 1), unused) & kSecret;
    plural = singular != 0;
    senses |= singular;
  }
  return senses & (kSecret | kKeyOwner | kCredential);
}

// The words of a key. A word ends at a mark ('_', '-', '.' or any other),
// where an upper-case letter follows a lower-case one or a digit
// ("userPwd", "s3Password"), and before the last of several capitals that
// a lower-case letter follows ("DBPassword": DB, Password). A word's
// trailing digits are no part of it ("password2"); digits alone are no word.
class KeyWords {
 public:
  static Key Read(std::string_view key) {
    if (key.size() < kShortestSecret) {
      return Key::kPlain;
    }
    KeyWords k;
    size_t begin = 0;  // of the word being read
    for (size_t i = 0; i < key.size(); ++i) {
      const Class c = kClasses[static_cast<unsigned char>(key[i])];
      if (c == kMark) {
        k.Word(key.substr(begin, i - begin));
        begin = i + 1;
      } else if (i > begin && c == kUpper && kClasses[static_cast<unsigned char>(key[i - 1])] != kUpper) {
        k.Word(key.substr(begin, i - begin));
        begin = i;
      } else if (i > begin + 1 && c != kUpper && c != kDigit &&
                 kClasses[static_cast<unsigned char>(key[i - 1])] == kUpper &&
                 kClasses[static_cast<unsigned char>(key[i - 2])] == kUpper) {
        k.Word(key.substr(begin, i - 1 - begin));
        begin = i - 1;
      }
    }
    k.Word(key.substr(begin));
    return k.Verdict();
  }

 private:
  // A byte beyond ASCII counts as a lower-case letter; Word folds the long s
  // and the Kelvin sign onto the letters they stand for.
  enum Class : uint8_t { kMark, kLower, kUpper, kDigit };
  static constexpr auto kClasses = [] {
    std::array<Class, 256> classes{};
    for (int c = 0; c < 256; ++c) {
      classes[c] = c >= 0x80 || (c >= 'a' && c <= 'z') ? kLower
                   : c >= 'A' && c <= 'Z'              ? kUpper
                   : c >= '0' && c <= '9'              ? kDigit
                                                       : kMark;
    }
    return classes;
  }();
  static constexpr size_t kKept = 16;           // of a word's last characters: more than any word of kWords has
  static constexpr size_t kShortestSecret = 3;  // "pwd", "sig"

  // What the word says, and what that makes of the key.
  void Word(std::string_view word) {
    while (!word.empty() && IsDigit(word.back())) {
      word.remove_suffix(1);
    }
    if (word.empty()) {
      return;
    }
    // Its last characters, folded as KeyMatches folds them; any other beyond
    // ASCII as a byte no word has.
    char text[2 * kKept];
    size_t size = 0, chars = 0;
    bool capitals = true;
    for (size_t i = 0; i < word.size(); ++chars) {
      if (size == sizeof text) {
        std::copy(text + kKept, text + size, text);
        size = kKept;
      }
      const auto c = static_cast<unsigned char>(word[i]);
      if (c < 0x80) {
        capitals = capitals && !(c >= 'a' && c <= 'z');
        text[size++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        ++i;
      } else if (word.substr(i, 2) == "\xc5\xbf") {
        capitals = false;
        text[size++] = 's';
        i += 2;
      } else if (word.substr(i, 3) == "\xe2\x84\xaa") {
        text[size++] = 'k';
        i += 3;
      } else {
        capitals = false;
        text[size++] = static_cast<char>(0xFF);
        ++i;
      }
    }
    const std::string_view folded(text, size);
    uint16_t sense = 0;
    bool plural = false;
    if (chars == size && size > 1) {
      sense = SenseOf(folded);
      if (sense == 0 && folded.ends_with('s')) {
        sense = SenseOf(folded.substr(0, size - 1)) & kPluralSenses;
        plural = sense != 0;
      }
    }
    if (sense == 0 && capitals) {
      sense = EndingSenses(folded, plural);
    }
    const bool secret = ((sense & kSecret) != 0 && !(paging_ && folded.starts_with("token"))) ||
                        ((sense & kKey) != 0 && key_owner_);
    boolean_ = boolean_ || (first_ && (sense & kBoolean) != 0);
    first_ = false;
    secret_ = secret_ || (secret && (sense & kLastOnly) == 0);
    last_ = {.secret = secret,
             .singular = !plural,
             .credential = (secret && (sense & kCredential) != 0) || ((sense & kKey) != 0 && credential_owner_),
             .signature = (sense & kSignature) != 0,
             .about = (sense & kAbout) != 0};
    key_owner_ = (sense & kKeyOwner) != 0;
    credential_owner_ = key_owner_ && (sense & kCredential) != 0;
    paging_ = (sense & kPaging) != 0;
  }

  Key Verdict() const {
    if (boolean_ || last_.about) {
      return Key::kPlain;
    }
    if (!secret_ && !last_.secret) {
      return last_.signature ? Key::kSignature : Key::kPlain;
    }
    if (last_.credential) {
      return Key::kCredential;
    }
    return last_.secret && last_.singular ? Key::kSecretWord : Key::kSecret;
  }

  // What the last word read says.
  struct Last {
    bool secret = false, singular = false, credential = false, signature = false, about = false;
  };
  bool first_ = true;
  bool secret_ = false, boolean_ = false, key_owner_ = false, credential_owner_ = false, paging_ = false;
  Last last_;
};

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

// Where the line that holds text[at] ends: at its '\r' or '\n', or the end.
size_t LineEnd(std::string_view text, size_t at) {
  while (at < text.size() && text[at] != '\n' && text[at] != '\r') {
    ++at;
  }
  return at;
}

// The value of a field or an element that starts at text[at]: a quoted one
// (not an element's), one in braces as ODBC writes a value that holds ';'
// ("PWD={Xk9;mP2}", braces doubled inside), or one up to a quote, a blank,
// '&', ';' or the end of the line (an element's also up to '<').
std::pair<size_t, size_t> ValueSpan(std::string_view text, size_t at, bool element) {
  if (auto quoted = element ? std::nullopt : Quoted(text, at, kQuotes)) {
    return *quoted;
  }
  if (!element && at < text.size() && text[at] == '{') {
    size_t i = at + 1;
    while (i < text.size() && text[i] != '\n' && text[i] != '\r' &&
           (text[i] != '}' || (i + 1 < text.size() && text[i + 1] == '}'))) {
      i += text[i] == '}' ? 2 : 1;
    }
    return {at, i < text.size() && text[i] == '}' ? i + 1 : i};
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

// A credential's whole value at text[at]: a quoted one, or up to the end of
// the line (a field's up to '&' too, an element's up to '<'), without the
// blanks that end it.
std::pair<size_t, size_t> WholeSpan(std::string_view text, size_t at, char stop) {
  if (auto quoted = Quoted(text, at, kQuotes)) {
    return *quoted;
  }
  size_t end = at;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != stop) {
    ++end;
  }
  while (end > at && IsBlank(text[end - 1])) {
    --end;
  }
  return {at, end};
}

// An echoed member's value that no quote opens: a JSON literal or number up
// to what ends it.
std::pair<size_t, size_t> BareSpan(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && !IsSpace(text[i]) && std::string_view(",}]\"'&;<").find(text[i]) == kNone) {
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

// Whether a word looks like a secret, not like a word: six
// characters or more, and one of them a digit or a symbol ("S3CR3Tpw",
// "Xk9#mP2$", "123456"). Letters (any character beyond ASCII counts as one)
// joined by a '-', '_' or '\'' here and there are a word ("non-compliant",
// "PASSWORD_TOO_SHORT", "PasswordTooShort", "ungültiges"), as joined digits
// are a number and a date with a time a date; four or more joined words
// with a lower-case letter are a passphrase ("correct-horse-battery-staple"),
// in capitals an error code.
bool WordLooksLikeSecret(std::string_view word) {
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

constexpr std::string_view kOpening = "([{<`";
constexpr std::string_view kClosing = ".,;:!?)]}>`'\"";

// A word of text[begin, end) without the brackets and quote marks before it
// and the punctuation that ends a sentence after it.
std::pair<size_t, size_t> Trimmed(std::string_view text, size_t begin, size_t end) {
  while (begin < end && (kOpening.find(text[begin]) != kNone || IsQuote(text[begin]))) {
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
bool IsValueWord(std::string_view word) { return !IsURL(word) && !IsPlace(word) && WordLooksLikeSecret(word); }

// The value prose gives a name when its next word starts at text[at], and
// where the search goes on. The word runs to the next blank; brackets and
// quote marks around it and the punctuation that ends a sentence are not
// part of it. A quoted word is the value whatever it is; a URL, a path or a
// host and port nothing; another word itself when it looks like a secret.
struct Prose {
  size_t begin = kNone, end = kNone;
  size_t next;
  size_t word_end;     // where the word ends, its closing marks included
  bool place = false;  // a URL, a path, a host and port: no name inside it is prose's
};

Prose ProseValue(std::string_view text, size_t at) {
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
  if (IsURL(word) || IsPlace(word)) {
    return {kNone, kNone, at, end, true};
  }
  if (WordLooksLikeSecret(word)) {
    return {i, word_end, end, end};
  }
  // A plain word may be a name itself.
  return {kNone, kNone, at, end};
}


bool IsKeyByte(char c) { return IsWordByte(c) || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80; }

// Whether a PEM label names a private key: "PRIVATE KEY", "RSA PRIVATE KEY",
// "OPENSSH PRIVATE KEY", "PGP PRIVATE KEY BLOCK"; a form writes its blanks as
// '+' or "%20".
bool IsPrivateKeyLabel(std::string_view label) {
  const size_t at = label.find("PRIVATE");
  if (at == kNone) {
    return false;
  }
  std::string_view rest = label.substr(at + 7);
  const size_t blanks = rest.size();
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '+' || rest.starts_with("%20"))) {
    rest.remove_prefix(rest.front() == '%' ? 3 : 1);
  }
  return rest.size() < blanks && rest.starts_with("KEY");
}

// What may give the key before it a value: '=', ':', an echoed member's
// closing quote, an element's '>'.
constexpr auto kGivesAKey = [] {
  std::array<bool, 256> gives{};
  for (unsigned char c : std::string_view("=:\"\\>")) {
    gives[c] = true;
  }
  return gives;
}();

// Past the longest label a PEM line has.
constexpr size_t kLongestLabel = 64;

// What a key says when `named` tells whether it is a secret name: a name is
// a secret word, but a credential's key stays one.
Key NamedKey(bool named, std::string_view key) {
  const Key words = KeyWords::Read(key);
  return named && words != Key::kCredential ? Key::kSecretWord : words;
}

}  // namespace

bool IsPairName(std::string_view key) {
  return key.size() <= 4 && (base::EqualFold(key, "name") || base::EqualFold(key, "key"));
}
bool IsPairValue(std::string_view key) { return key.size() == 5 && base::EqualFold(key, "value"); }

bool IsLiteral(std::string_view word) { return word == "null" || word == "true" || word == "false"; }

bool IsNumber(std::string_view word) {
  auto numeric = [](char c) { return IsDigit(c) || std::string_view(".eE+-").find(c) != kNone; };
  return !word.empty() && (IsDigit(word[0]) || word[0] == '-') && std::all_of(word.begin(), word.end(), numeric);
}

bool HidesStrings(Key key) {
  switch (key) {
    case Key::kPlain:
    case Key::kSignature:
      return false;
    case Key::kSecret:
    case Key::kSecretWord:
    case Key::kCredential:
      return true;
  }
  return false;
}

bool HidesNumbers(Key key) {
  switch (key) {
    case Key::kPlain:
    case Key::kSignature:
    case Key::kSecret:
      return false;
    case Key::kSecretWord:
    case Key::kCredential:
      return true;
  }
  return false;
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
    const std::string_view word = text.substr(begin, word_end - begin);
    if (IsValueWord(word) || (IsURL(word) && FindUserInfo(word).end > FindUserInfo(word).begin)) {
      return true;
    }
    i = end;
  }
  return false;
}

Key KeyOf(std::string_view key, std::span<const std::string_view> records) {
  auto matches = [&](std::string_view n) { return KeyMatches(key, n); };
  const bool named = std::any_of(std::begin(kTokenNames), std::end(kTokenNames), matches) ||
                     std::any_of(records.begin(), records.end(), matches);
  return NamedKey(named, key);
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

bool Names::IsName(std::string_view key) const {
  int32_t s = 0;
  uint32_t chars = 0;
  for (size_t i = 0, len = 1; i < key.size() && s >= 0; i += len, ++chars) {
    s = search_.Child(s, Folded(Rune(key, i, len)));
  }
  return s > 0 && search_.Hide(s) == chars;
}

Key Names::KeyOf(std::string_view key) const { return NamedKey(IsName(key), key); }

Names::Value Names::Scan::Next() {
  const Automaton& search = names_.search_;
  while (at_ < text_.size()) {
    if (at_ < words_end_) {
      if (const Value v = NextWord(); v.begin != kNone) {
        return v;
      }
      continue;
    }
    // Most bytes end no name and give no key a value: read in a loop of
    // their own.
    size_t at = at_;
    int32_t state = state_;
    bool name = false;
    while (at < text_.size()) {
      size_t len = 1;
      state = search.Next(state, Folded(Rune(text_, at, len)));
      at += len;
      name = search.Hide(state) != 0;
      if (name || (at < text_.size() && kGivesAKey[static_cast<unsigned char>(text_[at])])) {
        break;
      }
    }
    at_ = at;
    state_ = state;
    if (!name && at_ == text_.size()) {
      break;
    }
    Given given = name ? NameAt(at_) : Given{};
    // Inside a place prose gave a name, its words are the place's, not prose.
    if (given.form == Form::kNone || (given.form == Form::kProse && given.name < quiet_)) {
      given = KeyAt(at_);
    }
    if (given.form == Form::kNone) {
      continue;
    }
    const Value v = ValueOf(given);
    state_ = 0;
    if (v.begin != kNone && v.end > v.begin) {
      return v;
    }
  }
  return {};
}

// How the text gives a value to the name or key at text[begin, end), by
// what follows it: an element's after its '>'; a field's after '=' with no
// blank before it; an echoed member's after the ':' that follows its
// closing quote; a key's after ':' or " = "; a name's in prose, past its
// closing quotes and what joins it to the value.
Names::Scan::Given Names::Scan::FormOf(size_t begin, size_t end, bool name) const {
  const std::string_view text = text_;
  if (begin > 0 && text[begin - 1] == '<' && end < text.size() && text[end] == '>') {
    return {Form::kElement, end + 1, begin};
  }
  if (end < text.size() && text[end] == '=') {
    return {Form::kField, SkipBlanks(text, end + 1), begin};
  }
  size_t i = end;
  while (i < text.size() && text[i] == '\\') {
    ++i;
  }
  if (i < text.size() && text[i] == '"') {
    const size_t colon = SkipBlanks(text, i + 1);
    if (colon < text.size() && text[colon] == ':') {
      return {Form::kMember, SkipBlanks(text, colon + 1), begin};
    }
  }
  if (name) {
    while (i < text.size() && (IsQuote(text[i]) || text[i] == '\\')) {
      ++i;
    }
    const size_t at = PastJoin(text, i);
    return at > i ? Given{Form::kProse, at, begin} : Given{};
  }
  const size_t mark = SkipBlanks(text, end);
  if (mark < text.size() && (text[mark] == ':' || (text[mark] == '=' && mark > end))) {
    return {Form::kKeyLine, SkipBlanks(text, mark + 1), begin};
  }
  return {};
}

// A secret name that ends at text[end], a whole word.
Names::Scan::Given Names::Scan::NameAt(size_t end) const {
  const uint32_t chars = names_.search_.Hide(state_);
  if (chars == 0) {
    return {};
  }
  // The characters of a name are valid UTF-8: back over them.
  size_t begin = end;
  for (uint32_t k = 0; k < chars; ++k) {
    do {
      --begin;
    } while (begin > 0 && IsContinuation(text_[begin]));
  }
  if ((begin > 0 && IsWordByte(text_[begin - 1])) || (end < text_.size() && IsWordByte(text_[end]))) {
    return {};
  }
  Given given = FormOf(begin, end, true);
  given.key = Key::kSecretWord;
  return given;
}

// A key secret by its words, or a pair's, read back from what gives it a
// value at text[end] ('=', ':', an echoed member's quote, an element's '>'):
// each key is read once, from the one place where it ends.
Names::Scan::Given Names::Scan::KeyAt(size_t end) {
  const char c = end < text_.size() ? text_[end] : 0;
  if (!kGivesAKey[static_cast<unsigned char>(c)]) {
    return {};
  }
  size_t key_end = end;
  while ((c == ':' || c == '=') && key_end > 0 && IsBlank(text_[key_end - 1])) {
    --key_end;
  }
  size_t begin = key_end;
  while (begin > 0 && IsKeyByte(text_[begin - 1])) {
    --begin;
  }
  if (begin == key_end) {
    return {};
  }
  Given given = FormOf(begin, key_end, false);
  if (given.form == Form::kNone) {
    return {};
  }
  const std::string_view key = text_.substr(begin, key_end - begin);
  if (IsPairName(key)) {
    const auto [value_begin, value_end] =
        given.form == Form::kMember ? Quoted(text_, given.at, kQuotes).value_or(BareSpan(text_, given.at))
                                    : ValueSpan(text_, given.at, given.form == Form::kElement);
    const auto [name_begin, name_end] = Trimmed(text_, value_begin, value_end);
    const Key named = names_.KeyOf(text_.substr(name_begin, name_end - name_begin));
    pair_ = HidesStrings(named) ? named : Key::kPlain;
    // Nothing inside the name starts a value.
    at_ = std::max(at_, value_end);
    return {};
  }
  if (IsPairValue(key) && HidesStrings(pair_)) {
    given.key = pair_;
    given.pair = true;
    pair_ = Key::kPlain;
    return given;
  }
  given.key = KeyWords::Read(key);
  if (HidesStrings(given.key) || (given.key == Key::kSignature && given.form == Form::kField)) {
    return given;
  }
  return {};
}

// The value the name or key gives, by its form and what the key says, and
// where the search goes on: after the value; a key's line goes on word by
// word (NextWord).
Names::Value Names::Scan::ValueOf(const Given& given) {
  const bool credential = given.key == Key::kCredential;
  auto found = [&](std::pair<size_t, size_t> span, Finder finder) {
    at_ = std::max(at_, span.second);
    return Value{span.first, span.second, credential ? Finder::kCredential : given.pair ? Finder::kPair : finder};
  };
  switch (given.form) {
    case Form::kNone:
      return {};
    case Form::kElement:
      return found(credential ? WholeSpan(text_, given.at, '<') : ValueSpan(text_, given.at, true), Finder::kElement);
    case Form::kField:
      return found(credential ? WholeSpan(text_, given.at, '&') : ValueSpan(text_, given.at, false), Finder::kField);
    case Form::kMember: {
      if (auto quoted = Quoted(text_, given.at, kQuotes)) {
        return found(*quoted, Finder::kMember);
      }
      const auto span = BareSpan(text_, given.at);
      const std::string_view word = text_.substr(span.first, span.second - span.first);
      // A member's value by its kind.
      const bool hides = !IsLiteral(word) && (!IsNumber(word) || HidesNumbers(given.key));
      return found(hides ? span : std::pair{span.first, span.first}, Finder::kMember);
    }
    case Form::kKeyLine: {
      if (credential) {
        return found(WholeSpan(text_, given.at, '\n'), Finder::kKeyLine);
      }
      if (given.pair) {
        return found(ValueSpan(text_, given.at, false), Finder::kKeyLine);
      }
      words_end_ = LineEnd(text_, given.at);
      if (auto quoted = Quoted(text_, given.at, "\"'`")) {
        return found(*quoted, Finder::kKeyLine);
      }
      at_ = std::max(at_, given.at);
      return {};
    }
    case Form::kProse: {
      const Prose prose = ProseValue(text_, given.at);
      quiet_ = prose.place ? prose.word_end : quiet_;
      at_ = std::max(at_, prose.next);
      return {prose.begin, prose.end, Finder::kProse};
    }
  }
  return {};
}

// The next word of a key's line, when it is a value (IsValueWord).
Names::Value Names::Scan::NextWord() {
  size_t begin = at_;
  while (begin < words_end_ && IsSpace(text_[begin])) {
    ++begin;
  }
  size_t end = begin;
  while (end < words_end_ && !IsSpace(text_[end])) {
    ++end;
  }
  at_ = end;
  if (at_ >= words_end_) {
    words_end_ = 0;
    state_ = 0;
  }
  // A secret name there names a value; it is none.
  const auto [word_begin, word_end] = Trimmed(text_, begin, end);
  const std::string_view word = text_.substr(word_begin, word_end - word_begin);
  if (!word.empty() && IsValueWord(word) && !names_.IsName(word)) {
    return {word_begin, word_end, Finder::kKeyLine};
  }
  return {};
}

uint8_t Names::Marks(std::string_view text) {
  static constexpr auto kMarks = [] {
    std::array<uint8_t, 256> marks{};
    marks['@'] = kUserInfoMark;
    marks['-'] = kPrivateKeyMark;
    return marks;
  }();
  uint8_t marks = 0;
  for (const char c : text) {
    marks |= kMarks[static_cast<unsigned char>(c)];
  }
  return marks;
}

Names::Value Names::NextUserInfo(std::string_view text, size_t from) {
  // Only an '@' ends a user info.
  if (text.find('@', from) == kNone) {
    return {};
  }
  auto scheme_byte = [](char c) { return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.' || c == ':'; };
  for (size_t slashes = text.find("//", from); slashes != kNone; slashes = text.find("//", from)) {
    // The scheme before it, from its first letter; with none, the "//"
    // must start the word.
    size_t begin = slashes;
    while (begin > from && scheme_byte(text[begin - 1])) {
      --begin;
    }
    while (begin < slashes && !IsLetter(text[begin])) {
      ++begin;
    }
    const bool url = begin < slashes ? IsURL(text.substr(begin))
                                     : begin == 0 || IsSpace(text[begin - 1]) ||
                                           std::string_view("([{<`'\"=,;").find(text[begin - 1]) != kNone;
    if (!url) {
      from = slashes + 1;
      continue;
    }
    size_t end = slashes;
    while (end < text.size() && !IsSpace(text[end])) {
      ++end;
    }
    from = end;
    const UserInfo info = FindUserInfo(text.substr(begin, end - begin));
    if (info.end > info.begin) {
      return {begin + info.begin, begin + info.end, Finder::kUserInfo, end};
    }
  }
  return {};
}

Names::Value Names::NextPrivateKey(std::string_view text, size_t from) {
  constexpr std::string_view kBegin = "-----BEGIN", kEnd = "-----END", kDashes = "-----";
  for (size_t begin = text.find(kBegin, from); begin != kNone; begin = text.find(kBegin, from)) {
    const size_t label = begin + kBegin.size();
    const size_t label_end = text.substr(0, label + kLongestLabel).find(kDashes, label);
    from = label;
    if (label_end == kNone || !IsPrivateKeyLabel(text.substr(label, label_end - label))) {
      continue;
    }
    size_t end = text.size();
    if (const size_t end_line = text.find(kEnd, label_end + kDashes.size()); end_line != kNone) {
      const size_t close = text.substr(0, end_line + kEnd.size() + kLongestLabel).find(kDashes, end_line + kEnd.size());
      end = close == kNone ? LineEnd(text, end_line) : close + kDashes.size();
    }
    return {begin, end, Finder::kPrivateKey, end};
  }
  return {};
}

}  // namespace sdk::core::jsonrecord::internal
