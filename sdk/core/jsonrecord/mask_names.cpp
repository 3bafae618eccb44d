#include "sdk/core/jsonrecord/mask_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>

#include "base/strings.h"
#include "sdk/core/jsonrecord/reader.h"
#include "sdk/core/jsonrecord/user_info.h"

// The scan of a text for the values it gives secret names and keys, by
// every rule of Finder; what a word looks like is mask_words', what a key's
// words say mask_keys'.
namespace sdk::core::jsonrecord::internal {
namespace {

// The value quoted at text[at] by one of `quotes`, perhaps escaped
// ("\\\""): up to its closing quote (escaped as its opening one is) or the
// end of the line; none when no quote opens there.
std::optional<std::pair<size_t, size_t>> Quoted(std::string_view text, size_t at, std::string_view quotes) {
  size_t i = at;
  const bool escaped = i + 1 < text.size() && text[i] == '\\' && quotes.find(text[i + 1]) != kNone;
  i += escaped ? 1 : 0;
  if (i >= text.size() || quotes.find(text[i]) == kNone) {
    return std::nullopt;
  }
  const char quote = text[i++];
  const size_t begin = i;
  while (i < text.size() && text[i] != '\n' && text[i] != '\r' && (escaped || text[i] != quote)) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (escaped && text[i + 1] == quote) {
        break;
      }
      ++i;
    }
    ++i;
  }
  return std::pair{begin, std::min(i, text.size())};
}

// Where the line that holds text[at] ends: at its '\r' or '\n', or the end.
size_t LineEnd(std::string_view text, size_t at) {
  while (at < text.size() && text[at] != '\n' && text[at] != '\r') {
    ++at;
  }
  return at;
}

// What ends a value ValueSpan reads: a field's, an element's, or a flow
// mapping's member's.
enum class Ending : uint8_t { kField, kElement, kFlow };

// The value of a field, an element or a flow mapping's member that starts
// at text[at]: a quoted field's, one in braces as an ODBC field writes a
// value that holds ';' ("PWD={Xk9;mP2}", braces doubled inside), or one up
// to a quote, a blank, '&', ';' or the end of the line (an element's also
// up to '<', a member's up to ',', '{' or '}').
std::pair<size_t, size_t> ValueSpan(std::string_view text, size_t at, Ending ending) {
  if (auto quoted = ending == Ending::kField ? Quoted(text, at, kQuotes) : std::nullopt) {
    return *quoted;
  }
  if (ending == Ending::kField && at < text.size() && text[at] == '{') {
    size_t i = at + 1;
    while (i < text.size() && text[i] != '\n' && text[i] != '\r' &&
           (text[i] != '}' || (i + 1 < text.size() && text[i + 1] == '}'))) {
      i += text[i] == '}' ? 2 : 1;
    }
    return {at, i < text.size() && text[i] == '}' ? i + 1 : i};
  }
  size_t i = at;
  while (i < text.size()) {
    const char c = text[i];
    if (IsQuote(c) || IsBlank(c) || c == '&' || c == ';' || c == '\n' || c == '\r' ||
        (ending == Ending::kElement && c == '<') ||
        (ending == Ending::kFlow && (c == ',' || c == '{' || c == '}'))) {
      break;
    }
    ++i;
  }
  return {at, i};
}

// Whether another header's name and ':' stand at text[at] ("Accept: */*").
bool HeaderAt(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && (IsLetter(text[i]) || IsDigit(text[i]) || text[i] == '-')) {
    ++i;
  }
  return i > at && IsLetter(text[at]) && i < text.size() && text[i] == ':' &&
         (i + 1 == text.size() || IsSpace(text[i + 1]));
}

// An echoed member's value that no quote opens: a JSON literal or number up
// to what ends it.
std::pair<size_t, size_t> BareSpan(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && !IsSpace(text[i]) && std::string_view(",}]\"'&;<").find(text[i]) == kNone) {
    ++i;
  }
  return {at, i};
}

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  return i;
}

// What may stand between a name and the value prose gives it, besides the
// words of PastJoin: a newline or a tab is a blank there.
bool IsJoin(char c) { return IsBlank(c) || c == '\n' || c == '\r' || c == ':' || c == '=' || c == ','; }

// The words that may join a name to the word prose gives it.
constexpr std::string_view kJoinWords[] = {"is", "was", "now", "set", "to", "as", "has", "been", "reset", "changed"};

// Past `word` if the text has it at `i` (in any case) and a join or the end
// of the text follows; else `i`.
size_t PastWord(std::string_view text, size_t i, std::string_view word) {
  const size_t end = i + word.size();
  if (end <= text.size() && (end == text.size() || IsJoin(text[end])) &&
      base::EqualFold(text.substr(i, word.size()), word)) {
    return end;
  }
  return i;
}

// Past what joins a name to the word prose gives it: joins and the words
// below, as many as stand there ("is set to:", "has been reset to").
size_t PastJoin(std::string_view text, size_t i) {
  for (;;) {
    while (i < text.size() && IsJoin(text[i])) {
      ++i;
    }
    if (i == text.size()) {
      return i;
    }
    // Most words start with a letter no join word does.
    const char first = i < text.size() ? static_cast<char>(text[i] | 0x20) : 0;
    size_t next = i;
    for (std::string_view word : kJoinWords) {
      next = next == i && word[0] == first ? PastWord(text, i, word) : next;
    }
    if (next == i) {
      return i;
    }
    i = next;
  }
}

// What prose gives a name when its next word starts at text[at]: the word,
// up to the next blank, without the brackets and quote marks around it and
// the punctuation that ends a sentence; or a quoted word.
struct Prose {
  size_t begin, end;   // the word
  bool quoted;
  size_t word_end;     // where the word ends, its closing marks included
  bool place = false;  // a URL, a path, a host and port: no name inside it is prose's
};

