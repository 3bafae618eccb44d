#include "sdk/core/jsonrecord/mask_xml.h"

#include <expat.h>

#include <algorithm>

#include "base/strings.h"
#include "sdk/core/jsonrecord/mask_search.h"

namespace sdk::core::jsonrecord::internal {
namespace {

// An XML reference ends within this many bytes, else its '&' is literal.
constexpr size_t kMaxReference = 32;
// XML texts the reader refuses each cost a parse of their own; beyond these
// nothing of the body is shown.
constexpr size_t kMaxRefused = 64;

}  // namespace

struct XmlTexts::Parse {
  XmlTexts* self;
  size_t next;  // the piece whose element starts next
};

void XmlTexts::Add(std::string_view raw, bool cdata) {
  pieces_.push_back(Piece{static_cast<uint32_t>(raw.data() - body_), static_cast<uint32_t>(raw.size()), cdata});
}

bool XmlTexts::Decode() {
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

std::optional<std::string_view> XmlTexts::Text(size_t i) const {
  if (i >= pieces_.size() || pieces_[i].refused) {
    return std::nullopt;
  }
  return std::string_view(texts_).substr(pieces_[i].text_begin, pieces_[i].text_size);
}

// The piece as an element of the document: '&' that begins no reference
// within the bound, '<' and "]]>" as the literal text they are. Calls
// `more` as the document grows. A piece with a character reference
// longer than the bound, which the reader may read, is refused.
template <typename More>
void XmlTexts::Write(Piece& p, std::string& doc, More more) const {
  const std::string_view raw(body_ + p.raw_begin, p.raw_size);
  auto reference = [&](size_t amp) {
    const std::string_view rest = raw.substr(amp + 1, kMaxReference);
    const size_t end = rest.find_first_of(";& \t\r\n");
    if (end == kNone || rest[end] != ';') {
      p.refused =
          p.refused || (rest.starts_with('#') && (end == kNone || rest[end] == '&') && rest.size() == kMaxReference);
      return false;
    }
    return true;
  };
  for (size_t amp = raw.find('&'); !p.cdata && amp != kNone; amp = raw.find('&', amp + 1)) {
    reference(amp);
  }
  if (p.refused) {
    doc += "<p/>";
    return;
  }
  doc += p.cdata ? "<p><![CDATA[" : "<p>";
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (p.cdata) {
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
  doc += p.cdata ? "]]></p>" : "</p>";
  more();
}

void XmlTexts::OnStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* parse = static_cast<Parse*>(user);
  if (name[0] != 'p') {
    return;
  }
  XmlTexts& self = *parse->self;
  Piece& p = self.pieces_[parse->next++];
  p.text_begin = static_cast<uint32_t>(self.texts_.size());
}

void XmlTexts::OnText(void* user, const XML_Char* s, int len) {
  auto* parse = static_cast<Parse*>(user);
  if (parse->next == 0) {
    return;
  }
  XmlTexts& self = *parse->self;
  self.texts_.append(s, static_cast<size_t>(len));
  self.pieces_[parse->next - 1].text_size += static_cast<uint32_t>(len);
}

// An entity the document does not declare, which the reader refuses,
// stays as it is written.
void XmlTexts::OnSkipped(void* user, const XML_Char* name, int) {
  const std::string text = "&" + std::string(name) + ";";
  OnText(user, text.data(), static_cast<int>(text.size()));
}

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

std::string_view Inside(std::string_view tag, std::string_view open, std::string_view close) {
  const bool closed = tag.size() >= open.size() + close.size() && tag.ends_with(close);
  return tag.substr(open.size(), tag.size() - open.size() - (closed ? close.size() : 0));
}

namespace {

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

}  // namespace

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

}  // namespace sdk::core::jsonrecord::internal
