#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/core/jsonrecord/mask_keys.h"
#include "sdk/core/jsonrecord/mask_search.h"
#include "sdk/core/jsonrecord/mask_words.h"

namespace sdk::core::jsonrecord::internal {

// The mask's rules, one row each (RuleOf): what finds a value, what the
// value must be to hide where it stands (Passes), and how the rest of the
// body is searched for it (LookFor). Every rule reads every text, and what
// one finds turns no other off.
enum class Finder : uint8_t {
  kMember,      // a JSON member's key, in the body or echoed in a text ("\"password\": ...", "{password: ...")
  kElement,     // an XML element's or attribute's name, in the body or echoed ("<password>...")
  kField,       // a field's key, no blank before '=': a form, a query, an environment line
  kKeyLine,     // a key and ':' or " = " as headers, YAML, properties and logs write it, anywhere in a line
  kProse,       // a secret name or key and what joins it to the next word ("the password is ...")
  kOption,      // a command line's password option ("--password ...", curl's "-u app:...", sqlcmd's "-P ...")
  kUserInfo,    // a URL's user info, whatever names it
  kCredential,  // a credential's key (Key::kCredential), in any of the forms above: the whole value
  kPair,        // the "value" beside a "name" or "key" that is a secret key ({"name":"PGPASSWORD","value":...})
  kPrivateKey,  // a PEM private key block, from its BEGIN line through its END line
  kPrefixed,    // a token of a well-known prefix, wherever it stands ("ghp_...", "AIza...")
  kScheme,      // the word after an authentication scheme, wherever it stands ("... Bearer eyJ...")
};
enum class Test : uint8_t {
  kAny,         // whatever it is
  kValue,       // whatever it is but a path or a file name, which names where a secret is kept
  kKind,        // by its JSON kind: a string but an empty one or a path, a number as its key says
                // (HidesNumbers), true, false and null never; an object or a list is
                // walked, its members by their keys, a string of one word in it when it
                // may be a secret (MayBeSecret), one of several words as a key's line is
  kLooks,       // quoted but a pattern, or a word that looks like a secret; a URL, a path, a file name, a host
                // and port, an e-mail address never
  kCredential,  // it starts with an authentication scheme, is a cookie's name=value list,
                // looks like a secret, or is one word that says nothing of a value
};
enum class Elsewhere : uint8_t {
  kByWhatItIs,  // when it may be a secret: whole, and by its leading runs when it looks like one
  kWhenItLooks,  // only whole, when it looks like a secret: it may be no secret
  kAndPassword,  // whole, and its password: a URL's user info
  kWhole,        // whole
};
struct Rule {
  Test test;
  Elsewhere elsewhere;
};
constexpr Rule RuleOf(Finder finder) {
  switch (finder) {
    case Finder::kMember:
    case Finder::kPair:
      return {Test::kKind, Elsewhere::kByWhatItIs};
    case Finder::kElement:
    case Finder::kField:
    case Finder::kOption:
      return {Test::kValue, Elsewhere::kByWhatItIs};
    case Finder::kCredential:
      return {Test::kCredential, Elsewhere::kByWhatItIs};
    case Finder::kKeyLine:
    case Finder::kProse:
      return {Test::kLooks, Elsewhere::kWhenItLooks};
    case Finder::kUserInfo:
      return {Test::kAny, Elsewhere::kAndPassword};
    case Finder::kPrivateKey:
      return {Test::kAny, Elsewhere::kWhole};
    case Finder::kPrefixed:
      return {Test::kAny, Elsewhere::kByWhatItIs};
    case Finder::kScheme:
      return {Test::kLooks, Elsewhere::kWhenItLooks};
  }
  return {Test::kAny, Elsewhere::kWhole};
}

// How a found value is written, for its rule's test.
enum class Written : uint8_t {
  kQuoted,  // quoted, or a JSON string: the value whatever its words
  kBare,    // bare: a JSON literal or number, a word
  kInner,   // a string inside a secret's object or list
};
// Whether a value passes its rule's test (the key says what a number is).
bool Passes(Test test, std::string_view value, Written written, Key key = Key::kPlain);

// How the rest of a body is searched for a value its finder found: the
// texts to look for, each whole or by its leading runs too. A value is
// looked for when it may be a secret (Elsewhere); never a sentence of words,
// true, false, null, a count or a word like "admin".
struct LookedFor {
  struct Text {
    std::string_view text;
    bool leading = false;
  };
  std::array<Text, 2> texts{};
  size_t size = 0;
};
LookedFor LookFor(Finder finder, std::string_view value);

// How a text is read: as a text, or also word by word as a key's line is,
// as a string inside a secret's object or list.
enum class Reading : uint8_t { kText, kWords };

// The secret names (the token members and assertions, and the caller's), and
// the values a text gives them and the keys secret by their words.
class Names {
 public:
  explicit Names(std::span<const std::string_view> records);

