#include "sdk/core/jsonrecord/mask_keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>

#include "base/strings.h"
#include "sdk/core/jsonrecord/mask_words.h"
#include "sdk/core/jsonrecord/reader.h"

// What a key's words say of the value it is given.
namespace sdk::core::jsonrecord::internal {
namespace {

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
    {"requirement", kAbout}, {"hint", kAbout}, {"created", kAbout}, {"updated", kAbout}, {"incorrect", kAbout},
    {"revoked", kAbout}, {"disabled", kAbout}, {"denied", kAbout}, {"rejected", kAbout}, {"unknown", kAbout},
    {"mismatch", kAbout}, {"forbidden", kAbout}, {"mandatory", kAbout}, {"unchanged", kAbout},
    // A setting's: the value is a choice of how ("password_encryption", "auth_method", "token_ttl").
    {"encryption", kAbout}, {"method", kAbout}, {"ttl", kAbout}, {"source", kAbout}, {"algorithm", kAbout},
    {"mode", kAbout}, {"encoding", kAbout}, {"cipher", kAbout}, {"scheme", kAbout}, {"strategy", kAbout},
    {"lifetime", kAbout}, {"timeout", kAbout}, {"pattern", kAbout}, {"regex", kAbout}, {"file", kAbout},
    {"path", kAbout},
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

}  // namespace

// Whether a word says nothing of a value ("required", "expired",
// "invalid", "missing"): what a key's last word says when it says what the
// value is about.
bool IsStopWord(std::string_view word) {
  if (word.size() > kLongestWord) {
    return false;
  }
  char folded[kLongestWord];
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  const std::string_view w(folded, word.size());
  return (SenseOf(w) & kAbout) != 0 || (w.ends_with('s') && (SenseOf(w.substr(0, w.size() - 1)) & kAbout) != 0);
}

// What a key says when `named` tells whether it is a secret name: a name is
// a secret word, but a credential's key stays one.
Key NamedKey(bool named, std::string_view key) {
  // A key and its value, as a header line writes them, are no name
  // ({"Authorization: Basic ...": "refused"}): the text says what it holds.
  if (key.find(": ") != std::string_view::npos) {
    return Key::kPlain;
  }
  const Key words = KeyWords::Read(key);
  return named && words != Key::kCredential ? Key::kSecretWord : words;
}

bool IsPairName(std::string_view key) {
  return key.size() <= 4 && (base::EqualFold(key, "name") || base::EqualFold(key, "key"));
}
bool IsPairValue(std::string_view key) { return key.size() == 5 && base::EqualFold(key, "value"); }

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

Key KeyOf(std::string_view key, std::span<const std::string_view> records) {
  auto matches = [&](std::string_view n) { return KeyMatches(key, n); };
  const bool named = std::any_of(std::begin(kTokenNames), std::end(kTokenNames), matches) ||
                     std::any_of(records.begin(), records.end(), matches);
  return NamedKey(named, key);
}

const std::vector<std::string_view>& SecretKeyWords() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> out;
    for (const Word& w : kWords) {
      if ((w.sense & (kSecret | kKey)) != 0) {
        out.push_back(w.text);
      }
    }
    return out;
  }();
  return words;
}

}  // namespace sdk::core::jsonrecord::internal
