#include "sdk/core/jsonrecord/document.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "base/limits.h"
#include "base/strings.h"

namespace sdk::core::jsonrecord {

// Appends tokens from nlohmann's SAX events. A container's token is written
// when it opens and gets its count and end when it closes.
class Document::Builder {
 public:
  using json = nlohmann::json;

  Builder(Document& doc, std::size_t text_size)
      : doc_(doc), first_chunk_(std::min<std::size_t>(std::max<std::size_t>(text_size, 1), kChunk)) {}

  bool null() { return Put(static_cast<unsigned>(Type::kNull), 0, 0); }
  bool boolean(bool v) { return Put(static_cast<unsigned>(Type::kBool), 0, v ? 1 : 0); }
  bool number_integer(json::number_integer_t v) { return Integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Integer(v); }
  bool number_float(json::number_float_t, const json::string_t& literal) {
    return Text(static_cast<unsigned>(Type::kNumber), literal);
  }
  bool string(json::string_t& v) { return Text(static_cast<unsigned>(Type::kString), v); }
  bool binary(json::binary_t&) { return false; }
  bool key(json::string_t& k) {
    ++doc_.tokens_[open_.back()].head;
    doc_.tokens_.push_back(Token{kKey << kTypeShift | static_cast<std::uint32_t>(k.size()), Store(k)});
    return true;
  }
  bool start_object(std::size_t) { return Open(static_cast<unsigned>(Type::kObject)); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(static_cast<unsigned>(Type::kArray)); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = base::JSONErrorText(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
  // Longer texts get a chunk of their own, so that no chunk wastes more
  // than a quarter of itself.
  static constexpr std::size_t kOwnChunk = kChunk / 4;

  template <typename T>
  bool Integer(T v) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    return Text(static_cast<unsigned>(Type::kNumber), std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  bool Text(unsigned type, std::string_view s) {
    return Put(type, static_cast<std::uint32_t>(s.size()), Store(s));
  }
  // A value: the root, an array's next item or the value of the last key.
  bool Put(unsigned type, std::uint32_t count, std::uint32_t where) {
    if (!open_.empty() && TypeOf(doc_.tokens_[open_.back()]) == static_cast<unsigned>(Type::kArray)) {
      ++doc_.tokens_[open_.back()].head;
    }
    doc_.tokens_.push_back(Token{type << kTypeShift | count, where});
    return true;
  }
  bool Open(unsigned type) {
    if (open_.size() >= base::kMaxNestingDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    const auto index = static_cast<std::uint32_t>(doc_.tokens_.size());
    Put(type, 0, 0);
    open_.push_back(index);
    return true;
  }
  bool Close() {
    doc_.tokens_[open_.back()].where = static_cast<std::uint32_t>(doc_.tokens_.size());
    open_.pop_back();
    return true;
  }
  // Copies a decoded text into the store; gives its chunk and offset.
  std::uint32_t Store(std::string_view s) {
    if (s.empty()) {
      return 0;
    }
    if (s.size() > kOwnChunk) {
      return static_cast<std::uint32_t>(NewChunk(s.size())) << kChunkBits;
    }
    if (current_ < 0 || used_ + s.size() > capacity_) {
      capacity_ = doc_.chunks_.empty() ? first_chunk_ : kChunk;
      current_ = static_cast<long>(NewChunk(capacity_));
      used_ = 0;
    }
    std::memcpy(doc_.chunks_[static_cast<std::size_t>(current_)].get() + used_, s.data(), s.size());
    const auto where = static_cast<std::uint32_t>(current_) << kChunkBits | static_cast<std::uint32_t>(used_);
    used_ += s.size();
    return where;
  }
  std::size_t NewChunk(std::size_t size) {
    doc_.chunks_.emplace_back(new char[size]);
    doc_.text_bytes_ += size;
    return doc_.chunks_.size() - 1;
  }

  Document& doc_;
  const std::size_t first_chunk_;
  std::vector<std::uint32_t> open_;
  long current_ = -1;  // the chunk that short texts go to
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::string error_;
};

std::string_view KindName(Document::Type type) {
  switch (type) {
    case Document::Type::kNull: return "null";
    case Document::Type::kBool: return "bool";
    case Document::Type::kNumber: return "number";
    case Document::Type::kString: return "string";
    case Document::Type::kArray: return "array";
    case Document::Type::kObject: return "object";
  }
  return "value";
}

base::Result<Document> Document::Parse(std::string_view text) {
  // Every length and count fits the token's bits, and every chunk its index.
  if (text.size() > kCountMask) {
    return base::New("invalid JSON: texts of " + std::to_string((kCountMask + 1) >> 20) + " MiB or more are not read");
  }
  Document doc;
  Builder builder(doc, text.size());
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return base::New("invalid JSON: " + base::JSONErrorText(e.what()));
  }
  if (!ok) {
    return base::New(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return doc;
}

Document::Value Document::Root() const { return Value(this, 0); }

std::uint32_t Document::End(std::uint32_t index) const {
  const Token& t = tokens_[index];
  const unsigned type = TypeOf(t);
  return type == static_cast<unsigned>(Type::kArray) || type == static_cast<unsigned>(Type::kObject) ? t.where
                                                                                                      : index + 1;
}

std::string_view Document::Text(const Token& t) const {
  const std::uint32_t length = t.head & kCountMask;
  if (length == 0) {
    return {};
  }
  const char* chunk = chunks_[t.where >> kChunkBits].get();
  return {chunk + (t.where & ((1u << kChunkBits) - 1)), length};
}

Document::Type Document::Value::type() const { return static_cast<Type>(TypeOf(token())); }

Document::Range<Document::Value> Document::Value::items() const {
  if (type() != Type::kArray) {
    return {doc_, index_, index_};
  }
  return {doc_, index_ + 1, doc_->End(index_)};
}

Document::Range<Document::Member> Document::Value::members() const {
  if (type() != Type::kObject) {
    return {doc_, index_, index_};
  }
  return {doc_, index_ + 1, doc_->End(index_)};
}

}  // namespace sdk::core::jsonrecord
