#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sdk::core::jsonrecord::internal {

// JSON strings as the JSON reader decodes them: by the JSON library's own
// lexer, moved to each string in turn. A long string is lexed a part at a
// time, each part ending where no escape or character is split, so that the
// lexer's own copies stay small: it keeps every byte it reads.
class JsonStrings {
 public:
  struct String {
    size_t length = 0;  // of the raw content, up to the closing quote or the end of a cut body
    bool closed = false;
    bool read = true;       // false: the reader refuses the string (an escape JSON lacks, a lone surrogate, bad UTF-8)
    std::string_view text;  // as the reader decodes it: the raw content itself, or `decoded`
    std::string decoded;
  };

  explicit JsonStrings(std::string_view body);
  JsonStrings(const JsonStrings&) = delete;
  JsonStrings& operator=(const JsonStrings&) = delete;

  // The string whose opening quote is at `quote`.
  void Read(const char* quote, String& str);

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

  // Where a part that starts at `from` may end, before the string does:
  // not inside an escape, a character or a surrogate pair. Null when the
  // string (or the body) ends first.
  const char* PartEnd(const char* from) const;

  std::char_traits<char>::int_type AtLimit();

  const char* at_ = nullptr;
  const char* limit_ = nullptr;  // what is read before AtLimit
  const char* stop_ = nullptr;  // a part's end, read as a closing quote
  bool stopped_ = false;        // that quote was read
  bool open_ = false;           // an opening quote to read first
  const char* end_;
  bool eof_ = false;
  Lexer lexer_;
};

}  // namespace sdk::core::jsonrecord::internal
