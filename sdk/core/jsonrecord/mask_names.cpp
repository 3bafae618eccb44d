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

// What a word of a key says. A member, an element or a form field whose key
// has a secret word is secret in every reply, as a service may send what no
// record declares; unless its last word says what the value is about, or it
// is a yes or no, or it names a page.
enum Sense : uint8_t {
  kSecret = 1,     // "password", "token", "apikey"
  kKeyOwner = 2,   // "key" after it is secret: "api_key", "secretAccessKey"
  kKey = 4,
  kPaging = 8,     // "token" after it names a page: "next_token", "nextPageToken"
  kAbout = 16,     // last, says what the value is about: "token_type", "apiKeyId", "tokens_used"
  kBoolean = 32,   // first, a yes or no: "has_password", "is_secret"
  kTwoWords = 64,  // two words written as one: "apikey"
};

struct Word {
  std::string_view text;
  uint8_t sense;
};

constexpr Word kWords[] = {
    {"password", kSecret}, {"passwd", kSecret}, {"pwd", kSecret}, {"pass", kSecret},
    {"passphrase", kSecret}, {"secret", kSecret | kKeyOwner}, {"token", kSecret}, {"credential", kSecret},
    {"authorization", kSecret}, {"apikey", kSecret | kTwoWords}, {"accesskey", kSecret | kTwoWords},
    {"privatekey", kSecret | kTwoWords}, {"secretkey", kSecret | kTwoWords}, {"authkey", kSecret | kTwoWords},
    {"clientkey", kSecret | kTwoWords}, {"accountkey", kSecret | kTwoWords},
    {"api", kKeyOwner}, {"access", kKeyOwner}, {"private", kKeyOwner}, {"auth", kKeyOwner},
    {"client", kKeyOwner}, {"account", kKeyOwner}, {"key", kKey},
    {"next", kPaging}, {"page", kPaging}, {"prev", kPaging}, {"previous", kPaging}, {"continuation", kPaging},
    {"pagination", kPaging},
    {"type", kAbout}, {"kind", kAbout}, {"name", kAbout}, {"id", kAbout}, {"ref", kAbout}, {"arn", kAbout},
    {"policy", kAbout}, {"length", kAbout}, {"count", kAbout}, {"used", kAbout}, {"expires", kAbout},
    {"expiry", kAbout}, {"changed", kAbout}, {"set", kAbout}, {"at", kAbout}, {"url", kAbout}, {"uri", kAbout},
    {"endpoint", kAbout}, {"version", kAbout},
    {"has", kBoolean}, {"is", kBoolean},
};
// A plural counts as its word ("secrets", "api_keys", "ids") for these.
constexpr uint8_t kPluralSenses = kSecret | kKey | kAbout;

constexpr size_t kLongestWord = 13;  // "authorization"