  // As KeyOf, by the names' automaton.
  Key KeyOf(std::string_view key) const;
  // What a pair's "name" or "key" names for the "value" beside it: the key
  // it is when that hides a string, else Key::kPlain.
  Key PairKeyOf(std::string_view name) const;

  // Calls found(begin, end, finder) for each value a text gives a name or a
  // key, by the rules of Finder, every rule at every position:
  // - a member, an element or a field: "\"password\": \"k3y\"", "<password>k3y",
  //   "password=k3y", "DB_TOKEN=k3y", "user[password]=k3y", an ODBC
  //   "PWD={k3y;x}" with its braces, a flow mapping's "{password: k3y}"; an
  //   echoed member's object or list is walked;
  // - a key and ':' or " = ": each word to the end of the line that looks
  //   like a secret, or a quoted value ("X-Auth-Token: Xk9mP2vL7q",
  //   "(client_secret: Xk9mP2vL7q)"); a value of words stays
  //   ("admin_password: must not be empty");
  // - prose: the next word after a name or a key secret by its words,
  //   whatever joins them (blanks, newlines, ':', '=', ',', "is", "was",
  //   "now", "set", "to", "as", "has", "been", "reset", "changed", or
  //   several: "has been set to:"), without the brackets, quote marks and
  //   punctuation around it: a quoted word whatever it is, a word that looks
  //   like a secret; a URL, a path and a host and port give nothing
  //   ("password is non-compliant", "uri localhost:5432 refused");
  // - a command line's "--password k3y", curl's "-u app:k3y", sqlcmd's and
  //   bcp's "-P k3y";
  // - a credential's whole value when it passes Test::kCredential
  //   ("Authorization: Basic dXNlcjpwYXNz", not "Authorization: denied"), a
  //   pair's value, a URL's user info, a PEM private key block;
  // - and all of them again in a field's value once percent-decoded
  //   ("dsn=Server%3Ddb%3BPWD%3Dk3y").
  // Each byte is read a few times at most.
  template <typename F>
  void Values(std::string_view text, Reading reading, F found) const {
    // A value needs a name, what joins them and itself.
    if (text.size() < 3) {
      return;
    }
    Scan scan(*this, text, reading, true);
    for (Value v = scan.Next(); v.begin != kNone; v = scan.Next()) {
      found(v.begin, v.end, v.finder);
    }
  }

 private:
  struct Value {
    size_t begin = kNone, end = kNone;
    Finder finder = Finder::kField;
  };

  // The values a text gives names and keys, one after another, not always
  // in the order they stand.
  class Scan {
   public:
    // `decode`: a field's percent-decoded value is read too.
    Scan(const Names& names, std::string_view text, Reading reading, bool decode);
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;
    // The next value; none: begin is kNone.
    Value Next();

   private:
    enum class Form : uint8_t { kNone, kElement, kField, kMember, kFlow, kKeyLine, kOption, kProse };
    struct Given {
      Form form = Form::kNone;
      size_t at = kNone;    // where the value starts
      size_t name = kNone;  // where the name or key begins
      Key key = Key::kPlain;
      bool pair = false;  // the "value" of a pair, which takes the key its "name" gave
      size_t prose = kNone;  // where the word prose gives it starts, if any
      bool user = false;     // an option's "name:secret": only the secret hides
      // Prose gives it a word only when the word looks like a secret, quoted
      // or not: after a name of two words ("API key"), or a quoted name after
      // a word that names a kind of object ("secret \"db-admin\"").
      bool looks = false;
      bool next_line = false;  // a key's value on the line after it
    };
    // The option a command line gives a password ("-u", "-P"), and the
    // command whose option it is.
    enum class Command : uint8_t { kNone, kCurl, kSql };

