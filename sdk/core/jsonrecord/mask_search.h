#pragma once

// The parts of jsonrecord::MaskBody: what a text hides (Runs), and the one
// search over all secret values and the forms a text may carry them in
// (ValueSearch), built on a multi-pattern automaton that the secret names
// use too.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sdk::core::jsonrecord::internal {

inline constexpr std::string_view kMask = "***";
inline constexpr size_t kNone = std::string_view::npos;
// What a body's own secret values may take in all; a body past it holds
// little but secrets and shows as "***". The call's own have no limit.
inline constexpr size_t kMaxOwnSecretBytes = 64 << 10;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A "%XX" at s[i], and whether the text holds one.
bool IsEscape(std::string_view s, size_t i);
bool HasEscape(std::string_view s);
// Every "%XX" decoded once; as a form decodes it, a '+' as a blank too.
enum class Decoding : uint8_t { kPercent, kForm };
std::string PercentDecoded(std::string_view s, Decoding decoding);

// The hidden bytes of a text, a bit each: an eighth of the text, however
// many runs it holds.
class Runs {
 public:
  using Run = std::pair<size_t, size_t>;  // [begin, end)

  // Nothing hidden, in a text of `size` bytes; the room it took stays.
  void Reset(size_t size);
  // Cheapest when a run starts inside the one added before (as runs found
  // one byte after another do): only its new bytes are set.
  void Add(size_t begin, size_t end);
  // The first run that ends after `from` (a run that holds `from` begins
  // there); none at all: {kNone, kNone}.
  Run Next(size_t from) const;
  // And widened so that no character of `text` is split.
  Run Next(size_t from, std::string_view text) const;

 private:
  void Set(size_t begin, size_t end);
  size_t Find(size_t from, bool set) const;

  size_t size_ = 0;
  std::vector<uint64_t> bits_;  // none until a run is added
  size_t last_begin_ = 0, last_end_ = 0;  // the run added last
};

// Aho-Corasick over bytes: one pass over a text finds, at each byte, the
// longest run that ends there and hides: a whole pattern, or a run of a
// pattern's leading characters long enough. Nodes are numbered breadth
// first, each node's children side by side; a node costs 14 bytes or less,
// 16 when its patterns carry tags.
class Automaton {
 public:
  Automaton() { root_.fill(-1); }
  // `leading`: a run of the pattern's leading characters hides too, from
  // LeadingRun(its length) characters on. `tag`: bits that say what the
  // pattern is to its user.
  void Add(std::string pattern, bool leading, uint8_t tag = 0);
  // After the last Add.
  void Build();
  bool empty() const { return bytes_.size() <= 1; }

  int32_t Next(int32_t s, unsigned char c) const;
  // The node one byte deeper, or -1.
  int32_t Child(int32_t s, unsigned char c) const;
  // The longest run that ends where `s` stands and hides, or 0.
  uint32_t Hide(int32_t s) const { return hide_[static_cast<size_t>(s)]; }
  // The longest leading run of kMinLeadAtEnd characters or more that ends
  // where `s` stands.
  uint32_t LeadAtEnd(int32_t s) const;
  // The tags of every pattern that ends where `s` stands, and of the one
  // that ends at `s` itself, reached from the root by its bytes.
  uint8_t Tags(int32_t s) const { return tags_.empty() ? 0 : tags_[static_cast<size_t>(s)]; }
  uint8_t OwnTags(int32_t s) const { return own_tags_.empty() ? 0 : own_tags_[static_cast<size_t>(s)]; }

 private:
  struct Pattern {
    std::string text;
    bool leading;
    uint8_t tag;
  };
  uint32_t Depth(int32_t s) const;

  std::vector<Pattern> patterns_;  // until Build
  std::vector<unsigned char> bytes_;
  std::vector<uint32_t> first_;  // the children of s: [first_[s], first_[s + 1])
  std::vector<int32_t> fail_;    // the longest proper suffix in the tree
  std::vector<uint32_t> hide_;
  std::vector<bool> leads_;       // a leading run of kMinLeadAtEnd characters or more
  std::vector<uint32_t> levels_;  // the first node of each depth
  std::vector<uint8_t> tags_, own_tags_;  // none when no pattern has a tag
  std::array<int32_t, 256> root_;
};

// A text that ends in a leading run of a secret this long hides the run.
inline constexpr size_t kMinLeadAtEnd = 4;
// How many leading characters of a value of `chars` characters hide wherever
// they stand: an echo cut short ("Xk9#mP2$vL7...").
size_t LeadingRun(size_t chars);

// The secret values of one body, with the request's, and the forms a text
// may carry them in that no reader decodes: percent-encoded (any bytes
// escaped, either case of hex digits), form-encoded blanks, the secret of a
// URL's user info.
class ValueSearch {
 public:
  struct Found {
    // The body ends inside the value, which may go on wherever else it
    // stands.
    bool cut = false;
    // The body holds it (not the call), counted against kMaxOwnSecretBytes.
    bool own = false;
    // Looked for only whole (its other forms too), not by its leading runs
    // nor a URL's user info: a word prose gives a secret name.
    bool whole = false;
  };
  void Add(std::string_view value, Found found);
  // A secret whose value is not known.
  void Lose() { lost_ = true; }
  // A secret was cut before it was long enough to look for elsewhere, its
  // value is not known, or the body's own secrets passed their limit.
  bool lost() const { return lost_; }
  // After the last Add.
  void Build();

  // Adds to `runs` the bytes of `text` that hold a secret, in the text as
  // it stands and in its percent-decoded view. `text_end`: the text is a
  // string or a text of the body (not a literal or markup), whose end may
  // cut an echo short.
  void Cover(std::string_view text, bool text_end, Runs& runs) const;

 private:
  void AddForms(std::string value, bool leading);
  void Scan(std::string_view text, bool decoded, bool text_end, Runs& runs) const;

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  // Each value, and how: cut off where it was so anywhere, whole where it
  // was so everywhere.
  std::unordered_map<std::string, Found, Hash, std::equal_to<>> values_;
  size_t own_bytes_ = 0;
  Automaton all_;
  Automaton cut_;  // values cut off: each hides the rest of every text it starts in
  bool lost_ = false;
};

}  // namespace sdk::core::jsonrecord::internal