Prose ProseValue(std::string_view text, size_t at) {
  // Backticks quote a value right after the name ("password: `k3y`"), but
  // mark a word after a bracket ("(`string`)").
  size_t i = at;
  auto quoted = Quoted(text, i, "\"'`");
  while (!quoted && i < text.size() && IsOpening(text[i])) {
    quoted = Quoted(text, ++i, kQuotes);
  }
  if (quoted) {
    return {quoted->first, quoted->second, true, quoted->second};
  }
  size_t end = i;
  while (end < text.size() && !IsSpace(text[end])) {
    ++end;
  }
  size_t word_end = end;
  while (word_end > i && IsClosing(text[word_end - 1])) {
    --word_end;
  }
  const std::string_view word = text.substr(i, word_end - i);
  return {i, word_end, false, end, IsURL(word) || IsPlace(word)};
}

// Whether a PEM label names a private key: "PRIVATE KEY", "RSA PRIVATE KEY",
// "OPENSSH PRIVATE KEY", "PGP PRIVATE KEY BLOCK"; a form writes its blanks as
// '+' or "%20".
bool IsPrivateKeyLabel(std::string_view label) {
  const size_t at = label.find("PRIVATE");
  if (at == kNone) {
    return false;
  }
  std::string_view rest = label.substr(at + 7);
  const size_t blanks = rest.size();
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '+' || rest.starts_with("%20"))) {
    rest.remove_prefix(rest.front() == '%' ? 3 : 1);
  }
  return rest.size() < blanks && rest.starts_with("KEY");
}

// What may give the key before it a value: '=', ':', an echoed member's
// closing quote, an element's '>'.
constexpr auto kGivesAKey = [] {
  std::array<bool, 256> gives{};
  for (unsigned char c : std::string_view("=:\"\\>")) {
    gives[c] = true;
  }
  return gives;
}();

// Inside an echoed secret's object or list, brackets too.
constexpr auto kInsideStops = [] {
  std::array<bool, 256> stops = kGivesAKey;
  for (unsigned char c : std::string_view("[]{}")) {
    stops[c] = true;
  }
  return stops;
}();

// The commands that take a password by an option: curl ("-u app:k3y") and
// SQL Server's tools ("-P k3y").
constexpr std::string_view kCommands[] = {"curl", "sqlcmd", "bcp"};

// Past the longest label a PEM line has.
constexpr size_t kLongestLabel = 64;

}  // namespace

bool Passes(Test test, std::string_view value, Written written, Key key) {
  switch (test) {
    case Test::kAny:
      return true;
    case Test::kValue:
      return !IsPathOrFile(value);
    case Test::kKind:
      switch (written) {
        case Written::kQuoted:
          return !value.empty() && !IsPath(value);
        case Written::kBare:
          return !IsLiteral(value) && (!IsNumber(value) || HidesNumbers(key)) && !IsPath(value);
        case Written::kInner: {
          bool one_word = false;
          const std::string_view word = TrimmedText(value, one_word);
          return one_word && (WordIsSecret(word) || IsLongWord(word));
        }
      }
      return true;
    case Test::kLooks:
      return written == Written::kQuoted ? !value.empty() && !IsPattern(value) && !IsPathOrFile(value)
                                         : IsValueWord(value);
    case Test::kCredential:
      return CredentialHides(value);
  }
  return true;
}

LookedFor LookFor(Finder finder, std::string_view value) {
  LookedFor out;
  auto look = [&](std::string_view text, bool leading) { out.texts[out.size++] = {text, leading}; };
  switch (RuleOf(finder).elsewhere) {
    case Elsewhere::kByWhatItIs:
      if (const Seems seems = HowItSeems(value); seems != Seems::kWords) {
        // The leading digits of a number are those of other numbers too.
        look(value, seems == Seems::kSecret && !IsNumber(value));
      }
      break;
    case Elsewhere::kWhenItLooks:
      if (LooksLikeSecret(value)) {
        look(value, false);
      }
      break;
    case Elsewhere::kAndPassword:
      look(value, false);
      if (const std::string_view secret = UserInfoSecret(value); secret.size() < value.size()) {
        look(secret, false);
      }
      break;
    case Elsewhere::kWhole:
      look(value, false);
      break;
  }
  return out;
}

// A credential's whole value at text[at]: a quoted one, or up to the end of
// the line (a field's up to '&' too, an element's up to '<', one inside a
// string up to its `quote`), without the blanks that end it. Another
// value on its line ends it too: at a ',' that another header's name
// follows ("Basic Y2k6=, Accept: */*"), and at a ',' or ';' that a secret
// key and '=' or ':' follow ("denied; password=..."); a cookie's other
// names ("a=b; theme=dark") and a scheme's parameters ("Credential=...,
// Signature=...") are its own.
std::pair<size_t, size_t> Names::Scan::WholeSpan(size_t at, char stop, char quote) const {
  const std::string_view text = text_;
  if (auto quoted = Quoted(text, at, kQuotes)) {
    return *quoted;
  }
  size_t end = at;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '\n' || c == '\r' || c == stop || (quote != 0 && c == quote)) {
      break;
    }
    if ((c == ',' || c == ';') && end > at && AnotherValueAt(SkipBlanks(text, end + 1), c == ',')) {
      break;
    }
  }
  while (end > at && IsBlank(text[end - 1])) {
    --end;
  }
  return {at, end};
}

// Whether a value of its own starts at text[at]: a key secret by its words
// and '=' or ':', or after a ',' (`comma`) another header's name.
bool Names::Scan::AnotherValueAt(size_t at, bool comma) const {
  if (comma && HeaderAt(text_, at)) {
    return true;
  }
  size_t end = at;
  while (end < text_.size() && IsKeyByte(text_[end])) {
    ++end;
  }
  const size_t mark = SkipBlanks(text_, end);
  return end > at && mark < text_.size() && (text_[mark] == '=' || text_[mark] == ':') &&
         HidesStrings(names_.KeyOf(text_.substr(at, end - at)));
}

