#include "sdk/core/jsonrecord/mask.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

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
  const bool json = form == Form::kJson;
  const bool xml = form == Form::kXmlText || form == Form::kXmlAttribute;
  for (size_t i = 0; i < text.size(); ++i) {
    // What stands as it is, at once.
    size_t plain = i;
    for (; plain < text.size(); ++plain) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c == 0x7F || c == 0xC2 || (json && (c == '"' || c == '\\')) ||
          (xml && (c == '&' || c == '<' || c == '>' || (c == static_cast<unsigned char>(quote) && quote != 0)))) {
        break;
      }
    }
    out.append(text, i, plain - i);
    if ((i = plain) == text.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    int control = c < 0x20 && (json || !IsSpace(text[i])) ? c : -1;
    if (c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
               IsContinuation(text[i + 1])) {
      control = static_cast<unsigned char>(text[++i]);
    }
    if (control >= 0) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += json ? "\\u00" : "&#x";
      out += kDigits[control >> 4];
      out += kDigits[control & 15];
      out += json ? "" : ";";
      continue;
    }
    if (json && (c == '"' || c == '\\')) {
      out += '\\';
    } else if (xml) {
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

// The literals a secret member may hold, which say nothing of the secret:
// hidden where they stand, looked for nowhere else.
bool IsLiteral(std::string_view word) { return word == "null" || word == "true" || word == "false"; }

enum class Pass {
  kPieces,   // gives the XML texts to their reader, which decodes them as they come
  kSecrets,  // collects the secret values
  kShow,     // writes the body as it may be shown
};

// One walk over a body.
class Walk {
 public:
  Walk(Pass pass, const Names& names, ValueSearch& values, const XmlTexts& xml, XmlTexts* pieces,
       std::string_view body, std::string* out)
      : pass_(pass),
        names_(names),
        values_(values),
        xml_(xml),
        pieces_(pieces),
        reader_(xml),
        begin_(body.data()),
        end_(body.data() + body.size()),
        out_(out) {}

  // Reads the body as a stream of JSON tokens, broken or cut off as it may
  // be, and masks the value after every key the reader would take for a
  // secret. False when the body holds what no JSON token is, or a string
  // the reader refuses: then nothing says where a secret may stand.
  bool JSON(std::string_view s) {
    JsonStrings strings(s);
    JsonStrings::String str;
    // The string or word read last, a key if a value follows it: asked
    // only then, as most strings of a body are values.
    std::optional<std::string_view> key;
    bool secret_next = false;  // a secret's key was read; its value follows
    auto value_follows = [&] {
      if (key) {
        secret_next = names_.Matches(*key);
        key.reset();
      }
    };
    size_t i = 0;
    while (i < s.size() && !values_.lost()) {
      const char c = s[i];
      if (IsSpace(c) || c == ':') {
        Put(s.substr(i++, 1));
        continue;
      }
      if (c == ',' || c == '}' || c == ']') {
        key.reset();
        secret_next = false;
        Put(s.substr(i++, 1));
        continue;
      }
      // What follows a key is its value.
      value_follows();
      if (c == '"') {
        strings.Read(s.data() + i, str);
        if (!str.read) {
          return false;
        }
        const std::string_view content = s.substr(i + 1, str.length);
        Put(s.substr(i, 1));
        if (secret_next) {
          Secret(str.text, !str.closed);
          Put(kMask);
          secret_next = false;
        } else {
          Own(Form::kJson, content, str.text, !str.closed);
          key = str.text;
        }
        Put(s.substr(i + 1 + str.length, str.closed ? 1 : 0));
        i += 1 + str.length + (str.closed ? 1 : 0);
        continue;
      }
      if (c == '{' || c == '[') {
        if (secret_next) {
          const size_t end = SecretContainer(strings, str, s, i);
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
        SecretWord(word, end == s.size());
        Put(kMask);
        secret_next = false;
      } else {
        Own(Form::kBare, word, word);
        key = word;
      }
      i = end;
    }
    return !values_.lost();
  }

  // Masks what stands inside elements named like a secret (nested
  // elements, character data and comments included, up to the matching end
  // tag) and attributes named like one. Character data is searched as the
  // reader joins it: across sections, comments and references.
  void XML(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      const size_t tag_end = s[i] == '<' ? MarkupEnd(s, i) : i;
      const std::string_view tag = s.substr(i, tag_end - i);
      if (!IsElementTag(tag)) {
        i = Texts(s, i);
        continue;
      }
      i = tag_end;
      if (tag.starts_with("</")) {
        Own(Form::kBare, tag, tag);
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
      }
      i = end;
    }
  }

  // A body that is neither JSON nor XML: one text.
  void Plain(std::string_view s) { Own(Form::kPlain, s, s); }

  // Copies what is written of the body and not yet copied.
  void Flush() {
    if (run_end_ != run_begin_) {
      out_->append(run_begin_, run_end_);
    }
    run_begin_ = run_end_ = nullptr;
  }

 private:
  // Writes `text`. What is written of the body runs on, to be copied at
  // once.
  void Put(std::string_view text) {
    if (out_ == nullptr || text.empty()) {
      return;
    }
    const bool in_body =
        std::less_equal<>()(begin_, text.data()) && std::less_equal<>()(text.data() + text.size(), end_);
    if (in_body && text.data() == run_end_) {
      run_end_ += text.size();
      return;
    }
    Flush();
    if (in_body) {
      run_begin_ = text.data();
      run_end_ = text.data() + text.size();
    } else {
      out_->append(text);
    }
  }
  // What is written, for writing to at once.
  std::string& Out() {
    Flush();
    return *out_;
  }
  bool Ends(std::string_view raw) const { return raw.data() + raw.size() == end_; }

  void Secret(std::string_view value, bool cut) {
    if (pass_ == Pass::kSecrets) {
      values_.Add(value, {.cut = cut, .own = true});
    }
  }
  // A bare word of a secret: a number is secret, a literal is not.
  void SecretWord(std::string_view word, bool cut) {
    if (!IsLiteral(word)) {
      Secret(word, cut);
    }
  }

  // The values a text gives secret names, which join the search; prose's
  // only whole: a word that looks like a secret may be none, and its
  // leading runs would hide ordinary words.
  void Named(std::string_view text, bool cut) {
    names_.Values(text, [&](size_t begin, size_t end, bool prose) {
      values_.Add(text.substr(begin, end - begin),
                  {.cut = cut && end == text.size(), .own = true, .whole = prose});
    });
  }

  // Which bytes of a text hide a secret: the values found in it, and what
  // it gives a secret name. A leading run of a secret at the end of a
  // string or text hides; a literal's or markup's does not.
  void Hide(std::string_view text, Form form, Runs& runs) const {
    runs.Reset(text.size());
    values_.Cover(text, form != Form::kBare, runs);
    names_.Values(text, [&](size_t begin, size_t end, bool) { runs.Add(begin, end); });
  }

  // Writes a text whose raw form is `raw` and whose decoded form `text`
  // stands at `at` of `whole`, the text that `hidden` covers: as it is
  // written when none of it hides, else again from `text`, in its own form,
  // its hidden bytes as "***".
  void Show(std::string_view raw, std::string_view text, Form form, char quote, const Runs& hidden,
            std::string_view whole, size_t at) {
    const size_t end = at + text.size();
    Runs::Run run = hidden.Next(at, whole);
    if (run.first >= end || text.empty()) {
      Put(raw);
      return;
    }
    const bool escaped = form == Form::kJson || form == Form::kXmlText || form == Form::kXmlAttribute;
    for (size_t i = at; i < end; run = hidden.Next(i, whole)) {
      const size_t begin = run.first == kNone ? end : std::clamp(run.first, i, end);
      const std::string_view part = text.substr(i - at, begin - i);
      if (escaped) {
        AppendEscaped(Out(), part, form, quote);
      } else {
        Put(part);
      }
      if (begin == end) {
        break;
      }
      Put(kMask);
      i = std::min(run.second, end);
    }
  }

  // A text searched on its own.
  void Own(Form form, std::string_view raw, std::string_view text, bool cut = false, char quote = 0) {
    if (pass_ == Pass::kSecrets) {
      Named(text, cut);
    } else if (pass_ == Pass::kShow) {
      Hide(text, form, own_);
      Show(raw, text, form, quote, own_, text, 0);
    }
  }

  // The next XML text as the reader decodes it, or none when it refuses it.
  std::optional<std::string_view> Piece(std::string_view raw, Form form) {
    if (pass_ == Pass::kPieces) {
      pieces_->Add(raw, form == Form::kXmlCdata);
      return std::string_view();
    }
    return reader_.Next();
  }

  // A part of the texts between two tags: character data, a section, a
  // comment or other markup, with the delimiters it stands between.
  struct Part {
    std::string_view open, inner, close;
    Form form;
  };
  static bool IsPiece(const Part& p) { return p.form == Form::kXmlText || p.form == Form::kXmlCdata; }
  // Calls f with each part from `i` up to the next element tag, and
  // returns where that is (or the end of `s`).
  template <typename F>
  static size_t Parts(std::string_view s, size_t i, F f) {
    while (i < s.size()) {
      if (s[i] != '<') {
        const size_t lt = std::min(s.find('<', i), s.size());
        f(Part{{}, s.substr(i, lt - i), {}, Form::kXmlText});
        i = lt;
        continue;
      }
      const size_t end = MarkupEnd(s, i);
      const std::string_view markup = s.substr(i, end - i);
      if (IsElementTag(markup)) {
        break;
      }
      i = end;
      const bool comment = markup.starts_with("<!--");
      if (!comment && !markup.starts_with("<![CDATA[")) {
        f(Part{{}, markup, {}, Form::kBare});
        continue;
      }
      const std::string_view open = comment ? "<!--" : "<![CDATA[";
      const std::string_view inner = Inside(markup, open, comment ? "-->" : "]]>");
      f(Part{open, inner, markup.substr(open.size() + inner.size()), comment ? Form::kComment : Form::kXmlCdata});
    }
    return i;
  }

  // The texts between two tags, from `i`: the character data and sections
  // searched together, as the reader joins them; comments and other markup
  // each on its own. What the reader refuses may be read otherwise: none of
  // it is shown. Returns where they end.
  size_t Texts(std::string_view s, size_t i) {
    if (pass_ == Pass::kPieces) {
      size_t pieces = 0;
      const size_t end = Parts(s, i, [&](const Part& p) {
        if (IsPiece(p)) {
          Piece(p.inner, p.form);
          ++pieces;
        }
      });
      pieces_->Group(pieces);
      return end;
    }
    const size_t pieces = reader_.Group();
    const XmlTexts::Reader start = reader_;
    if (!reader_.Skip(pieces)) {
      Put(kMask);
      return Parts(s, i, [](const Part&) {});
    }
    const std::string_view joined = xml_.Joined(start.at(), reader_.at());
    reader_ = start;
    if (pass_ == Pass::kShow) {
      Hide(joined, Form::kXmlText, joined_);
    }
    size_t at = 0;
    const size_t end = Parts(s, i, [&](const Part& p) {
      Put(p.open);
      if (IsPiece(p)) {
        const std::string_view text = reader_.Next().value_or("");
        if (pass_ == Pass::kShow) {
          Show(p.inner, text, p.form, 0, joined_, joined, at);
        }
        at += text.size();
      } else {
        Own(p.form, p.inner, p.inner);
      }
      Put(p.close);
    });
    if (pass_ == Pass::kSecrets) {
      Named(joined, end == s.size());
    }
    return end;
  }

  // Every string and bare word inside a secret's object or list is secret.
  // Returns where the container ends (or the end of a cut body), or none
  // for a string the reader refuses.
  size_t SecretContainer(JsonStrings& strings, JsonStrings::String& str, std::string_view s, size_t open) {
    int depth = 0;
    size_t i = open;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        strings.Read(s.data() + i, str);
        if (!str.read) {
          return kNone;
        }
        Secret(str.text, !str.closed);
        i += 1 + str.length + (str.closed ? 1 : 0);
        continue;
      }
      if (IsBare(c)) {
        const size_t end = BareEnd(s, i);
        SecretWord(s.substr(i, end - i), end == s.size());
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

  // An attribute of a start tag: its parts, one after another.
  struct Attribute {
    std::string_view blanks, name, equals, open, value, close;
    char quote;  // around the value, or 0
    bool closed;
  };
  // Calls f with each attribute of a start tag (a name without a value has
  // an empty `equals`), and returns what follows them: the tag's end, or
  // what a cut tag ends with.
  template <typename F>
  static std::string_view Attributes(std::string_view tag, F f) {
    size_t i = 1 + TagName(tag).size();
    while (i < tag.size()) {
      Attribute a{};
      size_t j = i;
      while (j < tag.size() && IsSpace(tag[j])) {
        ++j;
      }
      if (j == tag.size() || tag[j] == '>' || tag[j] == '/') {
        return tag.substr(i);
      }
      a.blanks = tag.substr(i, j - i);
      size_t k = j;
      while (k < tag.size() && !IsNameEnd(tag[k])) {
        ++k;
      }
      a.name = tag.substr(j, std::max(k, j + 1) - j);
      j += a.name.size();
      for (k = j; k < tag.size() && (IsSpace(tag[k]) || tag[k] == '=');) {
        ++k;
      }
      a.equals = tag.substr(j, k - j);
      if (k == j) {
        f(a);
        i = k;
        continue;
      }
      a.quote = k < tag.size() && (tag[k] == '"' || tag[k] == '\'') ? tag[k] : 0;
      a.open = tag.substr(k, a.quote != 0 ? 1 : 0);
      const size_t begin = k + a.open.size();
      size_t end = begin;
      while (end < tag.size() && (a.quote != 0 ? tag[end] != a.quote : !IsSpace(tag[end]) && tag[end] != '>')) {
        ++end;
      }
      a.value = tag.substr(begin, end - begin);
      a.closed = a.quote == 0 || end < tag.size();
      a.close = tag.substr(end, a.quote != 0 && a.closed ? 1 : 0);
      f(a);
      i = end + a.close.size();
    }
    return {};
  }

  // A start tag: its name and attributes, a secret one's value as "***".
  // An attribute value the reader refuses may be read otherwise: none of
  // the tag is shown.
  void StartTag(std::string_view tag) {
    if (pass_ == Pass::kPieces) {
      Attributes(tag, [&](const Attribute& a) {
        if (!a.equals.empty()) {
          Piece(a.value, Form::kXmlAttribute);
        }
      });
      return;
    }
    const size_t shown = out_ != nullptr ? Out().size() : 0;
    bool refused = false;
    const std::string_view head = tag.substr(0, 1 + TagName(tag).size());
    Own(Form::kBare, head, head);
    const std::string_view rest = Attributes(tag, [&](const Attribute& a) {
      Put(a.blanks);
      Own(Form::kBare, a.name, a.name);
      Put(a.equals);
      if (a.equals.empty()) {
        return;
      }
      Put(a.open);
      const std::optional<std::string_view> text = Piece(a.value, Form::kXmlAttribute);
      if (names_.Matches(LocalName(a.name))) {
        if (pass_ == Pass::kSecrets && !text) {
          values_.Lose();
        }
        Secret(text.value_or(""), !a.closed);
        Put(kMask);
      } else if (text) {
        Own(Form::kXmlAttribute, a.value, *text, !a.closed, a.quote == 0 ? '"' : a.quote);
      } else {
        refused = true;
      }
      Put(a.close);
    });
    Own(Form::kBare, rest, rest);
    if (refused && out_ != nullptr) {
      Out().resize(shown);
      Put(kMask);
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

  // The character data inside a secret element (and its sections) is
  // secret: the texts between two of its tags each as one value, as the
  // reader joins them across comments and sections.
  void SecretContent(std::string_view s, size_t i, size_t end) {
    while (i < end) {
      const XmlTexts::Reader start = reader_;
      bool known = true;
      bool cut = false;
      const size_t texts_end = Parts(s.substr(0, end), i, [&](const Part& p) {
        if (IsPiece(p)) {
          known = Piece(p.inner, p.form).has_value() && known;
          cut = Ends(p.inner);
        }
      });
      if (pass_ == Pass::kSecrets && !known) {
        values_.Lose();
      }
      if (pass_ == Pass::kSecrets && known) {
        Secret(Trim(xml_.Joined(start.at(), reader_.at())), cut);
      }
      i = texts_end < end ? std::min(MarkupEnd(s, texts_end), end) : end;
    }
  }

  const Pass pass_;
  const Names& names_;
  ValueSearch& values_;
  const XmlTexts& xml_;
  XmlTexts* pieces_;  // the first walk gives it the texts
  XmlTexts::Reader reader_;
  const char* begin_;
  const char* end_;  // of the body: a text that reaches it may be cut off
  std::string* out_;
  const char* run_begin_ = nullptr;  // of the body, written and not yet copied
  const char* run_end_ = nullptr;
  Runs own_, joined_;  // what a text on its own, and the joined character data, hide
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
    values.Add(v, {});
  }
  XmlTexts xml(s[first] == '<' ? s.size() : 0);
  const char form = s[first] == '[' ? '{' : s[first];
  auto walk = [&](Pass pass, std::string* out) {
    Walk w(pass, names, values, xml, pass == Pass::kPieces ? &xml : nullptr, s, out);
    bool ok = true;
    if (form == '{') {
      ok = w.JSON(s);
    } else if (form == '<') {
      w.XML(s);
    } else {
      w.Plain(s);
    }
    if (out != nullptr) {
      w.Flush();
    }
    return ok;
  };
  if (form == '<') {
    walk(Pass::kPieces, nullptr);
    if (!xml.Finish()) {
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
  // Room for what "***" adds, which is never used unless written.
  out.reserve(s.size() + s.size() / 2);
  walk(Pass::kShow, &out);
  return out;
}

}  // namespace sdk::core::jsonrecord
