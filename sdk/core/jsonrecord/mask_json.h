#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sdk::core::jsonrecord::internal {

// JSON strings as the JSON reader decodes them: by the JSON library's own
// lexer, moved to each string in turn.
class JsonStrings {
 public:
  struct String {
    size_t length = 0;  // of the raw content, up to the closing quote or the end of a cut body
    bool closed = false;
    bool read = true;  // false: the reader refuses the string (an escape JSON lacks, a lone surrogate, bad UTF-8)
    std::string text;  // as the reader decodes it
  };

  explicit JsonStrings(std::string_view body);
  JsonStrings(const JsonStrings&) = delete;
  JsonStrings& operator=(const JsonStrings&) = delete;

  // The string whose opening quote is at `quote`.
  String Read(const char* quote);

 private:
  class Input {
   public:
    using char_type = char;
    explicit Input(JsonStrings* owner) : owner_(owner) {}
    std::char_traits<char>::int_type get_character();

   private:
    JsonStrings* owner_;
  };
  using Lexer = nlohmann::detail::lexer<nlohmann::json, Input>;

  const char* at_ = nullptr;
  const char* end_;
  bool eof_ = false;
  Lexer lexer_;
};

}  // namespace sdk::core::jsonrecord::internal
