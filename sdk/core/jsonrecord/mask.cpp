#include "sdk/core/jsonrecord/mask.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "sdk/core/jsonrecord/reader.h"

namespace sdk::core::jsonrecord {
namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kTokenNames[] = {"access_token", "refresh_token", "id_token", "assertion",
                                            "client_assertion"};
// Values shorter than this are not looked for elsewhere: they would match
// ordinary text and hide what the body says.
constexpr size_t kMinEcho = 4;
// Each text of a body is searched for every value: a real reply holds a few
// secrets, and one made of many would cost their number times its size.
constexpr size_t kMaxValues = 64;
constexpr size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

class Names {
 public:
  explicit Names(std::span<const std::string_view> records) {
    names_.assign(std::begin(kTokenNames), std::end(kTokenNames));
    names_.insert(names_.end(), records.begin(), records.end());
  }

  bool Matches(std::string_view key) const {
    return std::any_of(names_.begin(), names_.end(), [&](std::string_view n) { return KeyMatches(key, n); });
  }

  // Whether the text names a secret as a key, a field or an element does
  // ("<password", "password=", "\"password\":"), which no mask follows in
  // free text; with `anyhow`, whether it names one at all.
  bool NamedIn(std::string_view text, bool anyhow = false) const {
    for (size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && IsWordByte(text[i - 1])) {
        continue;
      }
      for (std::string_view n : names_) {
        const char first = text[i];
        if (Lower(first) != Lower(n[0]) && first != '\xc5' && first != '\xe2') {
          continue;
        }
        size_t end = KeyEndAt(text, i, n);
        if (end == kNone || (end < text.size() && IsWordByte(text[end]))) {
          continue;
        }
        if (anyhow || (i > 0 && text[i - 1] == '<') || text.substr(0, i).ends_with("&lt;")) {
          return true;
        }
        while (end < text.size() && (text[end] == '"' || text[end] == '\'' || text[end] == '\\')) {
          ++end;
        }
        while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
          ++end;
        }
        if (end < text.size() && (text[end] == ':' || text[end] == '=')) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  std::vector<std::string_view> names_;
};

// The secret values a body holds, with those the request carried.
class Values {
 public:
  // A value cut off by the end of the body may go on wherever else it
  // stands: it hides the rest of every text it starts in.
  void Add(std::string value, bool cut) {
    if (value.size() < kMinEcho) {
      lost_ = lost_ || cut;
      return;
    }
    for (Value& v : values_) {
      if (v.text == value) {
        v.cut = v.cut || cut;
        return;
      }
    }
    if (values_.size() == kMaxValues) {
      lost_ = true;
      return;
    }
    values_.push_back({std::move(value), cut});
  }
  // A secret was cut before it was long enough to look for elsewhere, or
  // the body holds more secrets than are looked for.
  bool lost() const { return lost_; }

  // Which bytes of `text` a value covers; empty when none does. A text cut
  // off by the end of the body also hides an end that begins a value.
  std::vector<bool> Covered(std::string_view text, bool cut) const {
    std::vector<bool> covered;
    for (const Value& v : values_) {
      for (size_t n = std::min(v.text.size() - 1, text.size()); cut && n >= kMinEcho; --n) {
        if (text.ends_with(std::string_view(v.text).substr(0, n))) {
          covered.resize(text.size());
          std::fill(covered.end() - static_cast<std::ptrdiff_t>(n), covered.end(), true);
          break;
        }
      }
      for (size_t at = text.find(v.text); at != kNone; at = text.find(v.text, at + 1)) {
        covered.resize(text.size());
        const size_t end = v.cut ? text.size() : at + v.text.size();
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at), covered.begin() + static_cast<std::ptrdiff_t>(end),
                  true);
        if (v.cut) {
          break;
        }
      }
    }
    return covered;
  }

 private:
  struct Value {
    std::string text;
    bool cut;
  };
  std::vector<Value> values_;
  bool lost_ = false;
};

// One unit of a raw text (a character, an escape, a reference) at raw[i]:
// appends what a reader decodes it to and returns where it ends. `ok`
// becomes false for a unit the reader would refuse.
using Unit = size_t (*)(std::string_view raw, size_t i, std::string& text, bool& ok);

size_t LiteralUnit(std::string_view raw, size_t i, std::string& text, bool&) {
  text += raw[i];
  return i + 1;
}

