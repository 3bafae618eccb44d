#include "sdk/core/jsonrecord/mask.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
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
  kJson,     // a JSON string's content: shown as written (String)
  kXmlText,
  kXmlCdata,
  kXmlAttribute,
};

// Appends a decoded XML text as its form writes it, control characters
// escaped.
void AppendEscaped(std::string& out, std::string_view text, char quote) {
  auto markup = [&](unsigned char c) {
    return c == '&' || c == '<' || c == '>' || (c == static_cast<unsigned char>(quote) && quote != 0);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // What stands as it is, at once.
    size_t plain = i;
    for (; plain < text.size(); ++plain) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c == 0x7F || c == 0xC2 || markup(c)) {
        break;
      }
    }
    out.append(text, i, plain - i);
    if ((i = plain) == text.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    int control = c < 0x20 && !IsSpace(text[i]) ? c : -1;
    if (c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
               IsContinuation(text[i + 1])) {
      control = static_cast<unsigned char>(text[++i]);
    }
    if (control >= 0) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "&#x";
      out += kDigits[control >> 4];
      out += kDigits[control & 15];
      out += ";";
      continue;
    }
    if (markup(c)) {
      out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : "&apos;";
      continue;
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

// A character of a JSON string's raw content, as many bytes as the reader
// decodes it to: an escape (a surrogate pair's two as one), or a character as
// written. What a cut body leaves of an escape decodes to nothing.
struct JsonChar {
  size_t raw, decoded;
};
JsonChar JsonCharAt(std::string_view raw, size_t i) {
  const std::string_view rest = raw.substr(i);
  if (rest.empty()) {
    return {0, 0};
  }
  if (rest[0] != '\\') {
    const auto lead = static_cast<unsigned char>(rest[0]);
    const size_t len = std::min<size_t>(rest.size(), lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
    return {len, len};
  }
  if (rest.size() < 2) {
    return {rest.size(), 0};
  }
  if (rest[1] != 'u') {
    return {2, 1};
  }
  auto unit = [&](size_t at) {
    int u = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
      u = u * 16 + std::max(base::HexValue(rest[k]), 0);
    }
    return u;
  };
  if (rest.size() < 6) {
    return {rest.size(), 0};
  }
  const int u = unit(0);
  if (u >= 0xD800 && u < 0xDC00) {
    // The reader refuses a lone surrogate: its pair follows.
    return rest.size() < 12 ? JsonChar{rest.size(), 0} : JsonChar{12, 4};
  }
  return {6, u < 0x80 ? 1u : u < 0x800 ? 2u : 3u};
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

// What the end of a cut body leaves of true, false or null.
bool IsCutLiteral(std::string_view word) {
  return !word.empty() && word.size() < 5 &&
         (std::string_view("true").starts_with(word) || std::string_view("false").starts_with(word) ||
          std::string_view("null").starts_with(word));
}

// A bare word JSON holds: a literal, a number, or at the end of a cut body
// what it leaves of a literal.
bool IsJsonWord(std::string_view word, bool at_end) {
  return IsLiteral(word) || IsNumber(word) || (at_end && IsCutLiteral(word));
}

// Past the JSON string whose opening quote is at s[quote], as the reader
// ends it: at the first quote no backslash escapes, or the end of the body.
size_t StringEnd(std::string_view s, size_t quote) {
  for (size_t i = quote + 1; i < s.size(); ++i) {
    const void* at = std::memchr(s.data() + i, '"', s.size() - i);
    if (at == nullptr) {
      break;
    }
    i = static_cast<size_t>(static_cast<const char*>(at) - s.data());
    size_t backslashes = 0;
    while (backslashes < i - quote - 1 && s[i - 1 - backslashes] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) {
      return i + 1;
    }
  }
  return s.size();
}

size_t SpacesEnd(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) {
    ++i;
  }
  return i;
}

// Whether `mark` is the next byte after s[i] but blanks.
bool Follows(std::string_view s, size_t i, char mark) {
  i = SpacesEnd(s, i);
  return i < s.size() && s[i] == mark;
}

// How a body is read: as JSON when it opens with a bracket and is JSON, as
// XML when it opens with a tag, else as one text. A bare word that is no
// literal and no number means text ("[warn] ...", "{"a":1} and then
// prose", "{password: k3y}"); a string is skipped as the reader would end
// it, at its first quote that no backslash escapes.
enum class Read : uint8_t { kJson, kXml, kText };
Read ReadAs(std::string_view s, size_t first) {
  const char c = s[first];
  if (c == '<') {
    const char next = first + 1 < s.size() ? s[first + 1] : 0;
    const bool tag = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                     std::string_view("_:?!/").find(next) != kNone || static_cast<unsigned char>(next) >= 0x80;
    return tag ? Read::kXml : Read::kText;
  }
  if (c != '{' && c != '[') {
    return Read::kText;
  }
  for (size_t i = first; i < s.size();) {
    if (s[i] == '"') {
      i = StringEnd(s, i);
    } else if (IsBare(s[i])) {
      const size_t end = BareEnd(s, i);
      const std::string_view word = s.substr(i, end - i);
      if (!IsJsonWord(word, end == s.size())) {
        return Read::kText;
      }
      i = end;
    } else {
      ++i;
    }
  }
  return Read::kJson;
}

enum class Pass {
  kPieces,   // gives the XML texts to their reader, which decodes them as they come
  kSecrets,  // collects the secret values
  kShow,     // writes the body as it may be shown
};

// One walk over a body.
class Walk {
 public:
  Walk(Pass pass, const Names& names, ValueSearch& values, std::vector<size_t>& late_pairs, const XmlTexts& xml,
       XmlTexts* pieces, std::string_view body, std::string* out)
      : pass_(pass),
        names_(names),
        values_(values),
        late_pairs_(late_pairs),
        xml_(xml),
        pieces_(pieces),
        reader_(xml),
        begin_(body.data()),
        end_(body.data() + body.size()),
        out_(out) {}

  // Reads the body as a stream of JSON tokens, cut off as it may be, and
  // masks the value after every key the reader would take for a secret, as
  // a member's rule says (RuleOf(Finder::kMember)). False when the body
  // holds what no JSON token is, or a string the reader refuses: then
  // nothing says where a secret may stand.
  bool JSON(std::string_view s) {
    const Test test = RuleOf(Finder::kMember).test;
    JsonStrings strings(s);
    JsonStrings::String str, peek;
    // The string or word read last, a key if a value follows it: asked
    // only then, as most strings of a body are values.
    std::optional<std::string_view> key;
    Key given = Key::kPlain;  // what the key of the value that follows says
    bool pair_name = false;   // the value that follows is a "name" or "key" member's
    size_t depth = 0;
    // The secret object or list being walked, and the credential's in it
    // (their depths), and the object with a "name" or "key" (its depth,
    // what it names), read as a key only when a "value" follows it.
    size_t inside = kNone, credential = kNone, pair = kNone;
    std::string pair_name_text;
    // A "value" that no "name" before or right after it named, by object:
    // a later "name" in its object may (LatePair).
    bool pending_value = false;  // the value that follows is such a "value" member's
    std::vector<Pending> pending;
    size_t i = 0;
    auto value_follows = [&] {
      if (key) {
        given = names_.KeyOf(*key);
        pair_name = IsPairName(*key);
        if (IsPairValue(*key) && !HidesStrings(given)) {
          // Its "name" before it in the object, or right after it.
          given = depth == pair ? names_.PairKeyOf(pair_name_text) : PairNameAfter(s, i, strings, peek);
          pending_value = !HidesStrings(given);
        }
        key.reset();
      }
    };
    while (i < s.size() && !values_.lost()) {
      const char c = s[i];
      if (IsSpace(c) || c == ':') {
        Put(s.substr(i++, 1));
        continue;
      }
      if (c == ',' || c == '}' || c == ']') {
        key.reset();
        given = Key::kPlain;
        pair_name = false;
        pending_value = false;
        if (c != ',' && depth > 0) {
          --depth;
          inside = depth < inside ? kNone : inside;
          credential = depth < credential ? kNone : credential;
          pair = depth < pair ? kNone : pair;
          while (!pending.empty() && pending.back().depth > depth) {
            pending.pop_back();
          }
        }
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
        const size_t end = i + 1 + str.length + (str.closed ? 1 : 0);
        // A string inside a secret's object or list that no ':' follows is
        // no key: it hides as such a string does, or is read word by word.
        const bool inner = inside != kNone && !Follows(s, end, ':');
        const Written written = credential != kNone ? Written::kQuoted : Written::kInner;
        Put(s.substr(i, 1));
        const bool late = LatePair(i) && Passes(test, str.text, Written::kQuoted, Key::kSecret);
        if ((HidesStrings(given) && Passes(test, str.text, Written::kQuoted, given)) ||
            (inner && Passes(test, str.text, written)) || late) {
          Secret(str.text, !str.closed);
          Put(kMask);
        } else {
          if (pair_name) {
            pair_name_text = str.text;
            pair = depth;
            NameAfterValue(pending, depth, str.text);
          } else if (pending_value) {
            Wait(pending, depth, i, str.text, !str.closed);
          }
          String(content, str, inner ? Reading::kWords : Reading::kText);
          key = str.text;
        }
        given = Key::kPlain;
        pair_name = false;
        pending_value = false;
        Put(s.substr(end - (str.closed ? 1 : 0), str.closed ? 1 : 0));
        i = end;
        continue;
      }
      if (c == '{' || c == '[') {
        if (HidesStrings(given)) {
          inside = inside == kNone ? depth + 1 : inside;
          credential = given == Key::kCredential && credential == kNone ? depth + 1 : credential;
        }
        ++depth;
        given = Key::kPlain;
        pair_name = false;
        pending_value = false;
        Put(s.substr(i++, 1));
        continue;
      }
      if (!IsBare(c)) {
        return false;
      }
      const size_t end = BareEnd(s, i);
      const std::string_view word = s.substr(i, end - i);
      if (!IsJsonWord(word, end == s.size())) {
        return false;
      }
      // A literal says nothing of a secret, and a number under a key that
      // is no secret word in the singular is a count.
      const bool late = LatePair(i) && Passes(test, word, Written::kBare, Key::kSecretWord);
      if ((Passes(test, word, Written::kBare, given) || late) && !IsCutLiteral(word)) {
        Secret(word, false);
        Put(kMask);
      } else {
        if (pending_value) {
          Wait(pending, depth, i, word, false);
        }
        Own(Form::kBare, word, word);
        key = word;
      }
      given = Key::kPlain;
      pair_name = false;
      pending_value = false;
      i = end;
    }
    return !values_.lost();
  }

  struct Pending {
    size_t depth;  // of its object
    size_t at;     // where the value stands in the body
    std::string text;
    bool cut;
  };
  // A pair's "value" member that waits for its "name" in its object.
  void Wait(std::vector<Pending>& pending, size_t depth, size_t at, std::string_view text, bool cut) const {
    if (pass_ != Pass::kSecrets) {
      return;
    }
    if (!pending.empty() && pending.back().depth == depth) {
      pending.pop_back();
    }
    pending.push_back({depth, at, std::string(text), cut});
  }
  // A "name" or "key" member's value: a secret key it names takes the
  // "value" that waits in its object; either way that one waits no more.
  void NameAfterValue(std::vector<Pending>& pending, size_t depth, std::string_view name) {
    if (pass_ != Pass::kSecrets || pending.empty() || pending.back().depth != depth) {
      return;
    }
    if (HidesStrings(names_.PairKeyOf(Trim(name)))) {
      late_pairs_.push_back(pending.back().at);
      Found(pending.back().text, pending.back().cut, Finder::kPair);
    }
    pending.pop_back();
  }
  // Whether the value at s[at] is a pair's "value" whose "name" came after
  // it: the secrets walk found it; the values come in the body's order.
  bool LatePair(size_t at) {
    if (pass_ != Pass::kShow) {
      return false;
    }
    while (late_at_ < late_pairs_.size() && late_pairs_[late_at_] < at) {
      ++late_at_;
    }
    return late_at_ < late_pairs_.size() && late_pairs_[late_at_] == at;
  }

  // What a "name" or "key" member right after the value at s[i] names: the
  // value skipped as written, the member read as the reader decodes it.
  Key PairNameAfter(std::string_view s, size_t i, JsonStrings& strings, JsonStrings::String& peek) const {
    i = i < s.size() && s[i] == '"' ? StringEnd(s, i) : BareEnd(s, i);
    auto skip = [&](char mark) {
      if (!Follows(s, i, mark)) {
        return false;
      }
      i = SpacesEnd(s, SpacesEnd(s, i) + 1);
      return true;
    };
    auto string = [&] {
      if (i >= s.size() || s[i] != '"') {
        return false;
      }
      strings.Read(s.data() + i, peek);
      i += 1 + peek.length + (peek.closed ? 1 : 0);
      return peek.read;
    };
    if (!skip(',') || !string() || !IsPairName(peek.text) || !skip(':') || !string()) {
      return Key::kPlain;
    }
    return names_.PairKeyOf(Trim(peek.text));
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
      const std::string_view local = LocalName(name);
      Key key = names_.KeyOf(local);
      if (!HidesStrings(key) && IsPairValue(local)) {
        key = HidesStrings(pair_) || SelfClosing(tag) ? pair_ : ElementNameAfter(s, i, name);
      }
      // A pair's name, read as written: every walk must see the same
      // elements secret, the first before the reader decodes any text.
      pair_ = Key::kPlain;
      if (IsPairName(local) && !SelfClosing(tag)) {
        pair_ = names_.PairKeyOf(Trim(s.substr(i, std::min(s.find('<', i), s.size()) - i)));
      }
      if (SelfClosing(tag) || !HidesStrings(key)) {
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

  // What a "name" or "key" element right after the text of the "value"
  // element `name` from s[i] on names, as written
  // ("<value>k3y</value><name>PGPASSWORD</name>").
  Key ElementNameAfter(std::string_view s, size_t i, std::string_view name) const {
    const size_t lt = std::min(s.find('<', i), s.size());
    const size_t close_end = lt < s.size() ? MarkupEnd(s, lt) : lt;
    const std::string_view close = s.substr(lt, close_end - lt);
    const size_t j = SpacesEnd(s, close_end);
    if (!close.starts_with("</") || TagName(close) != name || j == s.size() || s[j] != '<') {
      return Key::kPlain;
    }
    const size_t tag_end = MarkupEnd(s, j);
    const std::string_view tag = s.substr(j, tag_end - j);
    if (!IsElementTag(tag) || tag.starts_with("</") || SelfClosing(tag) || !IsPairName(LocalName(TagName(tag)))) {
      return Key::kPlain;
    }
    return names_.PairKeyOf(Trim(s.substr(tag_end, std::min(s.find('<', tag_end), s.size()) - tag_end)));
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

  // A value found where it stands joins the search of the rest of the body
  // as its finder's rule says (LookFor), or whole when the body cuts it off:
  // what it would have been is not known.
  void Found(std::string_view value, bool cut, Finder finder) {
    if (pass_ != Pass::kSecrets) {
      return;
    }
    if (cut) {
      values_.Add(value, {.cut = true, .own = true});
      return;
    }
    const LookedFor looked = LookFor(finder, value);
    for (size_t i = 0; i < looked.size; ++i) {
      values_.Add(looked.texts[i].text, {.own = true, .whole = !looked.texts[i].leading});
    }
  }
  // A member's, an element's or an attribute's value.
  void Secret(std::string_view value, bool cut) { Found(value, cut, Finder::kMember); }

  // The values a text gives names and keys.
  void Named(std::string_view text, bool cut, Reading reading) {
    names_.Values(text, reading, [&](size_t begin, size_t end, Finder finder) {
      Found(text.substr(begin, end - begin), cut && end == text.size(), finder);
    });
  }

  // Which bytes of a text hide a secret: the values found in it, and what
  // it gives a secret name. A leading run of a secret at the end of a
  // string or text hides; a literal's or markup's does not.
  void Hide(std::string_view text, Form form, Reading reading, Runs& runs) const {
    runs.Reset(text.size());
    values_.Cover(text, form != Form::kBare, runs);
    names_.Values(text, reading, [&](size_t begin, size_t end, Finder) { runs.Add(begin, end); });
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
    const bool escaped = form == Form::kXmlText || form == Form::kXmlAttribute;
    for (size_t i = at; i < end; run = hidden.Next(i, whole)) {
      const size_t begin = run.first == kNone ? end : std::clamp(run.first, i, end);
      const std::string_view part = text.substr(i - at, begin - i);
      if (escaped) {
        AppendEscaped(Out(), part, quote);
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
      Named(text, cut, Reading::kText);
    } else if (pass_ == Pass::kShow) {
      Hide(text, form, Reading::kText, own_);
      Show(raw, text, form, quote, own_, text, 0);
    }
  }

  // A JSON string, its raw content `raw`, searched on its own. Shown, what
  // hides is mapped back onto the raw content, which is written as it
  // stands: the decoded text goes before the output grows.
  void String(std::string_view raw, JsonStrings::String& str, Reading reading) {
    if (pass_ == Pass::kSecrets) {
      Named(str.text, !str.closed, reading);
      return;
    }
    if (pass_ != Pass::kShow) {
      return;
    }
    Hide(str.text, Form::kJson, reading, own_);
    const size_t decoded = str.text.size();
    // A value's decoded text is read no more; a key's is, by the walk.
    const char* next = raw.data() + raw.size() + (str.closed ? 1 : 0);
    while (next < end_ && IsSpace(*next)) {
      ++next;
    }
    if (next == end_ || *next == ',' || *next == '}' || *next == ']') {
      str.text = {};
      std::string().swap(str.decoded);
    }
    size_t r = 0, d = 0;  // in the raw content, and the decoded text
    for (Runs::Run run = own_.Next(0); r < raw.size(); run = own_.Next(d)) {
      if (run.first == kNone) {
        Put(raw.substr(r));
        break;
      }
      // Shown: the characters before the one that holds the run's first byte.
      const size_t from = r;
      for (JsonChar c = JsonCharAt(raw, r); r < raw.size() && d + c.decoded <= run.first; c = JsonCharAt(raw, r)) {
        r += c.raw;
        d += c.decoded;
      }
      Put(raw.substr(from, r - from));
      if (r == raw.size()) {
        break;
      }
      // Hidden: the characters that begin before its end; all that a cut
      // body left after the decoded text, when the run reaches it.
      while (r < raw.size() && d < run.second) {
        const JsonChar c = JsonCharAt(raw, r);
        r += c.raw;
        d += c.decoded;
      }
      r = run.second >= decoded ? raw.size() : r;
      Put(kMask);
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
      Hide(joined, Form::kXmlText, Reading::kText, joined_);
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
      Named(joined, end == s.size(), Reading::kText);
    }
    return end;
  }

  // An attribute of a start tag: its parts, one after another.
  struct Attribute {
    std::string_view blanks, name, equals, open, value, close;
    char quote;  // around the value, or 0
    bool closed;
  };
  // The attribute that starts at tag[i] (after its blanks), i moved past
  // it; none at the end of the attributes, i left where what follows them
  // begins (the tag's end, or what a cut tag ends with). An attribute's
  // name without a value has an empty `equals`.
  static std::optional<Attribute> NextAttribute(std::string_view tag, size_t& i) {
    Attribute a{};
    size_t j = i;
    while (j < tag.size() && IsSpace(tag[j])) {
      ++j;
    }
    if (j >= tag.size() || tag[j] == '>' || tag[j] == '/') {
      i = std::min(i, tag.size());
      return std::nullopt;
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
      i = k;
      return a;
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
    i = end + a.close.size();
    return a;
  }
  // Calls f with each attribute of a start tag, and returns what follows
  // them.
  template <typename F>
  static std::string_view Attributes(std::string_view tag, F f) {
    size_t i = 1 + TagName(tag).size();
    for (std::optional<Attribute> a = NextAttribute(tag, i); a; a = NextAttribute(tag, i)) {
      f(*a);
    }
    return tag.substr(std::min(i, tag.size()));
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
    std::optional<Key> named;  // PairNamed, read once a "value" asks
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
      const std::string_view local = LocalName(a.name);
      Key key = names_.KeyOf(local);
      if (!HidesStrings(key) && IsPairValue(local)) {
        named = named ? named : PairNamed(tag);
        key = *named;
      }
      if (HidesStrings(key)) {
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

  // What the tag's "name" or "key" attribute names, as written, for its
  // "value".
  Key PairNamed(std::string_view tag) const {
    size_t i = 1 + TagName(tag).size();
    for (std::optional<Attribute> a = NextAttribute(tag, i); a; a = NextAttribute(tag, i)) {
      if (!a->equals.empty() && IsPairName(LocalName(a->name))) {
        if (const Key named = names_.KeyOf(a->value); HidesStrings(named)) {
          return named;
        }
      }
    }
    return Key::kPlain;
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
  std::vector<size_t>& late_pairs_;  // where pairs' values stand whose "name" came later, sorted once found
  size_t late_at_ = 0;
  const XmlTexts& xml_;
  XmlTexts* pieces_;  // the first walk gives it the texts
  XmlTexts::Reader reader_;
  const char* begin_;
  const char* end_;  // of the body: a text that reaches it may be cut off
  std::string* out_;
  const char* run_begin_ = nullptr;  // of the body, written and not yet copied
  const char* run_end_ = nullptr;
  Runs own_, joined_;  // what a text on its own, and the joined character data, hide
  Key pair_ = Key::kPlain;  // what the last element named "name" or "key" named, for a "value" after it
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

bool IsSecretKey(std::string_view key, std::span<const std::string_view> names) {
  return HidesStrings(KeyOf(key, names));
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
  ValueSearch values;
  for (const std::string& v : secrets.values) {
    values.Add(v, {});
  }
  const Read read = ReadAs(s, first);
  XmlTexts xml(read == Read::kXml ? s.size() : 0);
  std::vector<size_t> late_pairs;
  auto walk = [&](Pass pass, std::string* out) {
    Walk w(pass, names, values, late_pairs, xml, pass == Pass::kPieces ? &xml : nullptr, s, out);
    bool ok = true;
    switch (read) {
      case Read::kJson:
        ok = w.JSON(s);
        break;
      case Read::kXml:
        w.XML(s);
        break;
      case Read::kText:
        w.Plain(s);
        break;
    }
    if (out != nullptr) {
      w.Flush();
    }
    return ok;
  };
  if (read == Read::kXml) {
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
  std::sort(late_pairs.begin(), late_pairs.end());
  std::string out;
  // Room for what "***" adds, which is never used unless written.
  out.reserve(s.size() + s.size() / 2);
  walk(Pass::kShow, &out);
  return out;
}

}  // namespace sdk::core::jsonrecord
