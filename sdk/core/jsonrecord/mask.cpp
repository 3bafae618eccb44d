#include "sdk/core/jsonrecord/mask.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/jsonrecord/mask_json.h"
#include "sdk/core/jsonrecord/mask_names.h"
#include "sdk/core/jsonrecord/mask_search.h"
#include "sdk/core/jsonrecord/mask_xml.h"

// The walk over a body: which texts it has, which of their bytes hide a
// secret, and the body written again with those as "***". The rules each
// stand in a file of their own: the search over values in mask_search, the
// names in mask_names, each format's decoding in mask_json and mask_xml,
// the user info of a URL in user_info.
namespace sdk::core::jsonrecord {
namespace {

using namespace internal;

enum class Form : char {
  kBare,     // a JSON literal or number, markup: shown as written
  kComment,  // shown as written
  kPlain,    // a body that is neither JSON nor XML: shown as written
  kJson,     // a JSON string's content
  kXmlText,
  kXmlCdata,
  kXmlAttribute,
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

enum class Pass {
  kPieces,   // lists the XML texts, which are then decoded at once
  kSecrets,  // collects the secret values
  kShow,     // writes the body as it may be shown
};

// One walk over a body.
class Walk {
 public:
  Walk(Pass pass, const Names& names, ValueSearch& values, XmlTexts& xml, std::string_view body, std::string* out)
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
        ShowText(Form::kBare, word, word);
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
        Add(Form::kComment, Role::kOwn, Inside(tag, "<!--", "-->"), true);
        continue;
      }
      if (tag.starts_with("<![CDATA[")) {
        Add(Form::kXmlCdata, Role::kJoined, Inside(tag, "<![CDATA[", "]]>"));
        continue;
      }
      if (!IsElementTag(tag)) {
        Add(Form::kBare, Role::kOwn, tag, true);
        continue;
      }
      Flush(tag.data());
      if (tag.starts_with("</")) {
        Add(Form::kBare, Role::kOwn, tag, true);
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
    Add(Form::kPlain, Role::kOwn, s, true);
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
    uint32_t piece;                // its decoded text, or kAsWritten: the raw text
    Form form;
    Role role;
    char quote;  // around an attribute value
  };
  static constexpr uint32_t kAsWritten = UINT32_MAX;
  std::string_view Raw(const Item& item) const { return {begin_ + item.raw_begin, item.raw_size}; }
  std::string_view Text(const Item& item) const {
    return item.piece == kAsWritten ? Raw(item) : xml_.Text(item.piece).value_or("");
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
      xml_.Add(raw, form == Form::kXmlCdata);
      return std::string_view();
    }
    return xml_.Text(next_piece_++);
  }

  // A text of the text being gathered: as it is (`as_written`), or decoded
  // as the XML reader does.
  void Add(Form form, Role role, std::string_view raw, bool as_written = false, char quote = 0) {
    std::optional<std::string_view> text = raw;
    if (!as_written && role != Role::kSecret) {
      text = Piece(raw, form);
      refused_ = refused_ || !text;
    }
    if (pass_ != Pass::kShow) {
      return;
    }
    if (role == Role::kJoined) {
      joined_ += text.value_or("");
    }
    const uint32_t piece = as_written || role == Role::kSecret ? kAsWritten : static_cast<uint32_t>(next_piece_ - 1);
    items_.push_back(
        Item{static_cast<uint32_t>(raw.data() - begin_), static_cast<uint32_t>(raw.size()), piece, form, role, quote});
  }

  // Which bytes of a text hide a secret: the values found in it, and what
  // it gives a secret name. A leading run of a secret at the end of a
  // string or text hides; a literal's or markup's does not.
  Runs Hidden(std::string_view text, Form form) const {
    Runs runs;
    values_.Cover(text, form != Form::kBare, runs);
    std::vector<Runs::Run> named;
    names_.Values(text, form == Form::kPlain, [&](size_t from, size_t end) { named.emplace_back(from, end); });
    runs.Join(std::move(named));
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
    const bool escaped = item.form == Form::kJson || item.form == Form::kXmlText || item.form == Form::kXmlAttribute;
    std::string shown;
    size_t i = at;
    for (size_t r = next; i < end; ++r) {
      const size_t begin = r < runs.size() ? std::clamp(runs[r].first, i, end) : end;
      if (begin > i) {
        const std::string_view part = text.substr(i - at, begin - i);
        if (escaped) {
          AppendEscaped(shown, part, item.form, item.quote);
        } else {
          shown += part;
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
      Show(Item{static_cast<uint32_t>(raw.data() - begin_), static_cast<uint32_t>(raw.size()), kAsWritten, form,
                Role::kOwn, 0},
           text, Hidden(text, form), 0, next);
    }
  }

  // Shows or collects the texts gathered, and what stands between them up to `upto`.
  void Flush(const char* upto) {
    if (pass_ == Pass::kShow && refused_) {
      // What the reader refuses may be read otherwise: no part of it shows.
      Put(kMask);
    } else if (pass_ == Pass::kShow) {
      const Runs joined = Hidden(joined_, Form::kXmlText);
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
          Show(item, text, Hidden(text, item.form), 0, first);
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
    Add(Form::kBare, Role::kOwn, tag.substr(0, i), true);
    while (i < tag.size()) {
      size_t j = i;
      while (j < tag.size() && IsSpace(tag[j])) {
        ++j;
      }
      if (j == tag.size() || tag[j] == '>' || tag[j] == '/') {
        Add(Form::kBare, Role::kOwn, tag.substr(j), true);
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
      Add(Form::kBare, Role::kOwn, name, true);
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
        Add(Form::kBare, Role::kSecret, value);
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
  ValueSearch& values_;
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

bool IsSecretKey(std::string_view key, std::span<const std::string_view> names) { return IsSecretName(key, names); }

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
  ValueSearch values;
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