// A word of kLongestWord characters or fewer as two numbers, for a table
// that finds it at once: each key's every word is looked up.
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
constexpr size_t kSlots = 128;
constexpr size_t Slot(Packed p) { return ((p.low ^ (p.high * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u) >> 57; }

struct Entry {
  Packed word;
  uint8_t sense = 0;  // 0: an empty slot
};
constexpr auto kTable = [] {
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
uint8_t SenseOf(std::string_view word) {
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

// For each last character, the words of kWords a word in capitals may end
// in (bit i: kWords[i]): the secret words and the owners of a key.
constexpr auto kEndingIn = [] {
  static_assert(std::size(kWords) <= 64);
  std::array<uint64_t, 256> words{};
  for (size_t i = 0; i < std::size(kWords); ++i) {
    if ((kWords[i].sense & (kSecret | kKeyOwner)) != 0) {
      words[static_cast<unsigned char>(kWords[i].text.back())] |= uint64_t{1} << i;
    }
  }
  return words;
}();

// What a word in capitals ends in, as a key in capitals may run its words
// together ("USERPWD", "XAPIKEY", "MYAPI_KEY"): the senses of the secret
// words and the owners of a key it ends in, and of its plural's.
uint8_t EndingSenses(std::string_view word) {
  uint8_t senses = 0;
  for (uint64_t words = kEndingIn[static_cast<unsigned char>(word.back())]; words != 0; words &= words - 1) {
    const Word& w = kWords[std::countr_zero(words)];
    if (word.size() > w.text.size() && word.ends_with(w.text)) {
      senses |= w.sense;
    }
  }
  if ((senses & kSecret) == 0 && word.size() > 1 && word.ends_with('s')) {
    senses |= EndingSenses(word.substr(0, word.size() - 1)) & kSecret;
  }
  return senses & (kSecret | kKeyOwner);
}

// The words of a key. A word ends at a mark ('_', '-', '.' or any other),
// where an upper-case letter follows a lower-case one or a digit
// ("userPwd", "s3Password"), and before the last of several capitals that
// a lower-case letter follows ("DBPassword": DB, Password). A word's
// trailing digits are no part of it ("password2"); digits alone are no word.
class KeyWords {
 public:
  // Whether the key is secret; `words`: how many it has, two written as one
  // counted as two ("apikey", "USERPWD").
  static bool Read(std::string_view key, size_t* words = nullptr) {
    if (key.size() < kShortestSecret) {
      return false;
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
    if (words != nullptr) {
      *words = k.words_;
    }
    return k.secret_ && !k.about_ && !k.boolean_;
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
  static constexpr size_t kShortestSecret = 3;  // "pwd"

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
    uint8_t sense = 0;
    if (chars == size && size > 1) {
      sense = SenseOf(folded);
      if (sense == 0 && folded.ends_with('s')) {
        sense = SenseOf(folded.substr(0, size - 1)) & kPluralSenses;
      }
    }
    bool joined = false;
    if (sense == 0 && capitals) {
      sense = EndingSenses(folded);
      joined = sense != 0;
    }
    boolean_ = boolean_ || (words_ == 0 && (sense & kBoolean) != 0);
    secret_ = secret_ || ((sense & kSecret) != 0 && !(paging_ && folded.starts_with("token"))) ||
              ((sense & kKey) != 0 && key_owner_);
    about_ = (sense & kAbout) != 0;
    key_owner_ = (sense & kKeyOwner) != 0;
    paging_ = (sense & kPaging) != 0;
    words_ += joined || (sense & kTwoWords) != 0 ? 2 : 1;
  }

  size_t words_ = 0;
  bool secret_ = false, about_ = false, boolean_ = false, key_owner_ = false, paging_ = false;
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
// text[end] and is secret by its words (KeyWords: "DB_PASSWORD=",
// "\"clientSecret\":", "<x-api-key>"); prose gives such a key nothing. Each
// key is read back once, from the one place where it ends.
ValueStart SecretFieldAt(std::string_view text, size_t end) {
  const char c = end < text.size() ? text[end] : 0;
  if (c != '=' && c != '"' && c != '\\' && c != '>') {
    return {};
  }
  size_t begin = end;
  while (begin > 0 && IsKeyByte(text[begin - 1])) {
    --begin;
  }
  if (!KeyWords::Read(text.substr(begin, end - begin))) {
    return {};
  }
  const ValueStart at = ValueAt(text, begin, end);
  return at.prose ? ValueStart{} : at;
}

// Where the line that holds text[at] ends: at its '\r' or '\n', or the end.
size_t LineEnd(std::string_view text, size_t at) {
  while (at < text.size() && text[at] != '\n' && text[at] != '\r') {
    ++at;
  }
  return at;
}

// The value a line that starts at text[at] gives its key, as headers, YAML
// and properties write it: a key of two words or more that is secret by its
// words, perhaps after blanks and a list item's "- ", then ':', or '='
// after blanks ("X-Auth-Token: ***", "  - api_key: ***", "clientSecret =
// ***"): the rest of the line, without the blanks that end it, or a quoted
// value. A word alone is prose's there ("password: PASSWORD_TOO_SHORT"), as
// is a key inside a line ("assertion: invalid_grant; access_token:
// InvalidFormat"). None when the line starts otherwise.
std::optional<std::pair<size_t, size_t>> LineValue(std::string_view text, size_t at) {
  size_t i = SkipBlanks(text, at);
  if (i + 1 < text.size() && text[i] == '-' && IsBlank(text[i + 1])) {
    i = SkipBlanks(text, i + 1);
  }
  const size_t begin = i;
  while (i < text.size() && IsKeyByte(text[i])) {
    ++i;
  }
  const size_t mark = SkipBlanks(text, i);
  if (i == begin || mark == text.size() || (text[mark] != ':' && (text[mark] != '=' || mark == i))) {
    return std::nullopt;
  }
  size_t words = 0;
  if (!KeyWords::Read(text.substr(begin, i - begin), &words) || words < 2) {
    return std::nullopt;
  }
  const size_t value = SkipBlanks(text, mark + 1);
  if (auto quoted = Quoted(text, value, kQuotes)) {
    return quoted;
  }
  size_t end = LineEnd(text, value);
  while (end > value && IsBlank(text[end - 1])) {
    --end;
  }
  return std::pair{value, end};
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
// part of it. A quoted word is the value whatever it is; a URL, a path or a
// host and port nothing (a URL's user info hides whatever names it); another
// word itself when it looks like a secret.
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
  if (IsURL(word) || IsPlace(word)) {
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
  return KeyWords::Read(key) || std::any_of(std::begin(kTokenNames), std::end(kTokenNames), matches) ||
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
  return (s > 0 && search_.Hide(s) == chars) || KeyWords::Read(key);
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

uint8_t Names::Marks(std::string_view text) {
  static constexpr auto kMarks = [] {
    std::array<uint8_t, 256> marks{};
    marks[':'] = marks['='] = kLineMark;
    marks['@'] = kUserInfoMark;
    return marks;
  }();
  uint8_t marks = 0;
  for (char c : text) {
    marks |= kMarks[static_cast<unsigned char>(c)];
  }
  return marks;
}

Names::Value Names::NextLineValue(std::string_view text, size_t from) {
  for (size_t at = from; at < text.size(); at = LineEnd(text, at) + 1) {
    if (const auto value = LineValue(text, at); value && value->second > value->first) {
      // A line gives one value.
      return {value->first, value->second, LineEnd(text, value->second) + 1, 0, false};
    }
  }
  return {kNone, kNone, text.size(), 0, false};
}

Names::Value Names::NextUserInfo(std::string_view text, size_t from) {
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
      return {begin + info.begin, begin + info.end, end, 0, true};
    }
  }
  return {kNone, kNone, text.size(), 0, true};
}

}  // namespace sdk::core::jsonrecord::internal