// Four hex digits at `i`, or -1.
int Hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) {
    return -1;
  }
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int d = base::HexValue(s[k]);
    if (d < 0) {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// A character or an escape of a JSON string's content.
size_t JsonUnit(std::string_view raw, size_t i, std::string& text, bool& ok) {
  if (raw[i] != '\\') {
    text += raw[i];
    return i + 1;
  }
  if (i + 1 >= raw.size()) {
    return raw.size();  // cut inside the escape
  }
  const char e = raw[i + 1];
  i += 2;
  switch (e) {
    case '"': case '\\': case '/': text += e; return i;
    case 'b': text += '\b'; return i;
    case 'f': text += '\f'; return i;
    case 'n': text += '\n'; return i;
    case 'r': text += '\r'; return i;
    case 't': text += '\t'; return i;
    case 'u': break;
    default: ok = false; return i;
  }
  int rune = Hex4(raw, i);
  if (rune < 0) {
    ok = false;
    return i;
  }
  i += 4;
  if (rune >= 0xD800 && rune < 0xDC00) {
    int low = i + 1 < raw.size() && raw[i] == '\\' && raw[i + 1] == 'u' ? Hex4(raw, i + 2) : -1;
    if (low < 0xDC00 || low >= 0xE000) {
      ok = false;
      return i;
    }
    i += 6;
    rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
  } else if (rune >= 0xDC00 && rune < 0xE000) {
    ok = false;
    return i;
  }
  base::AppendRune(text, rune);
  return i;
}

// A character of XML text: line ends become "\n", as the XML reader has them.
size_t LineUnit(std::string_view raw, size_t i, std::string& text, bool&) {
  if (raw[i] == '\r') {
    text += '\n';
    return i + 1 < raw.size() && raw[i + 1] == '\n' ? i + 2 : i + 1;
  }
  text += raw[i];
  return i + 1;
}

// A character or a reference of XML character data.
size_t XmlUnit(std::string_view raw, size_t i, std::string& text, bool& ok) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  const size_t semi = raw[i] == '&' ? raw.find(';', i) : kNone;
  if (semi == kNone) {
    return LineUnit(raw, i, text, ok);
  }
  const std::string_view ref = raw.substr(i + 1, semi - i - 1);
  int rune = -1;
  if (ref.size() > 1 && ref[0] == '#') {
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    rune = digits.empty() || digits.size() > 7 ? -1 : 0;
    for (char d : digits) {
      const int v = hex ? base::HexValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
      if (v < 0 || rune < 0) {
        rune = -1;
        break;
      }
      rune = rune * (hex ? 16 : 10) + v;
    }
    rune = rune > 0x10FFFF ? -1 : rune;
  } else {
    for (const auto& [name, c] : kEntities) {
      rune = ref == name ? static_cast<unsigned char>(c) : rune;
    }
  }
  if (rune < 0) {
    text += raw[i];
    return i + 1;
  }
  base::AppendRune(text, rune);
  return semi + 1;
}

std::string Decode(std::string_view raw, Unit unit) {
  std::string text;
  bool ok = true;
  for (size_t i = 0; i < raw.size();) {
    i = unit(raw, i, text, ok);
  }
  return text;
}

struct JsonString {
  size_t length = 0;    // of the raw content, up to the closing quote or the end of a cut body
  bool closed = false;
  bool decoded = true;  // false: an escape JSON does not have, so the text is not the reader's
  std::string text;     // the text as the reader sees it, escapes undone
};

