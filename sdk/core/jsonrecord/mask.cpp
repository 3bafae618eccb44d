#include "sdk/core/jsonrecord/mask.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "sdk/core/jsonrecord/reader.h"

namespace sdk::core::jsonrecord {
namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kTokenNames[] = {"access_token", "refresh_token", "id_token", "assertion",
                                            "client_assertion"};
// Values shorter than this are not looked for elsewhere: they would match
// ordinary text and hide what the body says. A text that ends in a leading
// run of a secret this long hides the run.
constexpr size_t kMinEcho = 4;
// A leading run of a secret this long is hidden wherever it stands: an echo
// cut short ("eyJhbGciOiJSUzUxMiIsInR5...").
constexpr size_t kMinRun = 12;
// What the search holds: a body with more secret values, or a longer one, is
// not shown at all.
constexpr size_t kMaxValues = 64;
constexpr size_t kMaxValueBytes = 4096;
// Passwords and connection strings are short: longer values are looked for
// only as they are.
constexpr size_t kMaxEncodedBytes = 512;
// An XML reference ends within this many bytes, else its '&' is literal.
constexpr size_t kMaxReference = 32;
// XML texts the reader refuses each cost a parse of their own; beyond these
// nothing of the body is shown.
constexpr size_t kMaxRefused = 64;
constexpr size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The value that starts at text[at]: a quoted one up to its closing quote
// (escaped as its opening one is), another up to a quote, a blank, '&', ';'
// or the end of the line (an element's also up to '<').
std::pair<size_t, size_t> ValueSpan(std::string_view text, size_t at, bool element) {
  size_t i = at;
  const bool escaped = i + 1 < text.size() && text[i] == '\\' && (text[i + 1] == '"' || text[i + 1] == '\'');
  i += escaped ? 1 : 0;
  if (!element && i < text.size() && (text[i] == '"' || text[i] == '\'')) {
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
    return {begin, std::min(i, text.size())};
  }
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '&' || c == ';' || c == '\n' || c == '\r' ||
        (element && c == '<')) {
      break;
    }
    ++i;
  }
  return {at, i};
}

class Names {
 public:
  explicit Names(std::span<const std::string_view> records) {
    names_.assign(std::begin(kTokenNames), std::end(kTokenNames));
    names_.insert(names_.end(), records.begin(), records.end());
  }

  bool Matches(std::string_view key) const {
    return std::any_of(names_.begin(), names_.end(), [&](std::string_view n) { return KeyMatches(key, n); });
  }

  // Calls found(begin, end) for each value that the text gives a secret
  // name as a field, a member or an element does ("password=k3y",
  // "\"password\": \"k3y\"", "<password>k3y"). Prose that only mentions a
  // name has none.
  template <typename Found>
  void Values(std::string_view text, Found found) const {
    for (size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && IsWordByte(text[i - 1])) {
        continue;
      }
      const char first = text[i];
      for (std::string_view n : names_) {
        if (Lower(first) != Lower(n[0]) && first != '\xc5' && first != '\xe2') {
          continue;
        }
        size_t end = KeyEndAt(text, i, n);
        if (end == kNone || (end < text.size() && IsWordByte(text[end]))) {
          continue;
        }
        const bool element = i > 0 && text[i - 1] == '<' && end < text.size() && text[end] == '>';
        if (element) {
          ++end;
        } else {
          while (end < text.size() && (text[end] == '"' || text[end] == '\'' || text[end] == '\\')) {
            ++end;
          }
          while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
            ++end;
          }
          if (end == text.size() || (text[end] != ':' && text[end] != '=')) {
            continue;
          }
          ++end;
          while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
            ++end;
          }
        }
        const auto [begin, value_end] = ValueSpan(text, end, element);
        if (value_end > begin) {
          found(begin, value_end);
        }
        break;
      }
    }
  }

 private:
  std::vector<std::string_view> names_;
};

// The hidden runs of a text: disjoint, in order.
class Runs {
 public:
  using Run = std::pair<size_t, size_t>;  // [begin, end)

  // A run that ends no sooner than any added before.
  void Add(size_t begin, size_t end) {
    while (!runs_.empty() && runs_.back().second >= begin) {
      begin = std::min(begin, runs_.back().first);
      runs_.pop_back();
    }
    runs_.emplace_back(begin, end);
  }
  // Runs in any order.
  void Join(std::vector<Run> more) {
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
  // Widened so that no character is split.
  void Whole(std::string_view text) {
    for (auto& [begin, end] : runs_) {
      while (begin > 0 && IsContinuation(text[begin])) {
        --begin;
      }
      while (end < text.size() && IsContinuation(text[end])) {
        ++end;
      }
    }
  }
  const std::vector<Run>& runs() const { return runs_; }

 private:
  std::vector<Run> runs_;
};

// All secret values at once (Aho-Corasick): every occurrence of a value, the
// longest leading run of one wherever it is kMinRun long, and at the end of a
// text kMinEcho long. A value cut off by the end of the body may go on
// wherever else it stands: it hides the rest of every text it starts in.
class Search {
 public:
  Search() { root_.fill(-1); nodes_.emplace_back(); }