    void Step();
    Given FormOf(size_t begin, size_t end, size_t mark, bool prose) const;
    std::pair<size_t, size_t> SpanOf(const Given& given) const;
    std::pair<size_t, size_t> WholeSpan(size_t at, char stop, char quote) const;
    bool AnotherValueAt(size_t at, bool comma) const;
    void ProseAt(size_t at, size_t name, bool looks);
    Given NameAt(size_t end) const;
    Given KeyAt(size_t end, bool word);
    bool NamesAKind(std::string_view key, const Given& given) const;
    Key TwoWordKey(size_t begin, std::string_view key) const;
    Given OptionAt(size_t end);
    void NoteCommand(size_t end);
    bool PrefixedAt(size_t end);
    bool InFlowMapping(size_t at) const;
    // A pair's "value" that no "name" before or right after it named: a
    // later one in its object may.
    struct PendingValue {
      Given given;
      size_t end = 0;           // where the value ends
      std::string_view prefix;  // its form field's object, "env[0]"
    };
    std::string_view FieldPrefix(size_t begin) const;
    bool SameObject(const PendingValue& value, size_t name) const;
    bool NextLineValue(size_t& at) const;
    void SchemeAt(size_t end);
    bool Inside(size_t at);
    void InnerString(size_t begin, size_t end);
    void ValueOf(const Given& given);
    Key PairAfter(size_t from);
    void ReadWords(size_t begin, size_t end);
    void NextWord();
    void ReadDecoded(std::pair<size_t, size_t> span);
    bool NextDecoded();
    void Give(size_t begin, size_t end, Finder finder);

    const Names& names_;
    std::string_view text_;
    const bool decode_;
    size_t at_ = 0;        // where the search goes on
    int32_t state_ = 0;    // of the names' automaton
    size_t quiet_ = 0;     // where the place that prose gave a name ends: no prose inside it
    size_t words_at_ = 0, words_end_ = 0;  // a key's line: its words between are tested
    Key pair_ = Key::kPlain;  // what the last "name" or "key" named: the "value" after it takes it
    size_t peeked_ = 0;       // where the last look for a pair's name after its "value" ended
    // Inside an echoed secret's object or list: the brackets open, and how
    // many were open where a credential's opened (its strings hide whole).
    size_t depth_ = 0, credential_depth_ = 0;
    size_t string_end_ = kNone;  // where the string being read inside ends
    Command command_ = Command::kNone;
    size_t command_at_ = 0;  // where the command, or its last option, ends
    size_t fields_to_ = 0;   // where the value of the field last read ends
    size_t prose_to_ = 0;    // where the word prose last read ends
    size_t line_end_ = 0;    // of the line of the last key's line
    PendingValue pending_;
    // The braces open on the line up to braces_at_.
    mutable size_t braces_at_ = 0, braces_ = 0;
    // The whole value of the last credential that did not hide, and what
    // ended it.
    struct {
      size_t end = 0;
      char stop = 0;
    } unhidden_;
    std::vector<Value> found_;  // found and not yet given
    size_t found_at_ = 0;
    // A field's percent-decoded value, read by a scan of its own.
    struct DecodedField;
    std::unique_ptr<DecodedField> field_;
    // After the scan, a URL's user info and PEM blocks are looked for.
    enum class Phase : uint8_t { kScan, kUserInfo, kPrivateKey, kDone };
    Phase phase_ = Phase::kScan;
    size_t phase_at_ = 0;
    uint8_t marks_ = 0;
  };

  // Whether the key is a secret name, matched as the readers match keys.
  bool IsName(std::string_view key) const;

  // The user info of the next URL from text[from] on: a word from a scheme
  // walked back from its "//", or a "//" that starts a word; `next` is where
  // the search goes on.
  static Value NextUserInfo(std::string_view text, size_t from, size_t& next);
  // The next PEM private key block from text[from] on, to the end of the
  // text when its END line is cut off.
  static Value NextPrivateKey(std::string_view text, size_t from, size_t& next);
  // Which marks a text holds: only '@' ends a URL's user info, and a PEM
  // line starts with dashes.
  static constexpr uint8_t kUserInfoMark = 1, kPrivateKeyMark = 2;
  static uint8_t Marks(std::string_view text);

  // What a pattern of the automaton is: a name, a secret word a key may end
  // in, a command or a command's option, a token's well-known prefix, an
  // authentication scheme.
  static constexpr uint8_t kNameTag = 1, kWordTag = 2, kCommandTag = 4, kOptionTag = 8, kPrefixTag = 16,
                           kSchemeTag = 32;
  Automaton search_;  // the names in lower case, over the text's characters folded as keys are
};

}  // namespace sdk::core::jsonrecord::internal
