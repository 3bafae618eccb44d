#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sdk::core::jsonrecord {

// One JSON text as the readers see it: object members keep their document
// order and their duplicates, numbers keep their literal, because the record
// readers depend on both. It is held as a flat list of 8-byte tokens, one
// per value or key, and one store of the decoded texts: a long text costs
// at most about 5 times its size however it is nested, where a node per
// value would cost over 40 (a long array of 0s).
class Document {
 public:
  enum class Type : unsigned char { kNull, kBool, kNumber, kString, kArray, kObject };
  class Value;
  struct Member;
  template <typename T>
  class Range;

  // Parses one JSON text (white space around it allowed, nothing else).
  // Nesting deeper than base::kMaxNestingDepth is refused.
  static base::Result<Document> Parse(std::string_view text);

  Value Root() const;
  // What the document holds in memory, in bytes.
  std::size_t Bytes() const { return tokens_.size() * sizeof(Token) + text_bytes_; }

 private:
  class Builder;

  struct Token {
    std::uint32_t head;   // the type in the top 3 bits; a text's length, or a container's count
    std::uint32_t where;  // a text's chunk and offset; a container's end; a boolean's value
  };
  static constexpr unsigned kKey = 6;  // the type of a member's key, which precedes its value
  static constexpr unsigned kTypeShift = 29;
  static constexpr std::uint32_t kCountMask = (1u << kTypeShift) - 1;
  // Texts are stored in chunks of this size; longer ones get a chunk each.
  static constexpr unsigned kChunkBits = 16;

  static unsigned TypeOf(const Token& t) { return t.head >> kTypeShift; }
  // The index after the value at `index` and everything inside it.
  std::uint32_t End(std::uint32_t index) const;
  std::string_view Text(const Token& t) const;

  std::deque<Token> tokens_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t text_bytes_ = 0;
};

template <typename T>
class Document::Range {
 public:
  class Iterator {
   public:
    T operator*() const { return T::At(*doc_, index_); }
    Iterator& operator++() {
      index_ = T::Next(*doc_, index_);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    friend class Range;
    Iterator(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
    const Document* doc_;
    std::uint32_t index_;
  };
  Iterator begin() const { return {doc_, first_}; }
  Iterator end() const { return {doc_, end_}; }

 private:
  friend class Value;
  Range(const Document* doc, std::uint32_t first, std::uint32_t end) : doc_(doc), first_(first), end_(end) {}
  const Document* doc_;
  std::uint32_t first_, end_;
};

// A value inside a document; valid as long as the document.
class Document::Value {
 public:
  Type type() const;
  bool boolean() const { return token().where != 0; }
  // A string's decoded text, or a number's literal.
  std::string_view text() const { return doc_->Text(token()); }
  // An array's items or an object's members.
  std::size_t size() const { return token().head & kCountMask; }
  // Empty unless an array.
  Range<Value> items() const;
  // Empty unless an object.
  Range<Member> members() const;

 private:
  friend class Document;
  friend struct Member;
  friend class Range<Value>;
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  const Token& token() const { return doc_->tokens_[index_]; }
  static Value At(const Document& doc, std::uint32_t index) { return Value(&doc, index); }
  static std::uint32_t Next(const Document& doc, std::uint32_t index) { return doc.End(index); }

  const Document* doc_;
  std::uint32_t index_;
};

struct Document::Member {
  std::string_view key;
  Value value;

 private:
  friend class Range<Member>;
  static Member At(const Document& doc, std::uint32_t index) {
    return Member{doc.Text(doc.tokens_[index]), Value(&doc, index + 1)};
  }
  static std::uint32_t Next(const Document& doc, std::uint32_t index) { return doc.End(index + 1); }
};

// "string", "number", "object", ... as type errors name a JSON value.
std::string_view KindName(Document::Type type);

}  // namespace sdk::core::jsonrecord