  void Add(std::string_view pattern, bool cut) {
    int32_t s = 0;
    for (char c : pattern) {
      int32_t t = Child(s, static_cast<unsigned char>(c));
      if (t < 0) {
        t = static_cast<int32_t>(nodes_.size());
        Node& n = nodes_.emplace_back();
        n.byte = static_cast<unsigned char>(c);
        n.depth = nodes_[s].depth + 1;
        if (s == 0) {
          root_[n.byte] = t;
        } else {
          n.next_sibling = nodes_[s].first_child;
          nodes_[s].first_child = t;
        }
      }
      s = t;
    }
    nodes_[s].match = nodes_[s].depth;
    if (cut) {
      nodes_[s].cut = nodes_[s].depth;
    }
  }

  // Links every node to the longest proper suffix that is also in the tree.
  void Build() {
    std::deque<int32_t> queue;
    for (int32_t t : root_) {
      if (t >= 0) {
        queue.push_back(t);
      }
    }
    while (!queue.empty()) {
      const int32_t u = queue.front();
      queue.pop_front();
      for (int32_t v = nodes_[u].first_child; v >= 0; v = nodes_[v].next_sibling) {
        int32_t f = nodes_[u].fail;
        int32_t t;
        while ((t = Child(f, nodes_[v].byte)) < 0 && f != 0) {
          f = nodes_[f].fail;
        }
        Node& n = nodes_[v];
        n.fail = t >= 0 ? t : 0;
        const Node& fail = nodes_[n.fail];
        n.match = n.match != 0 ? n.match : fail.match;
        n.cut = n.cut != 0 ? n.cut : fail.cut;
        queue.push_back(v);
      }
    }
  }

  bool empty() const { return nodes_.size() == 1; }

  // Adds to `runs` the bytes of the text that hold a secret.
  void Cover(std::string_view text, Runs& runs) const {
    if (empty()) {
      return;
    }
    int32_t s = 0;
    size_t cut_from = kNone;
    for (size_t i = 0; i < text.size(); ++i) {
      s = Next(s, static_cast<unsigned char>(text[i]));
      const Node& n = nodes_[s];
      const uint32_t longest = std::max(n.match, n.depth >= kMinRun ? n.depth : 0);
      if (longest > 0) {
        runs.Add(i + 1 - longest, i + 1);
      }
      if (n.cut > 0 && cut_from == kNone) {
        cut_from = i + 1 - n.cut;
      }
    }
    if (nodes_[s].depth >= kMinEcho) {
      runs.Add(text.size() - nodes_[s].depth, text.size());
    }
    if (cut_from != kNone) {
      runs.Add(cut_from, text.size());
    }
  }

 private:
  struct Node {
    int32_t first_child = -1, next_sibling = -1;
    int32_t fail = 0;
    uint32_t depth = 0;
    uint32_t match = 0;  // the longest value that ends here
    uint32_t cut = 0;    // the longest cut-off value that ends here
    unsigned char byte = 0;
  };

  int32_t Child(int32_t s, unsigned char c) const {
    if (s == 0) {
      return root_[c];
    }
    for (int32_t t = nodes_[s].first_child; t >= 0; t = nodes_[t].next_sibling) {
      if (nodes_[t].byte == c) {
        return t;
      }
    }
    return -1;
  }
  int32_t Next(int32_t s, unsigned char c) const {
    for (;;) {
      const int32_t t = Child(s, c);
      if (t >= 0) {
        return t;
      }
      if (s == 0) {
        return 0;
      }
      s = nodes_[s].fail;
    }
  }

