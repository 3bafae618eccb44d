#include "sdk/core/jsonrecord/mask_json.h"

#include <utility>

#include "base/strings.h"
#include "sdk/core/jsonrecord/mask_search.h"

namespace sdk::core::jsonrecord::internal {

JsonStrings::JsonStrings(std::string_view body) : end_(body.data() + body.size()), lexer_(Input(this)) {}

std::char_traits<char>::int_type JsonStrings::Input::get_character() {
  if (owner_->at_ == owner_->end_) {
    owner_->eof_ = true;
    return std::char_traits<char>::eof();
  }
  return std::char_traits<char>::to_int_type(*owner_->at_++);
}

JsonStrings::String JsonStrings::Read(const char* quote) {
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

}  // namespace sdk::core::jsonrecord::internal
