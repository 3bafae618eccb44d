#include "sdk/core/jsonrecord/mask_xml.h"

#include <expat.h>

#include <algorithm>

#include "base/strings.h"
#include "sdk/core/jsonrecord/mask_search.h"

namespace sdk::core::jsonrecord::internal {
namespace {

using namespace std::string_view_literals;

// An XML reference ends within this many bytes, else its '&' is literal.
constexpr size_t kMaxReference = 32;
// XML texts the reader refuses each cost a parse of their own; beyond these
// nothing of the body is shown.
constexpr size_t kMaxRefused = 64;
constexpr std::string_view kHead = "<!DOCTYPE d SYSTEM \"d\"><d>";
// What is parsed at once.
constexpr size_t kPart = 64 << 10;

// Whether the '&' at raw[amp] begins a reference, which ends with ';'
// within the bound; `refused` when it is a character reference longer than
// the bound, which the reader may read.
bool IsReference(std::string_view raw, size_t amp, bool& refused) {
  const size_t bound = std::min(raw.size(), amp + 1 + kMaxReference);
  size_t i = amp + 1;
  while (i < bound && raw[i] != ';' && raw[i] != '&' && !IsSpace(raw[i])) {
    ++i;
  }
  if (i < bound && raw[i] == ';') {
    return true;
  }
  refused = refused || (bound - amp - 1 == kMaxReference && raw[amp + 1] == '#' && (i == bound || raw[i] == '&'));
  return false;
}

}  // namespace

XmlTexts::~XmlTexts() {
  if (parser_ != nullptr) {
    XML_ParserFree(parser_);
  }
}

void XmlTexts::Add(std::string_view raw, bool cdata) {
  if (parser_ == nullptr && !failed_) {
    StartAgain();
  }
  if (failed_) {
    return;
  }
  pending_.push_back(Pending{raw, cdata});
  Pump();
}

bool XmlTexts::Finish() {
  if (parser_ == nullptr && !failed_) {
    StartAgain();
  }
  for (;;) {
    Pump();
    if (failed_) {
      return false;
    }
    part_ += "</d>"sv;
    if (Parse(true)) {
      break;
    }
  }
  if (started_ > 0) {
    Written(texts_.size());
  }
  XML_ParserFree(parser_);
  parser_ = nullptr;
  return !failed_;
}

namespace {

void AppendNumber(std::string& out, size_t v) {
  for (; v >= 0x80; v >>= 7) {
    out += static_cast<char>((v & 0x7F) | 0x80);
  }
  out += static_cast<char>(v);
}

size_t ReadNumber(std::string_view in, size_t& at) {
  size_t v = 0;
  for (int shift = 0; at < in.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    v |= static_cast<size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      break;
    }
  }
  return v;
}

}  // namespace

void XmlTexts::Group(size_t texts) { AppendNumber(groups_, texts); }

std::optional<std::string_view> XmlTexts::Reader::Next() {
  const size_t v = ReadNumber(texts_->sizes_, size_at_);
  const std::string_view text = std::string_view(texts_->texts_).substr(text_at_, v >> 1);
  text_at_ += text.size();
  if ((v & 1) != 0) {
    return std::nullopt;
  }
  return text;
}

size_t XmlTexts::Reader::Group() { return ReadNumber(texts_->groups_, group_at_); }

bool XmlTexts::Reader::Skip(size_t n) {
  bool read = true;
  for (; n > 0; --n) {
    read = Next().has_value() && read;
  }
  return read;
}

// The text whose element the parse started first of those pending is read
// whole: its length is kept, and it is no longer pending.
void XmlTexts::Written(size_t text_end) {
  const Pending& p = pending_.front();
  AppendNumber(sizes_, 2 * (text_end - p.text_begin) + (p.refused ? 1 : 0));
  pending_.pop_front();
  --started_;
  --writing_;
}