  std::vector<Node> nodes_;
  std::array<int32_t, 256> root_;
};

bool IsUnreserved(char c) { return IsWordByte(c) || c == '-' || c == '.' || c == '~'; }

std::string PercentEncoded(std::string_view s, const char* digits, std::string_view blank) {
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (IsUnreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += blank;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const int hi = s[i] == '%' && i + 2 < s.size() ? base::HexValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? base::HexValue(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The password of a URI's user information ("scheme://user:password@host").
std::string_view UriPassword(std::string_view uri) {
  const size_t scheme = uri.find("://");
  if (scheme == kNone) {
    return {};
  }
  std::string_view authority = uri.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  const size_t colon = at == kNone ? kNone : authority.substr(0, at).find(':');
  return colon == kNone ? std::string_view() : authority.substr(colon + 1, at - colon - 1);
}

// The secret values a body holds, with those the request carried.
class Values {
 public:
  void Add(std::string_view value, bool cut) {
    if (value.size() < kMinEcho) {
      lost_ = lost_ || cut;
      return;
    }
    if (value.size() > kMaxValueBytes) {
      lost_ = true;
      return;
    }
    auto [it, added] = seen_.emplace(value, cut);
    it->second = it->second || cut;
    lost_ = lost_ || seen_.size() > kMaxValues;
  }
  // A secret whose value is not known.
  void Lose() { lost_ = true; }
  // A secret was cut before it was long enough to look for elsewhere, or
  // the body holds more secrets than are looked for.
  bool lost() const { return lost_; }

  // Every value, and the forms a text may carry it in that no reader
  // decodes: percent-encoded, and a URI's password.
  void Build() {
    for (const auto& [value, cut] : seen_) {
      const std::string_view password = UriPassword(value);
      for (const std::string& form : {value, std::string(password), PercentDecoded(password)}) {
        if (form.size() < kMinEcho) {
          continue;
        }
        search_.Add(form, cut && form == value);
        if (form.size() > kMaxEncodedBytes) {
          continue;
        }
        for (const std::string& encoded : {PercentEncoded(form, "0123456789ABCDEF", "%20"),
                                           PercentEncoded(form, "0123456789abcdef", "%20"),
                                           PercentEncoded(form, "0123456789ABCDEF", "+")}) {
          if (encoded != form) {
            search_.Add(encoded, false);
          }
        }
      }
    }
    search_.Build();
  }
  const Search& search() const { return search_; }

 private:
  std::unordered_map<std::string, bool> seen_;  // each value, and whether it was cut off
  Search search_;
  bool lost_ = false;
};

// JSON strings as the JSON reader decodes them: by the JSON library's own
// lexer, moved to each string in turn.
class JsonStrings {
 public:
  struct String {
    size_t length = 0;  // of the raw content, up to the closing quote or the end of a cut body
    bool closed = false;
    bool read = true;   // false: the reader refuses the string (an escape JSON lacks, a lone surrogate, bad UTF-8)
    std::string text;   // as the reader decodes it
  };

  explicit JsonStrings(std::string_view body) : end_(body.data() + body.size()), lexer_(Input(this)) {}
  JsonStrings(const JsonStrings&) = delete;
  JsonStrings& operator=(const JsonStrings&) = delete;

  // The string whose opening quote is at `quote`.
  String Read(const char* quote) {
    String str;
    const char* content = quote + 1;
    const char* p = content;
    while (p < end_ && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    }
    if (p == end_ || *p == '"') {  // nothing to decode
      str.length = static_cast<size_t>(p - content);
      str.closed = p < end_;
      str.text.assign(content, p);
      return str;
    }
    at_ = quote;
    eof_ = false;
    const auto token = lexer_.scan();
    str.text = std::move(lexer_.get_string());
    if (token == Lexer::token_type::value_string) {
      str.closed = true;
      str.length = static_cast<size_t>(at_ - content) - 1;
    } else if (eof_) {
      str.length = static_cast<size_t>(end_ - content);
      // A cut inside a character leaves its first bytes.
      size_t keep = str.text.size();
      while (keep > 0 && IsContinuation(str.text[keep - 1])) {
        --keep;
      }
      size_t len = 0;
      if (keep > 0 && (base::DecodeRune(str.text, keep - 1, len) < 0 || keep - 1 + len != str.text.size())) {
        str.text.resize(keep - 1);
      }
    } else {
      str.read = false;
    }
    return str;
  }

 private:
  class Input {
   public:
    using char_type = char;
    explicit Input(JsonStrings* owner) : owner_(owner) {}
    std::char_traits<char>::int_type get_character() {
      if (owner_->at_ == owner_->end_) {
        owner_->eof_ = true;
        return std::char_traits<char>::eof();
      }
      return std::char_traits<char>::to_int_type(*owner_->at_++);
    }

   private:
    JsonStrings* owner_;
  };
  using Lexer = nlohmann::detail::lexer<nlohmann::json, Input>;

  const char* at_ = nullptr;
  const char* end_;
  bool eof_ = false;
  Lexer lexer_;
};

enum class Form : char { kLiteral, kJson, kXmlText, kXmlCdata, kXmlAttribute };

// The texts of an XML body (character data, sections, attribute values) as
// the XML reader decodes them: all of them in one parse of a document made
// of them, each as the text of an element of its own, written and parsed a
// part at a time. (The reader reads no attribute; their values are decoded
// as text is.) A text the reader refuses (a reference to an invalid
// character, say) is marked and the parse goes on after it.
class XmlTexts {
 public:
  explicit XmlTexts(std::string_view body) : body_(body.data()) {}

  void Add(std::string_view raw, Form form) {
    pieces_.push_back(Piece{static_cast<uint32_t>(raw.data() - body_), static_cast<uint32_t>(raw.size()), form});
  }

  // False when the reader refuses more texts than are parsed again.
  bool Decode() {
    static constexpr std::string_view kHead = "<!DOCTYPE d SYSTEM \"d\"><d>";
    static constexpr size_t kPart = 64 << 10;
    size_t next = 0;
    for (size_t refused = 0; next < pieces_.size(); ++refused) {
      XML_Parser parser = refused > kMaxRefused ? nullptr : XML_ParserCreate("UTF-8");
      if (parser == nullptr) {
        return false;
      }
      Parse parse{this, next};
      const auto begin = static_cast<uint32_t>(texts_.size());
      XML_SetUserData(parser, &parse);
      XML_SetElementHandler(parser, OnStart, nullptr);
      XML_SetCharacterDataHandler(parser, OnText);
      XML_SetSkippedEntityHandler(parser, OnSkipped);
      std::string part(kHead);
      size_t written = 0;  // of this parse's document, before `part`
      size_t k = next;
      bool ok = true;
      auto flush = [&](size_t at_least) {
        if (ok && part.size() >= at_least) {
          ok = XML_Parse(parser, part.data(), static_cast<int>(part.size()), XML_FALSE) == XML_STATUS_OK;
          written += part.size();
          part.clear();
        }
      };
      for (; ok && k < pieces_.size(); ++k) {
        pieces_[k].doc_begin = static_cast<uint32_t>(written + part.size());
        Write(pieces_[k], part, [&] { flush(kPart); });
      }
      part += "</d>";
      ok = ok && XML_Parse(parser, part.data(), static_cast<int>(part.size()), XML_TRUE) == XML_STATUS_OK;
      const auto where = static_cast<size_t>(XML_GetCurrentByteIndex(parser));
      XML_ParserFree(parser);
      if (ok) {
        return true;
      }
      // The text the parse stopped in is refused; the next parse starts after it.
      const auto first = pieces_.begin() + static_cast<std::ptrdiff_t>(next);
      const auto after = std::upper_bound(first, pieces_.begin() + static_cast<std::ptrdiff_t>(k), where,
                                          [](size_t at, const Piece& p) { return at < p.doc_begin; });
      if (after == first) {
        return false;
      }
      Piece& bad = *(after - 1);
      // The pieces before it were read whole; what it began is dropped.
      bad.refused = true;
      bad.text_begin = &bad == &*first ? begin : (&bad - 1)->text_begin + (&bad - 1)->text_size;
      bad.text_size = 0;
      texts_.resize(bad.text_begin);
      next = static_cast<size_t>(after - pieces_.begin());
    }
    return true;
  }

  // The text of the i-th piece added, or none when the reader refuses it.
  std::optional<std::string_view> Text(size_t i) const {
    if (i >= pieces_.size() || pieces_[i].refused) {
      return std::nullopt;
    }
    return std::string_view(texts_).substr(pieces_[i].text_begin, pieces_[i].text_size);
  }

 private:
  struct Piece {
    uint32_t raw_begin, raw_size;  // in the body
    Form form;
    bool refused = false;
    uint32_t doc_begin = 0;  // in the parse that reads it
    uint32_t text_begin = 0, text_size = 0;
  };
  struct Parse {
    XmlTexts* self;
    size_t next;  // the piece whose element starts next
  };

  // The piece as an element of the document: '&' that begins no reference
  // within the bound, '<' and "]]>" as the literal text they are. Calls
  // `more` as the document grows. A piece with a character reference
  // longer than the bound, which the reader may read, is refused.
  template <typename More>
  void Write(Piece& p, std::string& doc, More more) const {
    const std::string_view raw(body_ + p.raw_begin, p.raw_size);
    auto reference = [&](size_t amp) {
      const std::string_view rest = raw.substr(amp + 1, kMaxReference);
      const size_t end = rest.find_first_of(";& \t\r\n");
      if (end == kNone || rest[end] != ';') {
        p.refused = p.refused || (rest.starts_with('#') && (end == kNone || rest[end] == '&') &&
                                  rest.size() == kMaxReference);
        return false;
      }
      return true;
    };
    for (size_t amp = raw.find('&'); p.form != Form::kXmlCdata && amp != kNone; amp = raw.find('&', amp + 1)) {
      reference(amp);
    }
    if (p.refused) {
      doc += "<p/>";
      return;
    }
    doc += p.form == Form::kXmlCdata ? "<p><![CDATA[" : "<p>";
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (p.form == Form::kXmlCdata) {
        doc += c;
      } else if (c == '&' && !reference(i)) {
        doc += "&amp;";
      } else if (c == '<') {
        doc += "&lt;";
      } else if (c == '>' && i >= 2 && raw[i - 1] == ']' && raw[i - 2] == ']') {
        doc += "&gt;";
      } else {
        doc += c;
      }
      if ((i & 0xFFF) == 0) {
        more();
      }
    }
    doc += p.form == Form::kXmlCdata ? "]]></p>" : "</p>";
    more();
  }

  static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char**) {
    auto* parse = static_cast<Parse*>(user);
    if (name[0] != 'p') {
      return;
    }
    XmlTexts& self = *parse->self;
    Piece& p = self.pieces_[parse->next++];
    p.text_begin = static_cast<uint32_t>(self.texts_.size());
  }
  static void XMLCALL OnText(void* user, const XML_Char* s, int len) {
    auto* parse = static_cast<Parse*>(user);
    if (parse->next == 0) {
      return;
    }
    XmlTexts& self = *parse->self;
    self.texts_.append(s, static_cast<size_t>(len));
    self.pieces_[parse->next - 1].text_size += static_cast<uint32_t>(len);
  }

  const char* body_;
  // An entity the document does not declare, which the reader refuses,
  // stays as it is written.
  static void XMLCALL OnSkipped(void* user, const XML_Char* name, int) {
    const std::string text = "&" + std::string(name) + ";";
    OnText(user, text.data(), static_cast<int>(text.size()));
  }

  std::vector<Piece> pieces_;
  std::string texts_;
};

// Appends a decoded text as its form writes it, control characters escaped.
void AppendEscaped(std::string& out, std::string_view text, Form form, char quote) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    int control = c < 0x20 && !(form != Form::kJson && IsSpace(text[i])) ? c : -1;
    if (c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
               IsContinuation(text[i + 1])) {
      control = static_cast<unsigned char>(text[++i]);
    }
    if (control >= 0) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += form == Form::kJson ? "\\u00" : "&#x";
      out += kDigits[control >> 4];
      out += kDigits[control & 15];
      out += form == Form::kJson ? "" : ";";
      continue;
    }
    if (form == Form::kJson && (c == '"' || c == '\\')) {
      out += '\\';
    } else if (form == Form::kXmlText || form == Form::kXmlAttribute) {
      if (c == '&' || c == '<' || c == '>' || (c == static_cast<unsigned char>(quote) && quote != 0)) {
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : "&apos;";
        continue;
      }
    }
    out += static_cast<char>(c);
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Numbers, true, false, null, and the bare words of a broken body.
bool IsBare(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

size_t BareEnd(std::string_view s, size_t i) {
  while (i < s.size() && IsBare(s[i])) {
    ++i;
  }
  return i;
}

// Where the markup at `open` ('<') ends: past "-->", "]]>" or '>', or the
// end of a cut body. Quoted attribute values may hold '>'.
size_t MarkupEnd(std::string_view s, size_t open) {
  auto past = [&](std::string_view close) {
    size_t at = s.find(close, open);
    return at == kNone ? s.size() : at + close.size();
  };
  std::string_view rest = s.substr(open);
  if (rest.starts_with("<!--")) {
    return past("-->");
  }
  if (rest.starts_with("<![CDATA[")) {
    return past("]]>");
  }
  char quote = 0;
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (quote != 0) {
      quote = s[i] == quote ? 0 : quote;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '>') {
      return i + 1;
    }
  }
  return s.size();
}

bool IsNameEnd(char c) { return IsSpace(c) || c == '>' || c == '/' || c == '='; }

// The element name of a start or end tag ("<ns:password ...>" gives "ns:password").
std::string_view TagName(std::string_view tag) {
  size_t begin = tag.starts_with("</") ? 2 : 1;
  size_t end = begin;
  while (end < tag.size() && !IsNameEnd(tag[end])) {
    ++end;
  }
  return tag.substr(begin, end - begin);
}

std::string_view LocalName(std::string_view name) {
  if (auto colon = name.rfind(':'); colon != kNone) {
    name.remove_prefix(colon + 1);
  }
  return name;
}

bool IsElementTag(std::string_view tag) { return tag.size() > 1 && tag[1] != '!' && tag[1] != '?'; }

bool SelfClosing(std::string_view tag) { return tag.ends_with("/>"); }

// A section's content between its delimiters (the closing one may be cut off).
std::string_view Inside(std::string_view tag, std::string_view open, std::string_view close) {
  const bool closed = tag.size() >= open.size() + close.size() && tag.ends_with(close);
  return tag.substr(open.size(), tag.size() - open.size() - (closed ? close.size() : 0));
}

enum class Pass {
  kPieces,   // lists the XML texts, which are then decoded at once
  kSecrets,  // collects the secret values
  kShow,     // writes the body as it may be shown
};

// One walk over a body.
class Walk {
 public:
  Walk(Pass pass, const Names& names, Values& values, XmlTexts& xml, std::string_view body, std::string* out)
      : pass_(pass),
        names_(names),
        values_(values),
        xml_(xml),
        begin_(body.data()),
        end_(body.data() + body.size()),
        out_(out),
        shown_(body.data()) {}

