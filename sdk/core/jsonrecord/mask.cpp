#include "sdk/core/jsonrecord/mask.h"

#include <optional>
#include <vector>

#include "base/strings.h"
#include "sdk/core/jsonrecord/reader.h"

namespace sdk::core::jsonrecord {
namespace {

constexpr std::string_view kMask = "***";

// The keys of the secret members (and the members' names, which XML bodies
// use), matched as the reader matches keys.
class Secrets {
 public:
  explicit Secrets(const RecordInfo& info) { Collect(info, 0); }
  bool empty() const { return names_.empty(); }
  bool Matches(std::string_view key) const {
    for (std::string_view n : names_) {
      if (KeyMatches(key, n)) {
        return true;
      }
    }
    return false;
  }

 private:
  void Collect(const RecordInfo& info, int depth) {
    if (depth > 32) {
      return;
    }
    for (const FieldInfo& f : info.fields) {
      if (f.secret) {
        names_.push_back(f.key);
        names_.push_back(f.name);
      }
      if (f.type->kind == Kind::kRecord) {
        Collect(f.type->record(), depth + 1);
      } else if (f.type->kind == Kind::kOneOf) {
        for (const OneOfAlternative& alt : f.type->oneof().alternatives) {
          Collect(alt.record(), depth + 1);
        }
      }
    }
  }

  std::vector<std::string_view> names_;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Numbers, true, false, null, and the bare words of a broken body.
bool IsBare(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.';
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

struct JsonString {
  size_t end = 0;        // past the closing quote, or the end of a cut body
  bool closed = false;
  bool decoded = true;   // false: an escape JSON does not have, so the text is not the reader's
  std::string text;      // the text as the reader sees it, escapes undone
};

JsonString ScanString(std::string_view s, size_t open) {
  JsonString str;
  size_t i = open + 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      str.closed = true;
      str.end = i + 1;
      return str;
    }
    if (c != '\\') {
      str.text += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) {
      break;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': case '\\': case '/': str.text += e; continue;
      case 'b': str.text += '\b'; continue;
      case 'f': str.text += '\f'; continue;
      case 'n': str.text += '\n'; continue;
      case 'r': str.text += '\r'; continue;
      case 't': str.text += '\t'; continue;
      case 'u': break;
      default: str.decoded = false; continue;
    }
    int rune = Hex4(s, i);
    if (rune < 0) {
      str.decoded = false;
      continue;
    }
    i += 4;
    if (rune >= 0xD800 && rune < 0xDC00) {
      int low = i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' ? Hex4(s, i + 2) : -1;
      if (low < 0xDC00 || low >= 0xE000) {
        str.decoded = false;
        continue;
      }
      i += 6;
      rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
    } else if (rune >= 0xDC00 && rune < 0xE000) {
      str.decoded = false;
      continue;
    }
    base::AppendRune(str.text, rune);
  }
  str.end = s.size();
  return str;
}

// Past the object or list opening at `open`, or the end of a cut body.
size_t ContainerEnd(std::string_view s, size_t open) {
  int depth = 0;
  size_t i = open;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = ScanString(s, i).end;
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

// Reads the body as a stream of JSON tokens, broken or cut off as it may be,
// and masks the value after every key the reader would take for a secret.
// No mask when the body holds what no JSON token is, or a string whose
// escapes JSON does not have: then nothing says where a secret may stand.
std::optional<std::string> MaskJSON(std::string_view s, const Secrets& secrets) {
  std::string out;
  bool secret_next = false;  // a secret's key was read; its value follows
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsSpace(c) || c == ':') {
      out += c;
      ++i;
      continue;
    }
    if (c == ',' || c == '}' || c == ']') {
      secret_next = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      JsonString str = ScanString(s, i);
      if (secret_next) {
        out += '"';
        out += kMask;
        if (str.closed) {
          out += '"';
        }
        secret_next = false;
      } else {
        if (!str.decoded) {
          return std::nullopt;
        }
        out.append(s.substr(i, str.end - i));
        secret_next = secrets.Matches(str.text);
      }
      i = str.end;
      continue;
    }
    if (c == '{' || c == '[') {
      if (secret_next) {
        out += kMask;
        secret_next = false;
        i = ContainerEnd(s, i);
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    if (!IsBare(c)) {
      return std::nullopt;
    }
    size_t end = i;
    while (end < s.size() && IsBare(s[end])) {
      ++end;
    }
    if (secret_next) {
      out += kMask;
      secret_next = false;
    } else {
      out.append(s.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

// Where the markup at `open` ('<') ends: past "-->", "]]>" or '>', or the
// end of a cut body. Quoted attribute values may hold '>'.
size_t MarkupEnd(std::string_view s, size_t open) {
  auto past = [&](std::string_view close) {
    size_t at = s.find(close, open);
    return at == std::string_view::npos ? s.size() : at + close.size();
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

// The element name of a start or end tag ("<ns:password ...>" gives "ns:password").
std::string_view TagName(std::string_view tag) {
  size_t begin = tag.starts_with("</") ? 2 : 1;
  size_t end = begin;
  while (end < tag.size() && !IsSpace(tag[end]) && tag[end] != '>' && tag[end] != '/') {
    ++end;
  }
  return tag.substr(begin, end - begin);
}

bool IsElementTag(std::string_view tag) {
  return tag.size() > 1 && tag[1] != '!' && tag[1] != '?';
}

bool SelfClosing(std::string_view tag) { return tag.ends_with("/>"); }

// Masks all that stands inside elements named like a secret, nested
// elements, character data and comments included, up to the matching end tag.
std::string MaskXML(std::string_view s, const Secrets& secrets) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      out += s[i++];
      continue;
    }
    const size_t tag_end = MarkupEnd(s, i);
    const std::string_view tag = s.substr(i, tag_end - i);
    out.append(tag);
    i = tag_end;
    if (!IsElementTag(tag) || tag.starts_with("</") || SelfClosing(tag)) {
      continue;
    }
    const std::string_view name = TagName(tag);
    std::string_view local = name;
    if (auto colon = local.rfind(':'); colon != std::string_view::npos) {
      local.remove_prefix(colon + 1);
    }
    if (!secrets.Matches(local)) {
      continue;
    }
    size_t end = i;
    int depth = 1;
    while (end < s.size()) {
      size_t lt = s.find('<', end);
      if (lt == std::string_view::npos) {
        end = s.size();
        break;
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
        end = lt;
        break;
      }
      end = markup_end;
    }
    if (end > i) {
      out += kMask;
    }
    i = end;
  }
  return out;
}

}  // namespace

bool HasSecrets(const RecordInfo& info) { return !Secrets(info).empty(); }

std::string MaskSecrets(std::string_view body, const RecordInfo& info) {
  const Secrets secrets(info);
  if (secrets.empty()) {
    return std::string(body);
  }
  size_t first = 0;
  while (first < body.size() && IsSpace(body[first])) {
    ++first;
  }
  if (first == body.size()) {
    return std::string(body);
  }
  if (body[first] == '<') {
    return MaskXML(body, secrets);
  }
  if (body[first] == '{' || body[first] == '[') {
    if (std::optional<std::string> masked = MaskJSON(body, secrets)) {
      return *std::move(masked);
    }
  }
  // Neither a JSON object or list nor XML that the masks can follow: nothing
  // says where a secret may stand, so none of it is shown.
  return std::string(kMask);
}

}  // namespace sdk::core::jsonrecord