Names::Names(std::span<const std::string_view> records) {
  for (std::string_view n : kTokenNames) {
    search_.Add(std::string(n), false, kNameTag);
  }
  for (std::string_view n : records) {
    search_.Add(base::ToLowerASCII(n), false, kNameTag);
  }
  // The words a secret key may end in, so that prose and a command line's
  // options see it; what the key says is read back once it ends.
  for (std::string_view w : SecretKeyWords()) {
    search_.Add(std::string(w), false, kWordTag);
    search_.Add(std::string(w) + "s", false, kWordTag);
  }
  for (std::string_view command : kCommands) {
    search_.Add(std::string(command), false, kCommandTag);
  }
  for (std::string_view prefix : kTokenPrefixes) {
    search_.Add(base::ToLowerASCII(prefix), false, kPrefixTag);
  }
  for (std::string_view scheme : kSchemes) {
    search_.Add(base::ToLowerASCII(scheme), false, kSchemeTag);
  }
  for (std::string_view option : {"-u", "--user", "-p"}) {
    search_.Add(std::string(option), false, kOptionTag);
  }
  search_.Build();
}

bool Names::IsName(std::string_view key) const {
  int32_t s = 0;
  uint32_t chars = 0;
  for (size_t i = 0, len = 1; i < key.size() && s >= 0; i += len, ++chars) {
    s = search_.Child(s, Folded(Rune(key, i, len)));
  }
  return s > 0 && search_.Hide(s) == chars && (search_.OwnTags(s) & kNameTag) != 0;
}

Key Names::KeyOf(std::string_view key) const { return NamedKey(IsName(key), key); }

Key Names::PairKeyOf(std::string_view name) const {
  const Key key = KeyOf(name);
  return HidesStrings(key) ? key : Key::kPlain;
}

// A field's value once percent-decoded, as a text of its own, and where its
// bytes stand in the text.
struct Names::Scan::DecodedField {
  DecodedField(const Names& names, std::string_view value, size_t at)
      : raw(value), begin(at), text(PercentDecoded(value, Decoding::kForm)), scan(names, text, Reading::kText, false) {}
  // Where byte `to` of the decoded text stands in the text: a "%XX" is
  // three bytes of it, and reads back without doubt, as '%' is no hex digit.
  size_t Raw(size_t to) {
    for (; d < to; ++d) {
      r += IsEscape(raw, r) ? 3 : 1;
    }
    for (; d > to; --d) {
      r -= r >= 3 && IsEscape(raw, r - 3) ? 3 : 1;
    }
    return begin + r;
  }

  std::string_view raw;
  size_t begin;
  std::string text;
  Scan scan;
  size_t d = 0, r = 0;
};

Names::Scan::Scan(const Names& names, std::string_view text, Reading reading, bool decode)
    : names_(names), text_(text), decode_(decode) {
  if (reading == Reading::kWords) {
    InnerString(0, text.size());
  }
}

Names::Scan::~Scan() = default;

void Names::Scan::Give(size_t begin, size_t end, Finder finder) {
  if (end > begin) {
    found_.push_back({begin, end, finder});
  }
}

Names::Value Names::Scan::Next() {
  for (;;) {
    if (found_at_ < found_.size()) {
      return found_[found_at_++];
    }
    found_.clear();
    found_at_ = 0;
    if (field_ != nullptr && NextDecoded()) {
      continue;
    }
    if (words_at_ < words_end_) {
      NextWord();
      continue;
    }
    switch (phase_) {
      case Phase::kScan:
        if (at_ < text_.size()) {
          Step();
          continue;
        }
        marks_ = Marks(text_);
        phase_ = Phase::kUserInfo;
        continue;
      case Phase::kUserInfo:
      case Phase::kPrivateKey: {
        // Each only in a text that holds its mark.
        const bool user_info = phase_ == Phase::kUserInfo;
        if ((marks_ & (user_info ? kUserInfoMark : kPrivateKeyMark)) != 0) {
          const Value v =
              user_info ? NextUserInfo(text_, phase_at_, phase_at_) : NextPrivateKey(text_, phase_at_, phase_at_);
          if (v.begin != kNone) {
            return v;
          }
        }
        phase_ = user_info ? Phase::kPrivateKey : Phase::kDone;
        phase_at_ = 0;
        continue;
      }
      case Phase::kDone:
        return {};
    }
  }
}

// Reads on to what may end a name or give a key a value, and takes what it
// finds there.
void Names::Scan::Step() {
  const Automaton& search = names_.search_;
  const auto& stops = depth_ > 0 ? kInsideStops : kGivesAKey;
  // Most bytes end no name and give no key a value: read in a loop of their
  // own.
  size_t at = at_;
  int32_t state = state_;
  bool hit = false;
  while (at < text_.size()) {
    size_t len = 1;
    state = search.Next(state, Folded(Rune(text_, at, len)));
    at += len;
    hit = search.Hide(state) != 0;
    if (hit || (at < text_.size() && stops[static_cast<unsigned char>(text_[at])])) {
      break;
    }
  }
  at_ = at;
  state_ = state;
  if (!hit && at_ == text_.size()) {
    return;
  }
  const uint8_t tags = hit ? search.Tags(state) : 0;
  const bool stop = at_ < text_.size() && stops[static_cast<unsigned char>(text_[at_])];
  if ((tags & kCommandTag) != 0) {
    NoteCommand(at_);
  }
  if ((tags & kPrefixTag) != 0 && PrefixedAt(at_)) {
    state_ = 0;
    return;
  }
  if ((tags & kSchemeTag) != 0) {
    SchemeAt(at_);
  }
  Given given = (tags & kNameTag) != 0 ? NameAt(at_) : Given{};
  if (given.form == Form::kNone && (tags & kOptionTag) != 0) {
    given = OptionAt(at_);
  }
  if (given.form == Form::kNone && stop && depth_ > 0 && Inside(at_)) {
    return;
  }
  if (given.form == Form::kNone && (stop || (tags & (kNameTag | kWordTag)) != 0)) {
    given = KeyAt(at_, (tags & (kNameTag | kWordTag)) != 0);
  }
  // Inside a place prose gave a name, its words are the place's, not prose.
  if (given.form == Form::kProse && given.name < quiet_) {
    given = {};
  }
  if (given.form == Form::kNone) {
    return;
  }
  ValueOf(given);
  state_ = 0;
}