  // Reads the body as a stream of JSON tokens, broken or cut off as it may
  // be, and masks the value after every key the reader would take for a
  // secret. False when the body holds what no JSON token is, or a string
  // the reader refuses: then nothing says where a secret may stand.
  bool JSON(std::string_view s) {
    JsonStrings strings(s);
    bool secret_next = false;  // a secret's key was read; its value follows
    size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (IsSpace(c) || c == ':') {
        Put(s.substr(i++, 1));
        continue;
      }
      if (c == ',' || c == '}' || c == ']') {
        secret_next = false;
        Put(s.substr(i++, 1));
        continue;
      }
      if (c == '"') {
        JsonStrings::String str = strings.Read(s.data() + i);
        if (!str.read) {
          return false;
        }
        const std::string_view content = s.substr(i + 1, str.length);
        Put("\"");
        if (secret_next) {
          Secret(str.text, !str.closed);
          Put(kMask);
          secret_next = false;
        } else {
          ShowText(Form::kJson, content, str.text);
          secret_next = names_.Matches(str.text);
        }
        Put(str.closed ? "\"" : "");
        i += 1 + str.length + (str.closed ? 1 : 0);
        continue;
      }
      if (c == '{' || c == '[') {
        if (secret_next) {
          const size_t end = SecretContainer(strings, s, i);
          if (end == kNone) {
            return false;
          }
          Put(kMask);
          secret_next = false;
          i = end;
        } else {
          Put(s.substr(i++, 1));
        }
        continue;
      }
      if (!IsBare(c)) {
        return false;
      }
      const size_t end = BareEnd(s, i);
      const std::string_view word = s.substr(i, end - i);
      if (secret_next) {
        Secret(word, end == s.size());
        Put(kMask);
        secret_next = false;
      } else {
        ShowText(Form::kLiteral, word, word);
        secret_next = names_.Matches(word);
      }
      i = end;
    }
    return true;
  }