// Writes the pending texts into the document, each as an element: a
// reference as it is written, '&' that begins none within the bound, '<'
// and "]]>" as the literal text they are, in a section of their own (the
// reader reads a section's characters at once, and an entity one by one).
// A text with a character reference longer than the bound, which the
// reader may read, is refused. Parses the document a part at a time.
void XmlTexts::Pump() {
  while (!failed_ && writing_ < pending_.size()) {
    Pending& p = pending_[writing_];
    const std::string_view raw = p.raw;
    if (!opened_) {
      opened_ = true;
      // Only a character reference may be too long.
      for (size_t hash = p.cdata ? kNone : raw.find('#', 1); hash != kNone; hash = raw.find('#', hash + 1)) {
        if (raw[hash - 1] == '&') {
          IsReference(raw, hash - 1, p.refused);
        }
      }
      part_ += p.refused ? "<p/>"sv : p.cdata ? "<p><![CDATA["sv : "<p>"sv;
    }
    size_t i = writing_at_;
    while (!p.refused && i < raw.size() && part_.size() < kPart) {
      const std::string_view room = raw.substr(i, kPart - part_.size());
      // What stands as it is written, up to a character that may not.
      const std::string_view stops = section_ ? "&>"sv : "&<>"sv;
      size_t plain = p.cdata ? room.size() : room.find_first_of(stops);
      for (; plain < room.size(); plain = room.find_first_of(stops, plain + 1)) {
        bool refused = false;
        const size_t at = i + plain;
        const bool reference = raw[at] == '&' && IsReference(raw, at, refused);
        const bool end = raw[at] == '>' && at >= 2 && raw[at - 1] == ']' && raw[at - 2] == ']';
        if (section_ ? reference || end : !(reference || (raw[at] == '>' && !end))) {
          break;
        }
      }
      plain = std::min(plain, room.size());
      part_ += room.substr(0, plain);
      i += plain;
      if (plain == room.size()) {
        continue;
      }
      if (section_) {  // before a reference, or the '>' of "]]>"
        part_ += "]]>"sv;
        section_ = false;
      } else if (raw[i] == '>') {  // of "]]>"
        part_ += "&gt;"sv;
        ++i;
      } else {
        part_ += "<![CDATA["sv;
        section_ = true;
      }
    }
    if (p.refused || i == raw.size()) {
      part_ += section_ ? "]]>"sv : ""sv;
      section_ = false;
      part_ += p.refused ? ""sv : p.cdata ? "]]></p>"sv : "</p>"sv;
      ++writing_;
      writing_at_ = 0;
      opened_ = false;
    } else {
      writing_at_ = i;
    }
    if (part_.size() >= kPart) {
      Parse(false);
    }
  }
}

// False when the reader refuses the document: the text it stopped in is
// refused, and the parse starts again after it.
bool XmlTexts::Parse(bool final) {
  const bool ok = XML_Parse(parser_, part_.data(), static_cast<int>(part_.size()), final ? XML_TRUE : XML_FALSE) ==
                  XML_STATUS_OK;
  part_.clear();
  if (!ok) {
    StartAgain();
  }
  return ok;
}

// A new parse, after the text the last one stopped in (the one whose
// element it started last, which holds what it refused).
bool XmlTexts::StartAgain() {
  if (parser_ != nullptr) {
    XML_ParserFree(parser_);
    parser_ = nullptr;
    if (pending_.empty() || ++refused_ > kMaxRefused) {
      failed_ = true;
      return false;
    }
    Pending& bad = pending_.front();
    if (started_ == 0) {
      bad.text_begin = texts_.size();
      started_ = 1;
    }
    texts_.resize(bad.text_begin);
    bad.refused = true;
    Written(bad.text_begin);
  }
  parser_ = XML_ParserCreate("UTF-8");
  if (parser_ == nullptr) {
    failed_ = true;
    return false;
  }
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, OnStart, nullptr);
  XML_SetCharacterDataHandler(parser_, OnText);
  XML_SetSkippedEntityHandler(parser_, OnSkipped);
  part_ = kHead;
  writing_ = 0;
  writing_at_ = 0;
  opened_ = false;
  section_ = false;
  return true;
}

void XmlTexts::OnStart(void* user, const XML_Char* name, const XML_Char**) {
  auto& self = *static_cast<XmlTexts*>(user);
  if (name[0] != 'p') {
    return;
  }
  if (self.started_ > 0) {
    self.Written(self.texts_.size());
  }
  self.pending_[self.started_++].text_begin = self.texts_.size();
}

void XmlTexts::OnText(void* user, const XML_Char* s, int len) {
  auto& self = *static_cast<XmlTexts*>(user);
  if (self.started_ > 0) {
    self.texts_.append(s, static_cast<size_t>(len));
  }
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