// How the text gives a value to the name or key at text[begin, end), by
// what follows it from `mark` on: an element's after its '>'; a field's
// after '=' with no blank before it; an echoed member's after the ':' that
// follows its closing quote; a key's after ':' or " = " (a flow mapping's
// first member's after '{' and the key); with `prose`, a command line
// option's after a blank, and a name's in prose, past its closing quotes
// and what joins it to the value.
Names::Scan::Given Names::Scan::FormOf(size_t begin, size_t end, size_t mark, bool prose) const {
  const std::string_view text = text_;
  if (begin > 0 && text[begin - 1] == '<' && mark < text.size() && text[mark] == '>') {
    return {Form::kElement, mark + 1, begin};
  }
  if (mark < text.size() && text[mark] == '=') {
    return {Form::kField, SkipBlanks(text, mark + 1), begin};
  }
  size_t i = mark;
  while (i < text.size() && text[i] == '\\') {
    ++i;
  }
  // An echoed member's key is quoted on both sides: a name that ends a
  // quoted path ("/certs/client.key\": denied") is none.
  if (i < text.size() && text[i] == '"' && begin > 0 && text[begin - 1] == '"') {
    const size_t colon = SkipBlanks(text, i + 1);
    if (colon < text.size() && text[colon] == ':') {
      return {Form::kMember, SkipBlanks(text, colon + 1), begin};
    }
  }
  size_t join = kNone;
  if (prose) {
    while (i < text.size() && (IsQuote(text[i]) || text[i] == '\\')) {
      ++i;
    }
    join = PastJoin(text, i);
    join = join > i ? join : kNone;
  }
  const size_t colon = SkipBlanks(text, end);
  if (colon < text.size() && (text[colon] == ':' || (text[colon] == '=' && colon > end))) {
    size_t before = begin;
    while (before > 0 && IsBlank(text[before - 1])) {
      --before;
    }
    // A flow mapping's member: its first after '{', a later one after ','.
    const bool flow = before > 0 && (text[before - 1] == '{' || (text[before - 1] == ',' && InFlowMapping(before)));
    Given given{.form = flow ? Form::kFlow : Form::kKeyLine, .at = SkipBlanks(text, colon + 1), .name = begin,
                .prose = join};
    if (!flow) {
      given.next_line = NextLineValue(given.at);
    }
    return given;
  }
  if (!prose) {
    return {};
  }
  const bool dashes = text.substr(begin, 2) == "--" || (begin >= 2 && text.substr(begin - 2, 2) == "--");
  if (dashes && mark < text.size() && IsBlank(text[mark])) {
    return {Form::kOption, SkipBlanks(text, mark), begin};
  }
  return join != kNone ? Given{.form = Form::kProse, .at = join, .name = begin, .prose = join} : Given{};
}

// The name of the form field whose last bracket holds the key at
// text[begin] ("env[0]" of "env[0][value]"), or none.
std::string_view Names::Scan::FieldPrefix(size_t begin) const {
  if (begin == 0 || text_[begin - 1] != '[') {
    return {};
  }
  size_t start = begin - 1;
  while (start > 0 && (IsKeyByte(text_[start - 1]) || text_[start - 1] == '[' || text_[start - 1] == ']')) {
    --start;
  }
  return text_.substr(start, begin - 1 - start);
}

// Whether a pair's name at text[name] stands in the object or form of the
// "value" before it: no object or list closes between them, no list item
// starts, and a form's field names the same object ("env[0][...]").
bool Names::Scan::SameObject(const PendingValue& value, size_t name) const {
  if (name < value.end || FieldPrefix(name) != value.prefix) {
    return false;
  }
  const std::string_view between = text_.substr(value.end, name - value.end);
  if (between.find_first_of("}]") != kNone) {
    return false;
  }
  for (size_t line = between.find('\n'); line != kNone; line = between.find('\n', line + 1)) {
    const size_t item = SkipBlanks(between, line + 1);
    if (between.substr(item, 2) == "- ") {
      return false;
    }
  }
  return true;
}

// Whether text[at] stands inside a flow mapping that opened on its line
// and is not closed yet ("{a: 1, password: ..."). The braces are counted
// once, as the search goes on.
bool Names::Scan::InFlowMapping(size_t at) const {
  for (; braces_at_ < at; ++braces_at_) {
    const char c = text_[braces_at_];
    if (c == '\n' || c == '\r') {
      braces_ = 0;
    } else if (c == '{') {
      ++braces_;
    } else if (c == '}' && braces_ > 0) {
      --braces_;
    }
  }
  return braces_ > 0;
}

// Where a key's value starts when nothing follows its ':' on its line: on
// the next line, indented, as YAML writes a value and a header folds one
// ("password:\n  k3y", "Authorization:\r\n Basic ..."); a nested mapping
// or list there is none ("credentials:\n  user: app"). `at` moves there.
bool Names::Scan::NextLineValue(size_t& at) const {
  const std::string_view text = text_;
  if (at >= text.size() || (text[at] != '\r' && text[at] != '\n')) {
    return false;
  }
  size_t next = at + (text.substr(at, 2) == "\r\n" ? 2 : 1);
  if (next >= text.size() || !IsBlank(text[next])) {
    return false;
  }
  next = SkipBlanks(text, next);
  if (next == text.size() || IsSpace(text[next]) || text.substr(next, 2) == "- ") {
    return false;
  }
  size_t key = next;
  while (key < text.size() && IsKeyByte(text[key])) {
    ++key;
  }
  if (key > next && key < text.size() && text[key] == ':' && (key + 1 == text.size() || IsSpace(text[key + 1]))) {
    return false;
  }
  at = next;
  return true;
}

// A secret name that ends at text[end], a whole word.
Names::Scan::Given Names::Scan::NameAt(size_t end) const {
  const uint32_t chars = names_.search_.Hide(state_);
  // The characters of a name are valid UTF-8: back over them.
  size_t begin = end;
  for (uint32_t k = 0; k < chars; ++k) {
    do {
      --begin;
    } while (begin > 0 && IsContinuation(text_[begin]));
  }
  // The run that hides ends at the node itself, or at one its links reach.
  const bool own = (names_.search_.OwnTags(state_) & kNameTag) != 0;
  if ((begin > 0 && IsWordByte(text_[begin - 1])) || (end < text_.size() && IsWordByte(text_[end])) ||
      (!own && !names_.IsName(text_.substr(begin, end - begin)))) {
    return {};
  }
  Given given = FormOf(begin, end, end, true);
  given.key = Key::kSecretWord;
  return given;
}