  // Masks what stands inside elements named like a secret (nested
  // elements, character data and comments included, up to the matching end
  // tag) and attributes named like one. Character data is searched as the
  // reader joins it: across sections, comments and references.
  void XML(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] != '<') {
        const size_t lt = std::min(s.find('<', i), s.size());
        Add(Form::kXmlText, Role::kJoined, s.substr(i, lt - i));
        i = lt;
        continue;
      }
      const size_t tag_end = MarkupEnd(s, i);
      const std::string_view tag = s.substr(i, tag_end - i);
      i = tag_end;
      if (tag.starts_with("<!--")) {
        Add(Form::kLiteral, Role::kOwn, Inside(tag, "<!--", "-->"), true);
        continue;
      }
      if (tag.starts_with("<![CDATA[")) {
        Add(Form::kXmlCdata, Role::kJoined, Inside(tag, "<![CDATA[", "]]>"));
        continue;
      }
      if (!IsElementTag(tag)) {
        Add(Form::kLiteral, Role::kOwn, tag, true);
        continue;
      }
      Flush(tag.data());
      if (tag.starts_with("</")) {
        Add(Form::kLiteral, Role::kOwn, tag, true);
        Flush(tag.data() + tag.size());
        continue;
      }
      StartTag(tag);
      const std::string_view name = TagName(tag);
      if (SelfClosing(tag) || !names_.Matches(LocalName(name))) {
        continue;
      }
      const size_t end = ElementEnd(s, i, name);
      SecretContent(s, i, end);
      if (end > i) {
        Put(kMask);
        shown_ = s.data() + end;
      }
      i = end;
    }
    Flush(s.data() + s.size());
  }

  // A body that is neither JSON nor XML: one text.
  void Plain(std::string_view s) {
    Add(Form::kLiteral, Role::kOwn, s, true);
    Flush(s.data() + s.size());
  }

 private:
  enum class Role : char {
    kJoined,  // character data, searched with the rest of its element's
    kOwn,     // a text searched alone
    kSecret,  // a secret's value, shown as "***"
  };
  // A text of the body; what stands between texts is shown as it is.
  struct Item {
    uint32_t raw_begin, raw_size;  // in the body
    uint32_t piece;                // its decoded text, or kLiteral: the raw text
    Form form;
    Role role;
    char quote;  // around an attribute value
  };
  static constexpr uint32_t kLiteral = UINT32_MAX;
  std::string_view Raw(const Item& item) const { return {begin_ + item.raw_begin, item.raw_size}; }
  std::string_view Text(const Item& item) const {
    return item.piece == kLiteral ? Raw(item) : xml_.Text(item.piece).value_or("");
  }

  void Put(std::string_view raw) {
    if (out_ != nullptr) {
      out_->append(raw);
    }
  }
  void Secret(std::string_view value, bool cut) {
    if (pass_ == Pass::kSecrets) {
      values_.Add(value, cut);
    }
  }
  bool Ends(std::string_view raw) const { return raw.data() + raw.size() == end_; }

  // The next XML text as the reader decodes it, or none when it refuses it.
  std::optional<std::string_view> Piece(std::string_view raw, Form form) {
    if (pass_ == Pass::kPieces) {
      xml_.Add(raw, form);
      return std::string_view();
    }
    return xml_.Text(next_piece_++);
  }

  // A text of the text being gathered: as it is (`literal`), or decoded as
  // the XML reader does.
  void Add(Form form, Role role, std::string_view raw, bool literal = false, char quote = 0) {
    std::optional<std::string_view> text = raw;
    if (!literal && role != Role::kSecret) {
      text = Piece(raw, form);
      refused_ = refused_ || !text;
    }
    if (pass_ != Pass::kShow) {
      return;
    }
    if (role == Role::kJoined) {
      joined_ += text.value_or("");
    }
    const uint32_t piece = literal || role == Role::kSecret ? kLiteral : static_cast<uint32_t>(next_piece_ - 1);
    items_.push_back(
        Item{static_cast<uint32_t>(raw.data() - begin_), static_cast<uint32_t>(raw.size()), piece, form, role, quote});
  }

  // Which bytes of a text hide a secret: the values found in it, and what
  // it gives a secret name.
  Runs Hidden(std::string_view text) const {
    Runs runs;
    values_.search().Cover(text, runs);
    std::vector<Runs::Run> named;
    names_.Values(text, [&](size_t from, size_t end) { named.emplace_back(from, end); });
    if (!named.empty()) {
      runs.Join(std::move(named));
    }
    runs.Whole(text);
    return runs;
  }

  // Writes one item, whose text starts at `at` of the text that `hidden`
  // covers: its hidden bytes as "***". `next` is the first run that may
  // reach it.
  void Show(const Item& item, std::string_view text, const Runs& hidden, size_t at, size_t& next) {
    const auto& runs = hidden.runs();
    const size_t end = at + text.size();
    while (next < runs.size() && runs[next].second <= at) {
      ++next;
    }
    if (next == runs.size() || runs[next].first >= end || text.empty()) {
      Put(Raw(item));
      return;
    }
    // Written again from the text as decoded, in the item's own form.
    std::string shown;
    size_t i = at;
    for (size_t r = next; i < end; ++r) {
      const size_t begin = r < runs.size() ? std::clamp(runs[r].first, i, end) : end;
      if (begin > i) {
        const std::string_view part = text.substr(i - at, begin - i);
        if (item.form == Form::kLiteral || item.form == Form::kXmlCdata) {
          shown += part;
        } else {
          AppendEscaped(shown, part, item.form, item.quote);
        }
      }
      if (begin < end) {
        shown += kMask;
        i = std::min(runs[r].second, end);
      } else {
        i = end;
      }
    }
    Put(shown);
  }

  // One text on its own, at once.
  void ShowText(Form form, std::string_view raw, std::string_view text) {
    if (pass_ == Pass::kShow) {
      size_t next = 0;
      Show(Item{static_cast<uint32_t>(raw.data() - begin_), static_cast<uint32_t>(raw.size()), kLiteral, form,
                Role::kOwn, 0},
           text, Hidden(text), 0, next);
    }
  }

  // Shows or collects the texts gathered, and what stands between them up to `upto`.
  void Flush(const char* upto) {
    if (pass_ == Pass::kShow && refused_) {
      // What the reader refuses may be read otherwise: no part of it shows.
      Put(kMask);
    } else if (pass_ == Pass::kShow) {
      const Runs joined = Hidden(joined_);
      size_t at = 0;
      size_t next = 0;
      for (const Item& item : items_) {
        const char* raw = begin_ + item.raw_begin;
        Put(std::string_view(shown_, static_cast<size_t>(raw - shown_)));
        shown_ = raw + item.raw_size;
        const std::string_view text = Text(item);
        if (item.role == Role::kSecret) {
          Put(kMask);
        } else if (item.role == Role::kOwn) {
          size_t first = 0;
          Show(item, text, Hidden(text), 0, first);
        } else {
          Show(item, text, joined, at, next);
          at += text.size();
        }
      }
      Put(std::string_view(shown_, static_cast<size_t>(upto - shown_)));
    }
    shown_ = upto;
    items_.clear();
    joined_.clear();
    refused_ = false;
  }

  // Every string and bare word inside a secret's object or list is secret.
  // Returns where the container ends (or the end of a cut body), or none
  // for a string the reader refuses.
  size_t SecretContainer(JsonStrings& strings, std::string_view s, size_t open) {
    int depth = 0;
    size_t i = open;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        JsonStrings::String str = strings.Read(s.data() + i);
        if (!str.read) {
          return kNone;
        }
        Secret(str.text, !str.closed);
        i += 1 + str.length + (str.closed ? 1 : 0);
        continue;
      }
      if (IsBare(c)) {
        const size_t end = BareEnd(s, i);
        Secret(s.substr(i, end - i), end == s.size());
        i = end;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return s.size();
  }

  void StartTag(std::string_view tag) {
    size_t i = 1 + TagName(tag).size();
    Add(Form::kLiteral, Role::kOwn, tag.substr(0, i), true);
    while (i < tag.size()) {
      size_t j = i;
      while (j < tag.size() && IsSpace(tag[j])) {
        ++j;
      }
      if (j == tag.size() || tag[j] == '>' || tag[j] == '/') {
        Add(Form::kLiteral, Role::kOwn, tag.substr(j), true);
        break;
      }
      size_t name_end = j;
      while (name_end < tag.size() && !IsNameEnd(tag[name_end])) {
        ++name_end;
      }
      const std::string_view name = tag.substr(j, std::max(name_end, j + 1) - j);
      size_t k = j + name.size();
      while (k < tag.size() && (IsSpace(tag[k]) || tag[k] == '=')) {
        ++k;
      }
      Add(Form::kLiteral, Role::kOwn, name, true);
      i = k;
      if (k == j + name.size()) {
        continue;  // a name without a value
      }
      const char quote = k < tag.size() && (tag[k] == '"' || tag[k] == '\'') ? tag[k] : 0;
      const size_t begin = quote != 0 ? k + 1 : k;
      size_t end = begin;
      while (end < tag.size() && (quote != 0 ? tag[end] != quote : !IsSpace(tag[end]) && tag[end] != '>')) {
        ++end;
      }
      const bool closed = quote == 0 || end < tag.size();
      const std::string_view value = tag.substr(begin, end - begin);
      if (names_.Matches(LocalName(name))) {
        const std::optional<std::string_view> text = Piece(value, Form::kXmlAttribute);
        if (!text) {
          values_.Lose();
        } else {
          Secret(*text, !closed);
        }
        Add(Form::kLiteral, Role::kSecret, value);
      } else {
        Add(Form::kXmlAttribute, Role::kOwn, value, false, quote == 0 ? '"' : quote);
      }
      i = closed && quote != 0 ? end + 1 : end;
    }
    Flush(tag.data() + tag.size());
  }

  // Where the content of the element named `name` that starts at `i` ends:
  // at its matching end tag, or the end of a cut body.
  static size_t ElementEnd(std::string_view s, size_t i, std::string_view name) {
    int depth = 1;
    while (i < s.size()) {
      const size_t lt = s.find('<', i);
      if (lt == kNone) {
        return s.size();
      }
      const size_t markup_end = MarkupEnd(s, lt);
      const std::string_view inner = s.substr(lt, markup_end - lt);
      if (IsElementTag(inner) && TagName(inner) == name) {
        if (inner.starts_with("</")) {
          --depth;
        } else if (!SelfClosing(inner)) {
          ++depth;
        }
      }
      if (depth == 0) {
        return lt;
      }
      i = markup_end;
    }
    return s.size();
  }

  // The character data inside a secret element (and its CDATA) is secret:
  // each piece, and all of it together, as the reader joins it across
  // comments and sections.
  void SecretContent(std::string_view s, size_t i, size_t end) {
    std::string all;
    bool cut = false;
    bool known = true;
    auto piece = [&](std::string_view raw, Form form) {
      const std::optional<std::string_view> text = Piece(raw, form);
      known = known && text.has_value();
      all += text.value_or("");
      cut = Ends(raw);
      Secret(Trim(text.value_or("")), cut);
    };
    while (i < end) {
      if (s[i] != '<') {
        const size_t lt = std::min(s.find('<', i), end);
        piece(s.substr(i, lt - i), Form::kXmlText);
        i = lt;
        continue;
      }
      const size_t markup_end = std::min(MarkupEnd(s, i), end);
      const std::string_view tag = s.substr(i, markup_end - i);
      if (tag.starts_with("<![CDATA[")) {
        piece(Inside(tag, "<![CDATA[", "]]>"), Form::kXmlCdata);
      }
      i = markup_end;
    }
    if (pass_ == Pass::kSecrets && !known) {
      values_.Lose();
    }
    Secret(Trim(all), cut);
  }

  const Pass pass_;
  const Names& names_;
  Values& values_;
  XmlTexts& xml_;
  const char* begin_;
  const char* end_;  // of the body: a text that reaches it may be cut off
  std::string* out_;
  const char* shown_;  // of the body: what is shown up to here (XML and plain bodies)
  size_t next_piece_ = 0;
  // The text being gathered: its items, and the joined character data.
  std::vector<Item> items_;
  std::string joined_;
  bool refused_ = false;
};

