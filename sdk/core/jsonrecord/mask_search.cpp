#include "sdk/core/jsonrecord/mask_search.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"
#include "sdk/core/jsonrecord/user_info.h"

namespace sdk::core::jsonrecord::internal {

void Runs::Reset(size_t size) {
  size_ = size;
  bits_.clear();
  last_begin_ = 0;
  last_end_ = 0;
}

void Runs::Add(size_t begin, size_t end) {
  if (begin >= end) {
    return;
  }
  if (bits_.empty()) {
    bits_.resize((size_ + 63) / 64);
  }
  if (begin >= last_begin_ && begin <= last_end_ && last_end_ > last_begin_) {
    if (end > last_end_) {
      Set(last_end_, end);
      last_end_ = end;
    }
    return;
  }
  Set(begin, end);
  if (end >= last_end_) {
    last_begin_ = begin;
    last_end_ = end;
  }
}

void Runs::Set(size_t begin, size_t end) {
  while (begin < end) {
    const size_t word = begin / 64;
    const size_t upto = std::min(end, (word + 1) * 64);
    const size_t n = upto - begin;
    const uint64_t mask = n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1) << (begin % 64);
    bits_[word] |= mask;
    begin = upto;
  }
}

// The first bit at or after `from` that is `set` (or clear), or the end.
size_t Runs::Find(size_t from, bool set) const {
  const size_t size = bits_.size() * 64;
  if (from >= size) {
    return std::max(size, size_);
  }
  size_t word = from / 64;
  uint64_t w = (set ? bits_[word] : ~bits_[word]) & (~uint64_t{0} << (from % 64));
  while (w == 0) {
    if (++word == bits_.size()) {
      return size;
    }
    w = set ? bits_[word] : ~bits_[word];
  }
  return word * 64 + static_cast<size_t>(__builtin_ctzll(w));
}

Runs::Run Runs::Next(size_t from) const {
  const size_t begin = Find(from, true);
  if (begin >= size_) {
    return {kNone, kNone};
  }
  return {begin, std::min(Find(begin, false), size_)};
}

Runs::Run Runs::Next(size_t from, std::string_view text) const {
  auto [begin, end] = Next(from);
  if (begin == kNone) {
    return {kNone, kNone};
  }
  while (begin > 0 && IsContinuation(text[begin])) {
    --begin;
  }
  while (end < text.size() && IsContinuation(text[end])) {
    ++end;
  }
  return {begin, end};
}

size_t LeadingRun(size_t chars) { return std::min<size_t>(12, std::max<size_t>(6, (2 * chars + 2) / 3)); }

void Automaton::Add(std::string pattern, bool leading, uint8_t tag) {
  patterns_.push_back({std::move(pattern), leading, tag});
}