// The string whose content starts at content[0], past its opening quote.
JsonString ReadString(std::string_view content) {
  JsonString str;
  size_t i = 0;
  while (i < content.size() && content[i] != '"') {
    i = JsonUnit(content, i, str.text, str.decoded);
  }
  str.closed = i < content.size();
  str.length = i;
  return str;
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

// Past the object or list opening at `open`, or the end of a cut body.
size_t ContainerEnd(std::string_view s, size_t open) {
  int depth = 0;
  size_t i = open;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      JsonString str = ReadString(s.substr(i + 1));
      i += 1 + str.length + (str.closed ? 1 : 0);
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

// One walk over a body. The first (out null) collects the values of the
// secret members; the second writes the body as it may be shown.
class Walk {
 public:
  Walk(const Names& names, Values& values, std::string_view body, std::string* out)
      : names_(names), values_(values), end_(body.data() + body.size()), out_(out) {}

  // Reads the body as a stream of JSON tokens, broken or cut off as it may
  // be, and masks the value after every key the reader would take for a
  // secret. False when the body holds what no JSON token is, or a string
  // whose escapes JSON does not have: then nothing says where a secret may
  // stand.
  bool JSON(std::string_view s) {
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
        JsonString str = ReadString(s.substr(i + 1));
        const std::string_view content = s.substr(i + 1, str.length);
        const size_t end = i + 1 + str.length + (str.closed ? 1 : 0);
        if (secret_next) {
          Secret(str.text, !str.closed);
          Put("\"");
          Hidden();
          Put(str.closed ? "\"" : "");
          secret_next = false;
        } else {
          if (!str.decoded) {
            return false;
          }
          Put("\"");
          Text(content, &JsonUnit);
          Put(str.closed ? "\"" : "");
          secret_next = names_.Matches(str.text);
        }
        i = end;
        continue;
      }
      if (c == '{' || c == '[') {
        if (secret_next) {
          const size_t end = ContainerEnd(s, i);
          SecretContainer(s, i, end);
          Hidden();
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
        Secret(std::string(word), end == s.size());
        Hidden();
        secret_next = false;
      } else {
        Text(word, &LiteralUnit, /*named=*/false);
        secret_next = names_.Matches(word);
      }
      i = end;
    }
    return true;
  }

  // Masks what stands inside elements named like a secret (nested
  // elements, character data and comments included, up to the matching end
  // tag) and attributes named like one.
  void XML(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] != '<') {
        const size_t lt = std::min(s.find('<', i), s.size());
        Text(s.substr(i, lt - i), &XmlUnit);
        i = lt;
        continue;
      }
      const size_t tag_end = MarkupEnd(s, i);
      const std::string_view tag = s.substr(i, tag_end - i);
      i = tag_end;
      if (Section(tag, "<!--", "-->") || Section(tag, "<![CDATA[", "]]>")) {
        continue;
      }
      if (!IsElementTag(tag)) {
        Text(tag, &LiteralUnit);
        continue;
      }
      if (tag.starts_with("</")) {
        Text(tag, &LiteralUnit, /*named=*/false);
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
        Hidden();
      }
      i = end;
    }
  }

  // A body that is neither JSON nor XML: one text, which nothing shows
  // when it names a secret at all, since nothing tells where its value ends.
  void Plain(std::string_view s) {
    if (out_ != nullptr && names_.NamedIn(s, /*anyhow=*/true)) {
      Hidden();
      return;
    }
    Text(s, &LiteralUnit);
  }

 private:
  void Put(std::string_view raw) {
    if (out_ != nullptr) {
      out_->append(raw);
    }
  }
  void Hidden() { Put(kMask); }
  void Secret(std::string value, bool cut) {
    if (out_ == nullptr) {
      values_.Add(std::move(value), cut);
    }
  }

  // Writes a text with every secret value in it hidden; one that names a
  // secret in a form no mask follows is hidden whole.
  void Text(std::string_view raw, Unit unit, bool named = true) {
    if (out_ == nullptr) {
      return;
    }
    const std::string text = Decode(raw, unit);
    if (named && names_.NamedIn(text)) {
      Hidden();
      return;
    }
    const std::vector<bool> hidden = values_.Covered(text, raw.data() + raw.size() == end_);
    if (hidden.empty()) {
      Put(raw);
      return;
    }
    // Unit by unit again: an escape that decodes to a hidden byte is hidden whole.
    std::string unit_text;
    bool ok = true;
    bool hiding = false;
    size_t k = 0;
    for (size_t i = 0; i < raw.size();) {
      unit_text.clear();
      const size_t next = unit(raw, i, unit_text, ok);
      bool hide = unit_text.empty() && hiding;
      for (size_t b = k; b < k + unit_text.size(); ++b) {
        hide = hide || hidden[b];
      }
      if (hide && !hiding) {
        Hidden();
      } else if (!hide) {
        Put(raw.substr(i, next - i));
      }
      hiding = hide;
      k += unit_text.size();
      i = next;
    }
  }

  // Every string and bare word inside a secret's object or list is secret.
  void SecretContainer(std::string_view s, size_t i, size_t end) {
    while (i < end) {
      if (s[i] == '"') {
        JsonString str = ReadString(s.substr(i + 1, end - i - 1));
        Secret(str.text, !str.closed);
        i += 1 + str.length + (str.closed ? 1 : 0);
      } else if (IsBare(s[i])) {
        const size_t word_end = BareEnd(s.substr(0, end), i);
        Secret(std::string(s.substr(i, word_end - i)), word_end == s.size());
        i = word_end;
      } else {
        ++i;
      }
    }
  }

  // A comment or a CDATA section: literal text between its delimiters.
  bool Section(std::string_view tag, std::string_view open, std::string_view close) {
    if (!tag.starts_with(open)) {
      return false;
    }
    const bool closed = tag.size() >= open.size() + close.size() && tag.ends_with(close);
    Put(open);
    Text(tag.substr(open.size(), tag.size() - open.size() - (closed ? close.size() : 0)), &LineUnit);
    Put(closed ? close : "");
    return true;
  }

  void StartTag(std::string_view tag) {
    size_t i = 1 + TagName(tag).size();
    Text(tag.substr(0, i), &LiteralUnit, /*named=*/false);
    while (i < tag.size()) {
      size_t j = i;
      while (j < tag.size() && IsSpace(tag[j])) {
        ++j;
      }
      if (j == tag.size() || tag[j] == '>' || tag[j] == '/') {
        Put(tag.substr(i, j - i));
        Text(tag.substr(j), &LiteralUnit, /*named=*/false);
        return;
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
      Put(tag.substr(i, j - i));
      Text(name, &LiteralUnit, /*named=*/false);
      Put(tag.substr(j + name.size(), k - j - name.size()));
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
      Put(tag.substr(k, begin - k));
      if (names_.Matches(LocalName(name))) {
        Secret(Decode(value, &XmlUnit), !closed);
        Hidden();
      } else {
        Text(value, &XmlUnit);
      }
      i = closed && quote != 0 ? end + 1 : end;
      Put(tag.substr(end, i - end));
    }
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
    auto piece = [&](std::string text, bool piece_cut) {
      all += text;
      cut = piece_cut;
      Secret(std::string(Trim(text)), piece_cut);
    };
    while (i < end) {
      if (s[i] != '<') {
        const size_t lt = std::min(s.find('<', i), end);
        piece(Decode(s.substr(i, lt - i), &XmlUnit), lt == s.size());
        i = lt;
        continue;
      }
      const size_t markup_end = std::min(MarkupEnd(s, i), end);
      const std::string_view tag = s.substr(i, markup_end - i);
      if (tag.starts_with("<![CDATA[")) {
        const bool closed = tag.ends_with("]]>") && tag.size() >= 12;
        piece(Decode(tag.substr(9, tag.size() - 9 - (closed ? 3 : 0)), &LineUnit), !closed);
      }
      i = markup_end;
    }
    Secret(std::string(Trim(all)), cut);
  }

  const Names& names_;
  Values& values_;
  const char* end_;  // of the body: a text that reaches it may be cut off
  std::string* out_;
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
// the declaration may name ISO-8859-1. None when it holds a control
// character, which a terminal does not draw.
std::optional<std::string> AsText(std::string_view body) {
  std::string text;
  const auto b0 = body.size() >= 2 ? static_cast<unsigned char>(body[0]) : 1;
  const auto b1 = body.size() >= 2 ? static_cast<unsigned char>(body[1]) : 1;
  if (b0 == 0xFE && b1 == 0xFF) {
    text = FromUTF16(body.substr(2), true);
  } else if (b0 == 0xFF && b1 == 0xFE) {
    text = FromUTF16(body.substr(2), false);
  } else if (b0 == 0 || b1 == 0) {
    text = FromUTF16(body, b0 == 0);
  } else if (body.starts_with("\xef\xbb\xbf")) {
    text = body.substr(3);
  } else if (base::EqualFold(DeclaredEncoding(body), "ISO-8859-1")) {
    for (char c : body) {
      base::AppendRune(text, static_cast<unsigned char>(c));
    }
  } else {
    text = body;
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && !IsSpace(c)) {
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace

bool IsSecretKey(std::string_view key, std::span<const std::string_view> names) {
  return Names(names).Matches(key);
}

std::string MaskBody(std::string_view body, const Secrets& secrets) {
  std::optional<std::string> text = AsText(body);
  if (!text) {
    return std::string(kMask);
  }
  const std::string_view s = *text;
  const size_t first = std::min(s.find_first_not_of(" \t\n\r"), s.size());
  if (first == s.size()) {
    return std::move(*text);
  }
  const Names names(secrets.names);
  Values values;
  for (const std::string& v : secrets.values) {
    values.Add(v, false);
  }
  const char form = s[first] == '[' ? '{' : s[first];
  auto walk = [&](std::string* out) {
    Walk w(names, values, s, out);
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
  // Neither walk may show what it cannot follow: nothing says where a
  // secret may stand there, so none of the body is shown.
  if (!walk(nullptr) || values.lost()) {
    return std::string(kMask);
  }
  std::string out;
  walk(&out);
  return out;
}

}  // namespace sdk::core::jsonrecord
