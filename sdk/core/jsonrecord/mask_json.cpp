/*
 * Decodes one JSON string at a time by showing the library's lexer a stream in which quotes stand
 * around each part. Read sets the limits and calls scan, which pulls bytes through get_character;
 * at a limit, AtLimit supplies a quote or the end of input. Both sides share at_, so each part
 * starts where the last one stopped.
 */
#include "sdk/core/jsonrecord/mask_json.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "sdk/core/jsonrecord/mask_search.h"

namespace sdk::core::jsonrecord::internal {

// Only pointers into `body` are kept, so it must outlive this object.
JsonStrings::JsonStrings(std::string_view body) : end_(body.data() + body.size()), lexer_(Input(this)) {}

namespace {

// What the lexer reads of a long string at once.
constexpr size_t kPart = 64 << 10;

bool IsHighSurrogate(const char* escape, const char* end) {
  if (end - escape < 6 || escape[1] != 'u') {
    return false;
  }
  int unit = 0;
  for (int k = 2; k < 6; ++k) {
    const int h = base::HexValue(escape[k]);
    if (h < 0) {
      return false;
    }
    unit = unit * 16 + h;
  }
  return unit >= 0xD800 && unit < 0xDC00;
}

}  // namespace

std::char_traits<char>::int_type JsonStrings::Input::get_character() {
  JsonStrings& o = *owner_;
  return o.at_ < o.limit_ ? std::char_traits<char>::to_int_type(*o.at_++) : o.AtLimit();
}

// The quotes around a part, and the end of the body.
std::char_traits<char>::int_type JsonStrings::AtLimit() {
  // Comes here twice for a part with a stop_: first for the opening quote, which moves limit_ on
  // to stop_, then at stop_ for the closing one.
  if (open_ || (at_ == stop_ && !stopped_)) {
    stopped_ = !open_;
    open_ = false;
    limit_ = stop_ != nullptr && !stopped_ ? stop_ : end_;
    return std::char_traits<char>::to_int_type('"');
  }
  eof_ = true;
  return std::char_traits<char>::eof();
}

const char* JsonStrings::PartEnd(const char* from) const {
  const char* p = from;
  const char* escape = nullptr;  // the last one read
  while (p < end_ && *p != '"') {
    if (p - from >= static_cast<std::ptrdiff_t>(kPart) && !IsContinuation(*p) &&
        !(*p == '\\' && escape != nullptr && escape + 6 == p && IsHighSurrogate(escape, end_))) {
      return p;
    }
    if (*p == '\\') {
      escape = p;
      p += std::min<std::ptrdiff_t>(end_ - p, p + 1 < end_ && p[1] == 'u' ? 6 : 2);
    } else {
      ++p;
    }
  }
  return nullptr;
}

void JsonStrings::Read(const char* quote, String& str) {
  str = String();
  const char* content = quote + 1;
  const char* p = content;
  while (p < end_ && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) {
    ++p;
  }
  if (p == end_ || *p == '"') {  // nothing to decode
    str.length = static_cast<size_t>(p - content);
    str.closed = p < end_;
    str.text = std::string_view(content, str.length);
    return;
  }
  at_ = content;
  eof_ = false;
  for (;;) {
    stop_ = PartEnd(at_);
    open_ = true;
    stopped_ = false;
    limit_ = at_;
    const auto token = lexer_.scan();
    // Decoding never lengthens the text, so later appends need no reallocation.
    if (stopped_ && str.decoded.empty()) {
      // A long string: room for what it may decode to, used as it is.
      str.decoded.reserve(static_cast<size_t>(end_ - content));
    }
    str.decoded += lexer_.get_string();
    if (token != Lexer::token_type::value_string) {
      // Running out of body also fails the scan; eof_ tells that cut from a refused string.
      if (!eof_) {
        str.read = false;
        return;
      }
      break;
    }
    if (!stopped_) {
      str.closed = true;
      break;
    }
  }
  if (str.closed) {
    // at_ is past the closing quote: for a\nb" it has moved 5 bytes, giving 4.
    str.length = static_cast<size_t>(at_ - content) - 1;
  } else {
    str.length = static_cast<size_t>(end_ - content);
    // A cut inside a character leaves its first bytes.
    size_t keep = str.decoded.size();
    while (keep > 0 && IsContinuation(str.decoded[keep - 1])) {
      --keep;
    }
    size_t len = 0;
    if (keep > 0 && (base::DecodeRune(str.decoded, keep - 1, len) < 0 || keep - 1 + len != str.decoded.size())) {
      str.decoded.resize(keep - 1);
    }
  }
  // This views str's own buffer, so copying or moving str can leave text dangling.
  str.text = str.decoded;
}

}  // namespace sdk::core::jsonrecord::internal
