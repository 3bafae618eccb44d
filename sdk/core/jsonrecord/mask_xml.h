#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace sdk::core::jsonrecord::internal {

// The texts of an XML body (character data, sections, attribute values) as
// the XML reader decodes them: all of them in one parse of a document made
// of them, each as the text of an element of its own, written and parsed a
// part at a time as they are added. (The reader reads no attribute; their
// values are decoded as text is.) A text the reader refuses (a reference to
// an invalid character, say) is marked, and the parse starts again after
// it. What is kept is the decoded texts, one after another, and a byte or
// so of each text's length.
class XmlTexts {
 public:
  // Reserves room for the texts of a body this long, which they never pass.
  explicit XmlTexts(size_t body_size) { texts_.reserve(body_size); }
  XmlTexts(const XmlTexts&) = delete;
  XmlTexts& operator=(const XmlTexts&) = delete;
  ~XmlTexts();

  // A text of the body, in order; `cdata`: a section's content. It must
  // stay where it is until Finish.
  void Add(std::string_view raw, bool cdata);
  // The texts added since the last call are searched together: so many.
  void Group(size_t texts);
  // After the last Add. False when the reader refuses more texts than are
  // parsed again.
  bool Finish();

  // The texts in the order they were added, read once more; each is
  // none when the reader refuses it. Texts read one after another stand
  // one after another: Joined gives them together.
  class Reader {
   public:
    explicit Reader(const XmlTexts& texts) : texts_(&texts) {}
    std::optional<std::string_view> Next();
    // How many texts the next group holds.
    size_t Group();
    // Past `n` texts; false when the reader refuses one of them.
    bool Skip(size_t n);
    size_t at() const { return text_at_; }

   private:
    const XmlTexts* texts_;
    size_t size_at_ = 0, text_at_ = 0, group_at_ = 0;
  };
  std::string_view Joined(size_t begin, size_t end) const { return std::string_view(texts_).substr(begin, end - begin); }

 private:
  // A text added and not yet read whole by the parse.
  struct Pending {
    std::string_view raw;
    bool cdata;
    bool refused = false;
    size_t text_begin = 0;  // in texts_, once the parse started its element
  };

  bool Parse(bool final);
  bool StartAgain();
  void Written(size_t text_end);
  void Pump();
  static void OnStart(void* user, const char* name, const char** attributes);
  static void OnText(void* user, const char* s, int len);
  static void OnSkipped(void* user, const char* name, int parameter_entity);

  XML_ParserStruct* parser_ = nullptr;
  bool failed_ = false;
  size_t refused_ = 0;
  std::string part_;  // of the document, not yet parsed
  // Texts added and not yet read whole: the first is the next one kept.
  std::deque<Pending> pending_;
  size_t writing_ = 0, writing_at_ = 0;  // the pending text being written, and where in it
  bool opened_ = false;                  // its element's start is written
  bool section_ = false;                 // and a section for literal characters
  size_t started_ = 0;                   // pending texts whose element the parse started: none or the first
  std::string texts_;
  // Of each text, twice it and one more when refused, and of each group,
  // 7 bits a byte.
  std::string sizes_, groups_;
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