// The encoding an XML declaration names, or empty.
std::string_view DeclaredEncoding(std::string_view body) {
  if (!body.starts_with("<?xml")) {
    return {};
  }
  std::string_view decl = body.substr(0, body.find("?>"));
  size_t at = decl.find("encoding");
  if (at == kNone) {
    return {};
  }
  at += 8;
  while (at < decl.size() && (IsSpace(decl[at]) || decl[at] == '=')) {
    ++at;
  }
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) {
    return {};
  }
  const size_t end = decl.find(decl[at], at + 1);
  return end == kNone ? std::string_view() : decl.substr(at + 1, end - at - 1);
}

std::string FromUTF16(std::string_view s, bool big_endian) {
  std::string out;
  auto unit = [&](size_t i) {
    const auto hi = static_cast<unsigned char>(s[big_endian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(s[big_endian ? i + 1 : i]);
    return (hi << 8) | lo;
  };
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int rune = unit(i);
    if (rune >= 0xD800 && rune < 0xDC00 && i + 3 < s.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      rune = 0x10000 + ((rune - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (rune >= 0xD800 && rune < 0xE000) {
      rune = 0xFFFD;
    }
    base::AppendRune(out, rune);
  }
  return out;
}

// The body as UTF-8 text, decoded as the XML reader decodes a document: a
// byte-order mark, or a zero byte among the first two, means UTF-16; else
// the declaration may name ISO-8859-1. `decoded` holds the text when it is
// not the body itself.
std::string_view AsText(std::string_view body, std::string& decoded) {
  const auto b0 = body.size() >= 2 ? static_cast<unsigned char>(body[0]) : 1;
  const auto b1 = body.size() >= 2 ? static_cast<unsigned char>(body[1]) : 1;
  if (b0 == 0xFE && b1 == 0xFF) {
    decoded = FromUTF16(body.substr(2), true);
  } else if (b0 == 0xFF && b1 == 0xFE) {
    decoded = FromUTF16(body.substr(2), false);
  } else if (b0 == 0 || b1 == 0) {
    decoded = FromUTF16(body, b0 == 0);
  } else if (body.starts_with("\xef\xbb\xbf")) {
    return body.substr(3);
  } else if (base::EqualFold(DeclaredEncoding(body), "ISO-8859-1")) {
    for (char c : body) {
      base::AppendRune(decoded, static_cast<unsigned char>(c));
    }
  } else {
    return body;
  }
  return decoded;
}

// A control character (C0 but white space, DEL or C1), which a terminal
// does not draw.
bool HasControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !IsSpace(text[i])) || c == 0x7F ||
        (c == 0xC2 && i + 1 < text.size() && IsContinuation(text[i + 1]) &&
         static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsSecretKey(std::string_view key, std::span<const std::string_view> names) {
  return Names(names).Matches(key);
}

std::string MaskBody(std::string_view body, const Secrets& secrets) {
  std::string decoded;
  const std::string_view s = AsText(body, decoded);
  if (HasControl(s)) {
    return std::string(kMask);
  }
  const size_t first = std::min(s.find_first_not_of(" \t\n\r"), s.size());
  if (first == s.size()) {
    return std::string(s);
  }
  const Names names(secrets.names);
  Values values;
  for (const std::string& v : secrets.values) {
    values.Add(v, false);
  }
  XmlTexts xml(s);
  const char form = s[first] == '[' ? '{' : s[first];
  auto walk = [&](Pass pass, std::string* out) {
    Walk w(pass, names, values, xml, s, out);
    if (form == '{') {
      return w.JSON(s);
    }
    if (form == '<') {
      w.XML(s);
    } else {
      w.Plain(s);
    }
    return true;
  };
  if (form == '<') {
    walk(Pass::kPieces, nullptr);
    if (!xml.Decode()) {
      return std::string(kMask);
    }
  }
  // Neither walk may show what it cannot follow: nothing says where a
  // secret may stand there, so none of the body is shown.
  if (!walk(Pass::kSecrets, nullptr) || values.lost()) {
    return std::string(kMask);
  }
  values.Build();
  std::string out;
  out.reserve(s.size());
  walk(Pass::kShow, &out);
  return out;
}

}  // namespace sdk::core::jsonrecord
