#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdk::core::jsonrecord::internal {

// The texts of an XML body (character data, sections, attribute values) as
// the XML reader decodes them: all of them in one parse of a document made
// of them, each as the text of an element of its own, written and parsed a
// part at a time. (The reader reads no attribute; their values are decoded
// as text is.) A text the reader refuses (a reference to an invalid
// character, say) is marked and the parse goes on after it.
class XmlTexts {
 public:
  explicit XmlTexts(std::string_view body) : body_(body.data()) {}

  // A text of the body, in order; `cdata`: a section's content.
  void Add(std::string_view raw, bool cdata);
  // False when the reader refuses more texts than are parsed again.
  bool Decode();
  // The text of the i-th piece added, or none when the reader refuses it.
  std::optional<std::string_view> Text(size_t i) const;

 private:
  struct Piece {
    uint32_t raw_begin, raw_size;  // in the body
    bool cdata;
    bool refused = false;
    uint32_t doc_begin = 0;  // in the parse that reads it
    uint32_t text_begin = 0, text_size = 0;
  };
  struct Parse;

  template <typename More>
  void Write(Piece& p, std::string& doc, More more) const;
  static void OnStart(void* user, const char* name, const char** attributes);
  static void OnText(void* user, const char* s, int len);
  static void OnSkipped(void* user, const char* name, int parameter_entity);

  const char* body_;
  std::vector<Piece> pieces_;
  std::string texts_;
};

// Where the markup at `open` ('<') ends: past "-->", "]]>" or '>', or the
// end of a cut body. Quoted attribute values may hold '>'.
size_t MarkupEnd(std::string_view s, size_t open);
bool IsNameEnd(char c);
// The element name of a start or end tag ("<ns:password ...>" gives "ns:password").
std::string_view TagName(std::string_view tag);
std::string_view LocalName(std::string_view name);
inline bool IsElementTag(std::string_view tag) { return tag.size() > 1 && tag[1] != '!' && tag[1] != '?'; }
inline bool SelfClosing(std::string_view tag) { return tag.ends_with("/>"); }
// A section's content between its delimiters (the closing one may be cut off).
std::string_view Inside(std::string_view tag, std::string_view open, std::string_view close);

// The body as UTF-8 text, decoded as the XML reader decodes a document: a
// byte-order mark, or a zero byte among the first two, means UTF-16; else
// the declaration may name ISO-8859-1. `decoded` holds the text when it is
// not the body itself.
std::string_view AsText(std::string_view body, std::string& decoded);

}  // namespace sdk::core::jsonrecord::internal