// A key secret by its words, or a pair's, read back from where it ends: what
// gives it a value at text[end] ('=', ':', an echoed member's quote, an
// element's '>'), or, after a secret word (`word`), any byte no key has.
// Each key is read once, from the one place where it ends.
Names::Scan::Given Names::Scan::KeyAt(size_t end, bool word) {
  const char c = end < text_.size() ? text_[end] : 0;
  if (!kGivesAKey[static_cast<unsigned char>(c)] && (!word || (end < text_.size() && IsKeyByte(c)))) {
    return {};
  }
  size_t key_end = end;
  while ((c == ':' || c == '=') && key_end > 0 && IsBlank(text_[key_end - 1])) {
    --key_end;
  }
  // A form names a field by the last of its brackets ("env[0][name]=").
  const bool bracketed = c == '=' && key_end == end && key_end > 0 && text_[key_end - 1] == ']';
  key_end -= bracketed ? 1 : 0;
  size_t begin = key_end;
  while (begin > 0 && IsKeyByte(text_[begin - 1])) {
    --begin;
  }
  if (begin == key_end || (bracketed && (begin == 0 || text_[begin - 1] != '['))) {
    return {};
  }
  Given given = FormOf(begin, key_end, bracketed ? end : key_end, word);
  if (given.form == Form::kNone) {
    return {};
  }
  const std::string_view key = text_.substr(begin, key_end - begin);
  // Only a key's form names a pair: prose's "key {...}" is none.
  const bool keyed = given.form != Form::kProse && given.form != Form::kOption;
  if (keyed && IsPairName(key)) {
    const auto [value_begin, value_end] = SpanOf(given);
    const auto [name_begin, name_end] = Trimmed(text_, value_begin, value_end);
    // A name read after its "value" (PairAfter) names no other.
    const std::string_view name = text_.substr(name_begin, name_end - name_begin);
    pair_ = begin >= peeked_ ? names_.PairKeyOf(name) : Key::kPlain;
    // A "value" before it in its object or form, other members between;
    // each name ends the wait of the one before it.
    if (pending_.given.form != Form::kNone) {
      Given value = pending_.given;
      const bool same = HidesStrings(pair_) && SameObject(pending_, begin);
      pending_ = {};
      if (same) {
        value.key = pair_;
        value.pair = true;
        pair_ = Key::kPlain;
        ValueOf(value);
      }
    }
    // Nothing inside the name starts a value; but a "key" may be a token
    // ("key=AIza...").
    if (IsPrefixedToken(name)) {
      Give(name_begin, name_end, Finder::kPrefixed);
    }
    at_ = std::max(at_, value_end);
    return {};
  }
  if (keyed && IsPairValue(key)) {
    // Its "name" before it, or right after it, unless the text there was
    // looked at.
    const Key named = HidesStrings(pair_) ? pair_ : given.at >= peeked_ ? PairAfter(SpanOf(given).second) : Key::kPlain;
    pair_ = Key::kPlain;
    if (HidesStrings(named)) {
      given.key = named;
      given.pair = true;
      return given;
    }
    // Its "name" may come later, after other members.
    pending_ = {given, SpanOf(given).second, FieldPrefix(begin)};
  }
  given.key = names_.KeyOf(key);
  if (given.form == Form::kProse && HidesStrings(given.key) && NamesAKind(key, given)) {
    given.looks = true;
  }
  // "API key", "access key": a secret name of two words, in prose.
  if (!HidesStrings(given.key) && given.form == Form::kProse) {
    given.key = TwoWordKey(begin, key);
    given.looks = true;
  }
  // A field is read whatever its key: its value may be percent-encoded.
  if (HidesStrings(given.key) || given.form == Form::kField) {
    return given;
  }
  return {};
}

// Whether prose gives a secret word that names a kind of object a quoted
// name right after it ("secret \"db-admin\" not found").
bool Names::Scan::NamesAKind(std::string_view key, const Given& given) const {
  if (!base::EqualFold(key, "secret") && !base::EqualFold(key, "secrets")) {
    return false;
  }
  const size_t name_end = given.name + key.size();
  return given.prose < text_.size() && IsQuote(text_[given.prose]) &&
         text_.substr(name_end, given.prose - name_end).find_first_not_of(' ') == kNone;
}

// What "key" or "keys" at text[begin] says with the word before it, one
// blank between: the key those two words make ("API key", "account key").
Key Names::Scan::TwoWordKey(size_t begin, std::string_view key) const {
  constexpr size_t kLongestOwner = 16;
  if ((!base::EqualFold(key, "key") && !base::EqualFold(key, "keys")) || begin < 2 || text_[begin - 1] != ' ') {
    return Key::kPlain;
  }
  size_t owner = begin - 1;
  while (owner > 0 && begin - 1 - owner < kLongestOwner && IsLetter(text_[owner - 1])) {
    --owner;
  }
  if (owner == begin - 1 || (owner > 0 && IsKeyByte(text_[owner - 1]))) {
    return Key::kPlain;
  }
  std::string words(text_.substr(owner, begin - 1 - owner));
  words += '_';
  words += key;
  return names_.KeyOf(words);
}

// The value a given name or key has, as its form writes it.
std::pair<size_t, size_t> Names::Scan::SpanOf(const Given& given) const {
  if (given.form == Form::kMember) {
    return Quoted(text_, given.at, kQuotes).value_or(BareSpan(text_, given.at));
  }
  return ValueSpan(text_, given.at, given.form == Form::kElement ? Ending::kElement : Ending::kField);
}