// Level by level from the sorted patterns: the patterns through a node are
// a range of them, split by their next byte into its children.
void Automaton::Build() {
  std::sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) { return a.text < b.text; });
  // The patterns side by side in one text, in order, so that each level
  // reads it from start to end.
  struct Entry {
    uint32_t at, size;
    uint32_t chars = 0;  // read so far
    uint32_t hides;      // from how many characters its leading runs hide
    bool leading;
    uint8_t tag;
  };
  std::string all;
  std::vector<Entry> entries;
  entries.reserve(patterns_.size());
  bool tagged = false;
  for (Pattern& p : patterns_) {
    const auto chars = std::count_if(p.text.begin(), p.text.end(), [](char c) { return !IsContinuation(c); });
    entries.push_back({static_cast<uint32_t>(all.size()), static_cast<uint32_t>(p.text.size()), 0,
                       static_cast<uint32_t>(LeadingRun(static_cast<size_t>(chars))), p.leading, p.tag});
    tagged = tagged || p.tag != 0;
    all += p.text;
    p.text = {};
  }
  patterns_ = {};
  struct Range {
    uint32_t node, begin, end;  // the entries through `node`
  };
  bytes_.reserve(all.size() + 1);
  hide_.reserve(all.size() + 1);
  first_.reserve(all.size() + 2);
  bytes_ = {0};
  hide_ = {0};
  leads_ = {false};
  own_tags_.assign(tagged ? 1 : 0, 0);
  levels_ = {0};
  std::vector<Range> level = {{0, 0, static_cast<uint32_t>(entries.size())}};
  for (uint32_t depth = 0; !level.empty(); ++depth) {
    levels_.push_back(static_cast<uint32_t>(bytes_.size()));
    std::vector<Range> next;
    next.reserve(level.size());
    for (const Range& r : level) {
      first_.push_back(static_cast<uint32_t>(bytes_.size()));
      uint32_t i = r.begin;
      while (i < r.end && entries[i].size == depth) {
        ++i;  // ends at r.node
      }
      while (i < r.end) {
        const char c = all[entries[i].at + depth];
        bool hides_here = false;
        bool leads = false;
        uint8_t tags = 0;
        uint32_t j = i;
        for (; j < r.end && all[entries[j].at + depth] == c; ++j) {
          Entry& e = entries[j];
          e.chars += IsContinuation(c) ? 0 : 1;
          hides_here = hides_here || e.size == depth + 1 || (e.leading && e.chars >= e.hides);
          leads = leads || (e.leading && e.chars >= kMinLeadAtEnd);
          tags |= e.size == depth + 1 ? e.tag : 0;
        }
        next.push_back({static_cast<uint32_t>(bytes_.size()), i, j});
        bytes_.push_back(static_cast<unsigned char>(c));
        hide_.push_back(hides_here ? depth + 1 : 0);
        leads_.push_back(leads);
        if (tagged) {
          own_tags_.push_back(tags);
        }
        i = j;
      }
    }
    level.swap(next);
  }
  first_.push_back(static_cast<uint32_t>(bytes_.size()));
  for (uint32_t v = first_[0]; v < first_[1]; ++v) {
    root_[bytes_[v]] = static_cast<int32_t>(v);
  }
  // A node's link is shallower, so numbered and done before it.
  fail_.assign(bytes_.size(), 0);
  tags_ = own_tags_;
  for (size_t u = 1; u < bytes_.size(); ++u) {
    for (uint32_t v = first_[u]; v < first_[u + 1]; ++v) {
      int32_t f = fail_[u];
      int32_t t;
      while ((t = Child(f, bytes_[v])) < 0 && f != 0) {
        f = fail_[static_cast<size_t>(f)];
      }
      fail_[v] = std::max(t, 0);
      hide_[v] = hide_[v] != 0 ? hide_[v] : hide_[static_cast<size_t>(fail_[v])];
      if (tagged) {
        tags_[v] |= tags_[static_cast<size_t>(fail_[v])];
      }
    }
  }
}

int32_t Automaton::Child(int32_t s, unsigned char c) const {
  if (s == 0) {
    return root_[c];
  }
  const uint32_t first = first_[static_cast<size_t>(s)];
  const uint32_t end = first_[static_cast<size_t>(s) + 1];
  // Most nodes have a child or two, which a call to memchr would cost more than.
  if (end - first <= 8) {
    for (uint32_t v = first; v < end; ++v) {
      if (bytes_[v] == c) {
        return static_cast<int32_t>(v);
      }
    }
    return -1;
  }
  const void* at = std::memchr(bytes_.data() + first, c, end - first);
  return at == nullptr ? -1 : static_cast<int32_t>(static_cast<const unsigned char*>(at) - bytes_.data());
}

int32_t Automaton::Next(int32_t s, unsigned char c) const {
  for (;;) {
    const int32_t t = Child(s, c);
    if (t >= 0) {
      return t;
    }
    if (s == 0) {
      return 0;
    }
    s = fail_[static_cast<size_t>(s)];
  }
}

uint32_t Automaton::Depth(int32_t s) const {
  return static_cast<uint32_t>(std::upper_bound(levels_.begin(), levels_.end(), static_cast<uint32_t>(s)) -
                               levels_.begin() - 1);
}

// Called once per text; the links it follows are no more than the bytes
// the text gave the state, so the texts of a body cost their length.
uint32_t Automaton::LeadAtEnd(int32_t s) const {
  while (s != 0 && !leads_[static_cast<size_t>(s)]) {
    s = fail_[static_cast<size_t>(s)];
  }
  return s == 0 ? 0 : Depth(s);
}

namespace {

// Values shorter than this are not looked for elsewhere: they would match
// ordinary text and hide what the body says.
constexpr size_t kMinEcho = 4;

// Where the `n` bytes of the percent-decoded view that end where the text's
// byte `end` does begin in the text. Read backwards without doubt: a '%' is
// no hex digit, so "%XX" before a byte boundary is always one escape.
size_t RawBegin(std::string_view s, bool decoded, size_t end, size_t n) {
  if (!decoded) {
    return end - n;
  }
  for (; n > 0; --n) {
    end -= end >= 3 && IsEscape(s, end - 3) ? 3 : 1;
  }
  return end;
}

}  // namespace

bool IsEscape(std::string_view s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && base::HexValue(s[i + 1]) >= 0 && base::HexValue(s[i + 2]) >= 0;
}

bool HasEscape(std::string_view s) {
  for (size_t at = s.find('%'); at != kNone; at = s.find('%', at + 1)) {
    if (IsEscape(s, at)) {
      return true;
    }
  }
  return false;
}

