#include "sdk/core/jsonrecord/mask_search.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/strings.h"
#include "sdk/core/jsonrecord/user_info.h"

namespace sdk::core::jsonrecord::internal {

void Runs::Add(size_t begin, size_t end) {
  while (!runs_.empty() && runs_.back().second >= begin) {
    begin = std::min(begin, runs_.back().first);
    runs_.pop_back();
  }
  runs_.emplace_back(begin, end);
}

void Runs::Join(std::vector<Run> more) {
  if (more.empty()) {
    return;
  }
  std::vector<Run> all;
  all.reserve(runs_.size() + more.size());
  std::sort(more.begin(), more.end());
  std::merge(runs_.begin(), runs_.end(), more.begin(), more.end(), std::back_inserter(all));
  runs_.clear();
  for (const auto& [begin, end] : all) {
    if (!runs_.empty() && runs_.back().second >= begin) {
      runs_.back().second = std::max(runs_.back().second, end);
    } else {
      runs_.emplace_back(begin, end);
    }
  }
}

void Runs::Whole(std::string_view text) {
  for (auto& [begin, end] : runs_) {
    while (begin > 0 && IsContinuation(text[begin])) {
      --begin;
    }
    while (end < text.size() && IsContinuation(text[end])) {
      ++end;
    }
  }
}

size_t LeadingRun(size_t chars) { return std::min<size_t>(12, std::max<size_t>(6, (2 * chars + 2) / 3)); }

void Automaton::Add(std::string pattern, bool leading) { patterns_.push_back({std::move(pattern), leading}); }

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
  };
  std::string all;
  std::vector<Entry> entries;
  entries.reserve(patterns_.size());
  for (Pattern& p : patterns_) {
    const auto chars = std::count_if(p.text.begin(), p.text.end(), [](char c) { return !IsContinuation(c); });
    entries.push_back({static_cast<uint32_t>(all.size()), static_cast<uint32_t>(p.text.size()), 0,
                       static_cast<uint32_t>(LeadingRun(static_cast<size_t>(chars))), p.leading});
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
        uint32_t j = i;
        for (; j < r.end && all[entries[j].at + depth] == c; ++j) {
          Entry& e = entries[j];
          e.chars += IsContinuation(c) ? 0 : 1;
          hides_here = hides_here || e.size == depth + 1 || (e.leading && e.chars >= e.hides);
          leads = leads || (e.leading && e.chars >= kMinLeadAtEnd);
        }
        next.push_back({static_cast<uint32_t>(bytes_.size()), i, j});
        bytes_.push_back(static_cast<unsigned char>(c));
        hide_.push_back(hides_here ? depth + 1 : 0);
        leads_.push_back(leads);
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
  for (size_t u = 1; u < bytes_.size(); ++u) {
    for (uint32_t v = first_[u]; v < first_[u + 1]; ++v) {
      int32_t f = fail_[u];
      int32_t t;
      while ((t = Child(f, bytes_[v])) < 0 && f != 0) {
        f = fail_[static_cast<size_t>(f)];
      }
      fail_[v] = std::max(t, 0);
      hide_[v] = hide_[v] != 0 ? hide_[v] : hide_[static_cast<size_t>(fail_[v])];
    }
  }
}

int32_t Automaton::Child(int32_t s, unsigned char c) const {
  if (s == 0) {
    return root_[c];
  }
  const uint32_t first = first_[static_cast<size_t>(s)];
  const void* at = std::memchr(bytes_.data() + first, c, first_[static_cast<size_t>(s) + 1] - first);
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

bool IsEscape(std::string_view s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && base::HexValue(s[i + 1]) >= 0 && base::HexValue(s[i + 2]) >= 0;
}

// Every "%XX" decoded once; `escapes` gets the decoded offset of each.
std::string PercentDecoded(std::string_view s, std::vector<size_t>* escapes = nullptr) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsEscape(s, i)) {
      if (escapes != nullptr) {
        escapes->push_back(out.size());
      }
      out += static_cast<char>(base::HexValue(s[i + 1]) * 16 + base::HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool HasEscape(std::string_view s) {
  for (size_t at = s.find('%'); at != kNone; at = s.find('%', at + 1)) {
    if (IsEscape(s, at)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ValueSearch::Add(std::string_view value, bool cut) {
  if (value.size() < kMinEcho) {
    lost_ = lost_ || cut;
    return;
  }
  // A value repeated is looked for once, cut off if it was so anywhere.
  auto [it, added] = values_.emplace(value, cut);
  it->second = it->second || cut;
}

void ValueSearch::Build() {
  while (!values_.empty()) {
    auto entry = values_.extract(values_.begin());
    std::string& value = entry.key();
    if (entry.mapped()) {
      cut_.Add(value, false);
    }
    // In a URL only the secret of its user info leads: its scheme and host
    // are not secret.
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
  std::string decoded = HasEscape(value) ? PercentDecoded(value) : std::string();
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
  Scan(text, text_end, runs);
  if (!HasEscape(text)) {
    return;
  }
  // The percent-decoded view, each run found there mapped back to the
  // escapes it covers.
  std::vector<size_t> escapes;
  const std::string view = PercentDecoded(text, &escapes);
  Runs found;
  Scan(view, text_end, found);
  std::vector<Runs::Run> mapped;
  mapped.reserve(found.runs().size());
  size_t before = 0;  // escapes before the offset being mapped
  auto raw = [&](size_t at) {
    while (before < escapes.size() && escapes[before] < at) {
      ++before;
    }
    return at + 2 * before;
  };
  for (const auto& [begin, end] : found.runs()) {
    const size_t from = raw(begin);
    mapped.emplace_back(from, raw(end));
  }
  runs.Join(std::move(mapped));
}

void ValueSearch::Scan(std::string_view text, bool text_end, Runs& runs) const {
  int32_t s = 0;
  int32_t c = 0;
  size_t cut_from = cut_.empty() ? 0 : kNone;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    s = all_.Next(s, b);
    if (const uint32_t hide = all_.Hide(s); hide > 0) {
      runs.Add(i + 1 - hide, i + 1);
    }
    if (cut_from == kNone) {
      c = cut_.Next(c, b);
      if (const uint32_t cut = cut_.Hide(c); cut > 0) {
        cut_from = i + 1 - cut;
      }
    }
  }
  if (const uint32_t lead = text_end ? all_.LeadAtEnd(s) : 0; lead > 0) {
    runs.Add(text.size() - lead, text.size());
  }
  if (!cut_.empty() && cut_from != kNone) {
    runs.Add(cut_from, text.size());
  }
}

}  // namespace sdk::core::jsonrecord::internal