// What a pair's "name" right after its "value" names, from text[from] on
// ("\"value\":\"k3y\",\"name\":\"PGPASSWORD\"", "value=k3y&name=PGPASSWORD",
// "- value: k3y\n  name: PGPASSWORD"). Each byte is looked at once.
Key Names::Scan::PairAfter(size_t from) {
  const std::string_view text = text_;
  size_t i = std::max(from, peeked_);
  while (i < text.size() && (IsSpace(text[i]) || std::string_view("\"'\\,;&}").find(text[i]) != kNone)) {
    ++i;
  }
  const size_t begin = i;
  while (i < text.size() && (IsKeyByte(text[i]) || text[i] == '[' || text[i] == ']')) {
    ++i;
  }
  peeked_ = i;
  std::string_view key = text.substr(begin, i - begin);
  if (key.ends_with(']') && key.find('[') != kNone) {
    key = key.substr(key.rfind('[') + 1);
    key.remove_suffix(1);
  }
  if (!IsPairName(key)) {
    return Key::kPlain;
  }
  while (i < text.size() && (text[i] == '"' || text[i] == '\\' || IsBlank(text[i]))) {
    ++i;
  }
  if (i == text.size() || (text[i] != ':' && text[i] != '=')) {
    return Key::kPlain;
  }
  i = SkipBlanks(text, i + 1);
  const auto [value_begin, value_end] = Quoted(text, i, kQuotes).value_or(ValueSpan(text, i, Ending::kField));
  peeked_ = std::max(peeked_, value_end);
  const auto [name_begin, name_end] = Trimmed(text, value_begin, value_end);
  return names_.PairKeyOf(text.substr(name_begin, name_end - name_begin));
}

// A command that takes a password by an option, as a word that ends at
// text[end].
void Names::Scan::NoteCommand(size_t end) {
  for (const std::string_view command : kCommands) {
    if (end < command.size() || !base::EqualFold(text_.substr(end - command.size(), command.size()), command)) {
      continue;
    }
    const size_t begin = end - command.size();
    if ((begin == 0 || !IsKeyByte(text_[begin - 1])) && (end == text_.size() || IsSpace(text_[end]))) {
      command_ = command == "curl" ? Command::kCurl : Command::kSql;
      command_at_ = end;
    }
    return;
  }
}

// A token of a well-known prefix that ends at text[end], the start of a
// word: the token is given whole, and the search goes on after it.
bool Names::Scan::PrefixedAt(size_t end) {
  for (const std::string_view prefix : kTokenPrefixes) {
    if (end < prefix.size() || text_.substr(end - prefix.size(), prefix.size()) != prefix) {
      continue;
    }
    const size_t begin = end - prefix.size();
    if (begin > 0 && (IsLetter(text_[begin - 1]) || IsDigit(text_[begin - 1]))) {
      return false;
    }
    size_t token_end = end;
    while (token_end < text_.size() && (IsWordByte(text_[token_end]) || text_[token_end] == '-')) {
      ++token_end;
    }
    if (!IsPrefixedToken(text_.substr(begin, token_end - begin))) {
      return false;
    }
    Give(begin, token_end, Finder::kPrefixed);
    at_ = std::max(at_, token_end);
    return true;
  }
  return false;
}

// An authentication scheme that ends at text[end], a word of its own, and
// the word after it on its line, when that looks like a secret
// ("rejected: Bearer eyJ...").
void Names::Scan::SchemeAt(size_t end) {
  const std::string_view text = text_;
  size_t begin = end;
  while (begin > 0 && IsKeyByte(text[begin - 1])) {
    --begin;
  }
  const std::string_view word = text.substr(begin, end - begin);
  if (end == text.size() || !IsBlank(text[end]) || !IsScheme(word)) {
    return;
  }
  const size_t at = SkipBlanks(text, end);
  size_t token_end = at;
  while (token_end < text.size() && !IsSpace(text[token_end])) {
    ++token_end;
  }
  const auto [token_begin, token_trimmed] = Trimmed(text, at, token_end);
  const std::string_view token = text.substr(token_begin, token_trimmed - token_begin);
  if (!token.empty() && Passes(RuleOf(Finder::kScheme).test, token, Written::kBare)) {
    Give(token_begin, token_trimmed, Finder::kScheme);
  }
}

// A command line's password option that ends at text[end], on the line of
// the command whose option it is: curl's "-u" or "--user", whose secret
// follows the user's name and ':', sqlcmd's and bcp's "-P".
Names::Scan::Given Names::Scan::OptionAt(size_t end) {
  const std::string_view text = text_;
  auto ends_with = [&](std::string_view option) {
    return end >= option.size() && text.substr(end - option.size(), option.size()) == option;
  };
  const size_t size = ends_with("--user") ? 6 : ends_with("-u") || ends_with("-P") ? 2 : 0;
  const Command command = size == 2 && text[end - 1] == 'P' ? Command::kSql : Command::kCurl;
  const size_t begin = end - size;
  if (size == 0 || (begin > 0 && !IsSpace(text[begin - 1])) || end == text.size() ||
      !(IsBlank(text[end]) || (text[end] == '=' && size == 6)) || command != command_ ||
      text.substr(command_at_, begin - command_at_).find_first_of("\r\n") != kNone) {
    return {};
  }
  command_at_ = end;
  return {.form = Form::kOption,
          .at = SkipBlanks(text, end + (text[end] == '=' ? 1 : 0)),
          .name = begin,
          .key = Key::kSecretWord,
          .user = command == Command::kCurl};
}

// A bracket or a quote inside an echoed secret's object or list: its
// brackets are counted but in strings, and each string that is no key is
// read as a string inside a secret. False when the byte is what ends a key.
bool Names::Scan::Inside(size_t at) {
  const char c = text_[at];
  const bool in_string = string_end_ != kNone && at < string_end_;
  if (c == '[' || c == '{') {
    depth_ += in_string ? 0 : 1;
    return true;
  }
  if (c == ']' || c == '}') {
    if (!in_string) {
      --depth_;
      credential_depth_ = depth_ < credential_depth_ ? 0 : credential_depth_;
      string_end_ = depth_ == 0 ? kNone : string_end_;
    }
    return true;
  }
  // A quote that opens a string, not the one that closes it.
  if ((string_end_ != kNone && at <= string_end_) || (c == '\\' && (at + 1 == text_.size() || text_[at + 1] != '"'))) {
    return false;
  }
  const auto quoted = Quoted(text_, at, "\"");
  if (!quoted) {
    return false;
  }
  string_end_ = quoted->second;
  size_t after = quoted->second;
  while (after < text_.size() && (text_[after] == '\\' || text_[after] == '"')) {
    ++after;
  }
  after = SkipBlanks(text_, after);
  if (after == text_.size() || text_[after] != ':') {
    InnerString(quoted->first, quoted->second);
  }
  return true;
}