std::string PercentDecoded(std::string_view s, Decoding decoding) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsEscape(s, i)) {
      out += static_cast<char>(base::HexValue(s[i + 1]) * 16 + base::HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' && decoding == Decoding::kForm ? ' ' : s[i];
    }
  }
  return out;
}

void ValueSearch::Add(std::string_view value, Found found) {
  if (lost_) {
    return;
  }
  if (value.size() < kMinEcho) {
    lost_ = found.cut;
    return;
  }
  // A value repeated is looked for once.
  if (auto it = values_.find(value); it != values_.end()) {
    it->second.cut = it->second.cut || found.cut;
    it->second.whole = it->second.whole && found.whole;
    return;
  }
  if (found.own && (own_bytes_ += value.size()) > kMaxOwnSecretBytes) {
    lost_ = true;
    values_ = {};
    return;
  }
  values_.emplace(value, found);
}

void ValueSearch::Build() {
  while (!values_.empty()) {
    auto entry = values_.extract(values_.begin());
    std::string& value = entry.key();
    if (entry.mapped().cut) {
      cut_.Add(value, false);
    }
    if (entry.mapped().whole) {
      AddForms(std::move(value), false);
      continue;
    }
    // In a URL only the secret of its user info leads: its scheme and host
    // are not secret.
    // A call's own URL may be mistyped anywhere: its user info runs to its
    // last '@'.
    const UserInfo url = FindUserInfo(value);
    if (url.end > url.secret) {
      AddForms(value.substr(url.secret, url.end - url.secret), true);
    }
    AddForms(std::move(value), !url.url);
  }
  values_ = {};
  all_.Build();
  cut_.Build();
}

// The value, decoded once if it holds escapes (a text may show it so), and
// either with a form's '+' for each blank (the decoded view keeps '+').
void ValueSearch::AddForms(std::string value, bool leading) {
  std::string decoded = HasEscape(value) ? PercentDecoded(value, Decoding::kPercent) : std::string();
  for (std::string* form : {&value, &decoded}) {
    if (form->size() < kMinEcho) {
      continue;
    }
    if (form->find(' ') != kNone) {
      std::string plus = *form;
      std::replace(plus.begin(), plus.end(), ' ', '+');
      all_.Add(std::move(plus), leading);
    }
    all_.Add(std::move(*form), leading);
  }
}

void ValueSearch::Cover(std::string_view text, bool text_end, Runs& runs) const {
  if (all_.empty()) {
    return;
  }
  Scan(text, false, text_end, runs);
  if (HasEscape(text)) {
    Scan(text, true, text_end, runs);
  }
}

// One pass over the text, or over its percent-decoded view (`decoded`),
// decoded as it is read: what is found there is mapped back onto the
// escapes it covers. Runs found one after another that overlap are mapped
// once, as one.
void ValueSearch::Scan(std::string_view text, bool decoded, bool text_end, Runs& runs) const {
  int32_t s = 0;
  int32_t c = 0;
  size_t cut_from = cut_.empty() ? 0 : kNone;
  // The run being found, in the view's bytes and in the text's.
  size_t view_begin = 0, view_end = 0, begin = 0, end = 0;
  size_t at = 0;  // in the view
  for (size_t i = 0; i < text.size(); ++at) {
    const bool escape = decoded && IsEscape(text, i);
    const auto b = escape ? static_cast<unsigned char>(base::HexValue(text[i + 1]) * 16 + base::HexValue(text[i + 2]))
                          : static_cast<unsigned char>(text[i]);
    i += escape ? 3 : 1;
    s = all_.Next(s, b);
    if (const uint32_t hide = all_.Hide(s); hide > 0) {
      const size_t from = at + 1 - hide;
      if (view_end > view_begin && from <= view_end) {
        if (from < view_begin) {
          begin = RawBegin(text, decoded, begin, view_begin - from);
          view_begin = from;
        }
      } else {
        runs.Add(begin, end);
        view_begin = from;
        begin = RawBegin(text, decoded, i, hide);
      }
      view_end = at + 1;
      end = i;
    }
    if (cut_from == kNone) {
      c = cut_.Next(c, b);
      if (const uint32_t cut = cut_.Hide(c); cut > 0) {
        cut_from = RawBegin(text, decoded, i, cut);
      }
    }
  }
  runs.Add(begin, end);
  if (const uint32_t lead = text_end ? all_.LeadAtEnd(s) : 0; lead > 0) {
    runs.Add(RawBegin(text, decoded, text.size(), lead), text.size());
  }
  if (!cut_.empty() && cut_from != kNone) {
    runs.Add(cut_from, text.size());
  }
}

}  // namespace sdk::core::jsonrecord::internal