// A string inside a secret's object or list: a credential's hides whole;
// another's when it is one word that may be a secret, and it is read as a
// key's line is.
void Names::Scan::InnerString(size_t begin, size_t end) {
  const std::string_view value = text_.substr(begin, end - begin);
  if (credential_depth_ > 0) {
    Give(begin, end, Finder::kMember);
    return;
  }
  if (Passes(RuleOf(Finder::kMember).test, value, Written::kInner)) {
    Give(begin, end, Finder::kMember);
  }
  ReadWords(begin, end);
}

// The value the name or key gives, by its form and what the key says: what
// passes its finder's test is given, and the search goes on after it.
void Names::Scan::ValueOf(const Given& given) {
  const std::string_view text = text_;
  const bool credential = given.key == Key::kCredential;
  // A span found is given, and the search goes on after it.
  auto take = [&](std::pair<size_t, size_t> span, Finder finder) {
    Give(span.first, span.second, finder);
    at_ = std::max(at_, span.second);
  };
  auto give = [&](std::pair<size_t, size_t> span, Finder finder, Written written) {
    finder = given.pair ? Finder::kPair : finder;
    const std::string_view value = text.substr(span.first, span.second - span.first);
    if (span.second > span.first && Passes(RuleOf(finder).test, value, written, given.key)) {
      take(span, finder);
    }
  };
  // A credential's whole value, whatever its form. Inside the value of one
  // that did not hide, its words were read: its first word is.
  auto whole = [&](char stop) {
    if (!credential) {
      return;
    }
    const bool read = given.at < unhidden_.end && stop == unhidden_.stop && !Quoted(text, given.at, kQuotes);
    // A key right after a quote is inside a string, which ends its value.
    const char quote = given.name > 0 && IsQuote(text[given.name - 1]) ? text[given.name - 1] : 0;
    const auto span = read ? std::pair{given.at, unhidden_.end} : WholeSpan(given.at, stop, quote);
    const std::string_view value = text.substr(span.first, span.second - span.first);
    if (read ? StartsLikeCredential(value) : Passes(RuleOf(Finder::kCredential).test, value, Written::kBare)) {
      take(span, Finder::kCredential);
    } else if (!read) {
      unhidden_ = {span.second, stop};
    }
  };
  switch (given.form) {
    case Form::kNone:
      return;
    case Form::kElement:
      give(ValueSpan(text, given.at, Ending::kElement), Finder::kElement, Written::kBare);
      whole('<');
      return;
    case Form::kField: {
      if (given.pair || HidesStrings(given.key) || given.key == Key::kSignature) {
        give(ValueSpan(text, given.at, Ending::kField), Finder::kField, Written::kBare);
        whole('&');
      } else if (given.at >= fields_to_) {
        // A field inside another's value was read with it.
        const auto span = ValueSpan(text, given.at, Ending::kField);
        fields_to_ = span.second;
        ReadDecoded(span);
      }
      return;
    }
    case Form::kMember: {
      if (auto quoted = Quoted(text, given.at, kQuotes)) {
        give(*quoted, Finder::kMember, Written::kQuoted);
      } else if (given.at < text.size() && (text[given.at] == '[' || text[given.at] == '{')) {
        // Walked as the body's own member is.
        string_end_ = depth_ == 0 ? kNone : string_end_;
        ++depth_;
        credential_depth_ = credential && credential_depth_ == 0 ? depth_ : credential_depth_;
        // The scan reads on from the bracket: what follows it may be a quote.
        at_ = std::max(at_, given.at);
      } else {
        give(BareSpan(text, given.at), Finder::kMember, Written::kBare);
      }
      return;
    }
    case Form::kFlow:
    case Form::kKeyLine: {
      whole(given.form == Form::kFlow ? '}' : '\n');
      // Prose reads a word the line's words do not: after words that join
      // it, or quoted inside brackets.
      if (given.prose != kNone &&
          (given.prose != given.at || (given.at < text.size() && IsOpening(text[given.at])))) {
        ProseAt(given.prose, given.name, given.looks);
      }
      line_end_ = given.at < line_end_ ? line_end_ : LineEnd(text, given.at);
      ReadWords(given.at, line_end_);
      if (auto quoted = Quoted(text, given.at, "\"'`")) {
        give(*quoted, Finder::kKeyLine, Written::kQuoted);
      } else if (given.pair) {
        give(ValueSpan(text, given.at, Ending::kField), Finder::kKeyLine, Written::kBare);
      } else if (given.next_line) {
        // A value alone on its line is as a word in a secret's list.
        give({given.at, line_end_}, Finder::kMember, Written::kInner);
      } else if (given.form == Form::kFlow) {
        // A member's bare value: one word up to ',' or '}'.
        const auto span = ValueSpan(text, given.at, Ending::kFlow);
        const size_t after = SkipBlanks(text, span.second);
        if (after == text.size() || std::string_view(",}\r\n").find(text[after]) != kNone) {
          give(span, Finder::kMember, Written::kBare);
        }
      }
      at_ = std::max(at_, given.at);
      return;
    }
    case Form::kOption: {
      auto span = Quoted(text, given.at, kQuotes).value_or(ValueSpan(text, given.at, Ending::kField));
      if (given.user) {
        const size_t colon = text.substr(span.first, span.second - span.first).find(':');
        span.first = colon == kNone ? span.second : span.first + colon + 1;
      }
      // Another option, or prose that names the option ("--password to
      // set it"), gives none.
      if (span.first < text.size() && text[span.first] != '-' && PastJoin(text, span.first) == span.first) {
        give(span, Finder::kOption, Written::kBare);
      }
      return;
    }
    case Form::kProse:
      ProseAt(given.prose, given.name, given.looks);
      return;
  }
}

// The word prose gives the name at text[name], after what joins them.
void Names::Scan::ProseAt(size_t at, size_t name, bool looks) {
  // A word read before is not read again from inside it.
  if (name < quiet_ || at < prose_to_) {
    return;
  }
  const Prose prose = ProseValue(text_, at);
  prose_to_ = prose.word_end;
  if (prose.place) {
    quiet_ = std::max(quiet_, prose.word_end);
    return;
  }
  const std::string_view word = text_.substr(prose.begin, prose.end - prose.begin);
  const Written written = prose.quoted && !looks ? Written::kQuoted : Written::kBare;
  if (prose.end > prose.begin && Passes(RuleOf(Finder::kProse).test, word, written)) {
    Give(prose.begin, prose.end, Finder::kProse);
    at_ = std::max(at_, prose.word_end);
  }
}

// The words of text[begin, end) are read as a key's line is, beside every
// other rule; a part read before is not read again.
void Names::Scan::ReadWords(size_t begin, size_t end) {
  if (end <= words_end_) {
    return;
  }
  words_at_ = std::max(begin, words_end_);
  words_end_ = end;
}

// The next word of a key's line, when it passes the line's test.
void Names::Scan::NextWord() {
  size_t begin = words_at_;
  while (begin < words_end_ && IsSpace(text_[begin])) {
    ++begin;
  }
  size_t end = begin;
  while (end < words_end_ && !IsSpace(text_[end])) {
    ++end;
  }
  words_at_ = end;
  // A field's value is judged by itself: "x=Xk9mP2vL7q" hides its value.
  size_t equals = begin;
  while (equals < end && IsKeyByte(text_[equals])) {
    ++equals;
  }
  if (equals > begin && equals + 1 < end && text_[equals] == '=') {
    begin = equals + 1;
  }
  // A secret name there names a value; it is none.
  const auto [word_begin, word_end] = Trimmed(text_, begin, end);
  const std::string_view word = text_.substr(word_begin, word_end - word_begin);
  if (!word.empty() && Passes(RuleOf(Finder::kKeyLine).test, word, Written::kBare) && !names_.IsName(word)) {
    Give(word_begin, word_end, Finder::kKeyLine);
  }
}

// A field's value that holds escapes or a form's '+' is read once more,
// decoded, as a text of its own; a field inside it is read there.
void Names::Scan::ReadDecoded(std::pair<size_t, size_t> span) {
  const std::string_view raw = text_.substr(span.first, span.second - span.first);
  if (!decode_ || field_ != nullptr || (!HasEscape(raw) && raw.find('+') == kNone)) {
    return;
  }
  field_ = std::make_unique<DecodedField>(names_, raw, span.first);
}

// The next value of the decoded field, where it stands in the text.
bool Names::Scan::NextDecoded() {
  const Value v = field_->scan.Next();
  if (v.begin == kNone) {
    field_.reset();
    return false;
  }
  const size_t begin = field_->Raw(v.begin);
  Give(begin, field_->Raw(v.end), v.finder);
  return true;
}

uint8_t Names::Marks(std::string_view text) {
  static constexpr auto kMarks = [] {
    std::array<uint8_t, 256> marks{};
    marks['@'] = kUserInfoMark;
    marks['-'] = kPrivateKeyMark;
    return marks;
  }();
  uint8_t marks = 0;
  for (const char c : text) {
    marks |= kMarks[static_cast<unsigned char>(c)];
  }
  return marks;
}

Names::Value Names::NextUserInfo(std::string_view text, size_t from, size_t& next) {
  // Only an '@' ends a user info.
  if (text.find('@', from) == kNone) {
    return {};
  }
  auto scheme_byte = [](char c) { return IsSchemeByte(c) || c == ':'; };
  for (size_t slashes = text.find("//", from); slashes != kNone; slashes = text.find("//", from)) {
    // The scheme before it, from its first letter; with none, the "//"
    // must start the word.
    size_t begin = slashes;
    while (begin > from && scheme_byte(text[begin - 1])) {
      --begin;
    }
    while (begin < slashes && !IsLetter(text[begin])) {
      ++begin;
    }
    const bool url = begin < slashes ? IsURL(text.substr(begin))
                                     : begin == 0 || IsSpace(text[begin - 1]) ||
                                           std::string_view("([{<`'\"=,;").find(text[begin - 1]) != kNone;
    if (!url) {
      from = slashes + 1;
      continue;
    }
    size_t end = slashes;
    while (end < text.size() && !IsSpace(text[end])) {
      ++end;
    }
    from = end;
    const UserInfo info = FindUserInfo(text.substr(begin, end - begin), UserInfoEnd::kHost);
    if (UserInfoHides(text.substr(begin + info.begin, info.end - info.begin))) {
      next = end;
      return {begin + info.begin, begin + info.end, Finder::kUserInfo};
    }
  }
  return {};
}

Names::Value Names::NextPrivateKey(std::string_view text, size_t from, size_t& next) {
  constexpr std::string_view kBegin = "-----BEGIN", kEnd = "-----END", kDashes = "-----";
  for (size_t begin = text.find(kBegin, from); begin != kNone; begin = text.find(kBegin, from)) {
    const size_t label = begin + kBegin.size();
    const size_t label_end = text.substr(0, label + kLongestLabel).find(kDashes, label);
    from = label;
    if (label_end == kNone || !IsPrivateKeyLabel(text.substr(label, label_end - label))) {
      continue;
    }
    size_t end = text.size();
    if (const size_t end_line = text.find(kEnd, label_end + kDashes.size()); end_line != kNone) {
      const size_t close = text.substr(0, end_line + kEnd.size() + kLongestLabel).find(kDashes, end_line + kEnd.size());
      end = close == kNone ? LineEnd(text, end_line) : close + kDashes.size();
    }
    next = end;
    return {begin, end, Finder::kPrivateKey};
  }
  return {};
}

}  // namespace sdk::core::jsonrecord::internal
