#include "sdk/core/runtime/client.h"

#include <expat.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "base/strings.h"
#include "sdk/core/runtime/libcurl.h"

namespace sdk::core::runtime {
namespace {

// Matched anywhere in the content type, without regard to case:
// application/json; charset=utf-8, text/json and application/problem+json are JSON.
const RE2& JsonCheck() {
  static const RE2 re("(?i:(?:application|text)/(?:[^;]+\\+)?json)");
  return re;
}
const RE2& XmlCheck() {
  static const RE2 re("(?i:(?:application|text)/(?:[^;]+\\+)?xml)");
  return re;
}
const RE2& QueryParamSplit() {
  static const RE2 re("(^|&)([^&]+)");
  return re;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Brackets in query keys travel unescaped; in values they stay escaped.
std::string UnescapeBracketsInKeys(const std::string& encoded) {
  std::string out;
  re2::StringPiece input(encoded);
  re2::StringPiece groups[3];
  size_t pos = 0;
  while (pos < encoded.size() &&
         QueryParamSplit().Match(input, pos, encoded.size(), RE2::UNANCHORED, groups, 3)) {
    size_t start = static_cast<size_t>(groups[0].data() - encoded.data());
    out.append(encoded, pos, start - pos);
    out.append(groups[1].data(), groups[1].size());
    std::string piece(groups[2].data(), groups[2].size());
    size_t eq = piece.find('=');
    std::string key = piece.substr(0, eq);
    ReplaceAll(key, "%5B", "[");
    ReplaceAll(key, "%5D", "]");
    out.append(key);
    if (eq != std::string::npos) {
      out.append(piece, eq);
    }
    pos = start + groups[0].size();
    if (groups[0].empty()) {
      break;
    }
  }
  out.append(encoded, std::min(pos, encoded.size()), std::string::npos);
  return out;
}

// Go's url.QueryUnescape; false on a malformed escape.
bool QueryUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) {
        return false;
      }
      int hi = base::HexValue(s[i + 1]);
      int lo = base::HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) {
        return false;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return true;
}

// The query already in a URL, as Go's URL.Query reads it (malformed pieces dropped).
void ParseQueryInto(std::string_view raw, QueryParams& into) {
  for (const auto& piece : base::Split(raw, "&")) {
    if (piece.empty()) {
      continue;
    }
    std::string_view p(piece);
    auto eq = p.find('=');
    std::string key;
    std::string value;
    if (!QueryUnescape(p.substr(0, eq), key) ||
        !QueryUnescape(eq == std::string_view::npos ? std::string_view() : p.substr(eq + 1), value)) {
      continue;
    }
    into[key].push_back(value);
  }
}

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string Escape(std::string_view s, bool path_segment) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = Unreserved(c) ||
                (path_segment && std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos);
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && !path_segment) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool IsMethodToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// The XML reader of decode: the root element's children become the members
// of one JSON object (nested elements as objects, repeated names as lists,
// text as strings), which the record's own reader then reads. Documents
// with a DTD are refused, so entities cannot expand. Elements live in one
// flat list linked to their first child and next sibling, their names and
// texts in one store no larger than the body as UTF-8, and the JSON is written
// without recursion at its exact size: neither depth nor width costs more
// than linear time and constant stack, and an element at most ~40 bytes
// while it is converted. Nesting is still bounded like JSON's, so the
// record reader sees nothing it would refuse.
class XmlToJson {
 public:
  base::Result<std::string> Convert(std::string_view body) {
    if (body.size() > std::numeric_limits<int>::max()) {
      return base::New("xml: the body is too large");
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
      return base::New("xml: cannot create a parser");
    }
    parser_ = parser;
    // Names and kept texts are never longer than the markup they come from
    // (in UTF-8; a UTF-16 or ISO-8859-1 body may grow the store).
    texts_.reserve(body.size());
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
    auto status = XML_Parse(parser, body.data(), static_cast<int>(body.size()), XML_TRUE);
    std::string error;
    if (!refusal_.empty()) {
      error = refusal_;
    } else if (status != XML_STATUS_OK) {
      error = "XML syntax error on line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(parser));
    }
    XML_ParserFree(parser);
    if (!error.empty()) {
      return base::New(error);
    }
    if (elements_.empty() || !open_.empty()) {
      return base::New("EOF");
    }
    try {
      Counter size;
      Write(size);
      std::string out;
      out.reserve(size.n);
      Write(out);
      return out;
    } catch (const std::exception& e) {
      return base::New(std::string("xml: ") + e.what());
    }
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Name and text are places in texts_; an element with children keeps no text.
  struct Element {
    std::uint32_t name = 0, name_size = 0;
    std::uint32_t text = 0, text_size = 0;
    std::uint32_t first_child = kNone, next_sibling = kNone;
  };
  struct Open {
    std::uint32_t element;
    std::uint32_t last_child = kNone;
  };
  // The output's length, from a writing pass that keeps nothing.
  struct Counter {
    size_t n = 0;
    Counter& operator+=(char) {
      ++n;
      return *this;
    }
    Counter& operator+=(std::string_view s) {
      n += s.size();
      return *this;
    }
  };

  void Refuse(std::string why) {
    refusal_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }

  static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char**) {
    auto* self = static_cast<XmlToJson*>(user);
    if (self->open_.size() >= base::kMaxNestingDepth) {
      self->Refuse("xml: exceeded max depth");
      return;
    }
    const auto index = static_cast<std::uint32_t>(self->elements_.size());
    if (!self->open_.empty()) {
      Open& parent = self->open_.back();
      Element& p = self->elements_[parent.element];
      if (parent.last_child == kNone) {
        // An element with children is an object: the text it had is dropped,
        // and it is the last thing stored.
        self->texts_.resize(p.text);
        p.text_size = 0;
        p.first_child = index;
      } else {
        self->elements_[parent.last_child].next_sibling = index;
      }
      parent.last_child = index;
    }
    Element& e = self->elements_.emplace_back();
    e.name = static_cast<std::uint32_t>(self->texts_.size());
    self->texts_ += name;
    e.name_size = static_cast<std::uint32_t>(self->texts_.size()) - e.name;
    e.text = static_cast<std::uint32_t>(self->texts_.size());
    self->open_.push_back(Open{index});
  }
  static void XMLCALL OnEnd(void* user, const XML_Char*) { static_cast<XmlToJson*>(user)->open_.pop_back(); }
  static void XMLCALL OnText(void* user, const XML_Char* s, int len) {
    auto* self = static_cast<XmlToJson*>(user);
    if (self->open_.empty() || self->open_.back().last_child != kNone) {
      return;
    }
    // Nothing was stored since the element's name: its text grows in place.
    self->texts_.append(s, static_cast<size_t>(len));
    self->elements_[self->open_.back().element].text_size += static_cast<std::uint32_t>(len);
  }
  static void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<XmlToJson*>(user)->Refuse("xml: documents with a DTD are not accepted");
  }

  std::string_view Name(const Element& e) const { return std::string_view(texts_).substr(e.name, e.name_size); }
  std::string_view Text(const Element& e) const { return std::string_view(texts_).substr(e.text, e.text_size); }

  template <typename Out>
  static void AppendString(Out& out, std::string_view text) {
    out += nlohmann::json(text).dump();  // expat hands over valid UTF-8
  }

  // The children of one element as they are written: by name in the order
  // of each name's first appearance, then in document order. Each entry is
  // (its name's first child, the child).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Members(const Element& e) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
    for (std::uint32_t c = e.first_child; c != kNone; c = elements_[c].next_sibling) {
      members.emplace_back(0, c);
    }
    auto by_name = [this](const auto& a, const auto& b) {
      std::string_view x = Name(elements_[a.second]), y = Name(elements_[b.second]);
      return x != y ? x < y : a.second < b.second;
    };
    std::sort(members.begin(), members.end(), by_name);
    for (size_t i = 0; i < members.size(); ++i) {
      const bool same = i > 0 && Name(elements_[members[i - 1].second]) == Name(elements_[members[i].second]);
      members[i].first = same ? members[i - 1].first : members[i].second;
    }
    std::sort(members.begin(), members.end());
    return members;
  }

  // The root as a JSON object (empty when it has no children), depth first
  // with an explicit stack.
  template <typename Out>
  void Write(Out& out) const {
    struct Frame {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
      size_t next = 0;
    };
    // Closes the list of a member's name after its last member.
    auto after = [&out](const Frame& f) {
      const size_t i = f.next - 1;
      const bool first = i == 0 || f.members[i - 1].first != f.members[i].first;
      const bool last = i + 1 == f.members.size() || f.members[i + 1].first != f.members[i].first;
      if (last && !first) {
        out += ']';
      }
    };
    out += '{';
    std::vector<Frame> stack;
    stack.push_back(Frame{Members(elements_.front())});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.members.size()) {
        out += '}';
        stack.pop_back();
        if (!stack.empty()) {
          after(stack.back());
        }
        continue;
      }
      const size_t i = f.next++;
      const bool first = i == 0 || f.members[i - 1].first != f.members[i].first;
      const bool last = i + 1 == f.members.size() || f.members[i + 1].first != f.members[i].first;
      const Element& child = elements_[f.members[i].second];
      if (first) {
        if (i > 0) {
          out += ',';
        }
        AppendString(out, Name(child));
        out += last ? ":" : ":[";
      } else {
        out += ',';
      }
      if (child.first_child == kNone) {
        AppendString(out, Text(child));
        after(f);
      } else {
        out += '{';
        stack.push_back(Frame{Members(child)});  // f is not used after this
      }
    }
  }

  XML_Parser parser_ = nullptr;
  std::deque<Element> elements_;  // in document order; the first is the root
  std::vector<Open> open_;
  std::string texts_;
  std::string refusal_;
};

}  // namespace

config::Configuration DefaultConfiguration(const PackageSettings& settings) {
  config::Configuration cfg;
  cfg.UserAgent = settings.user_agent;
  cfg.Debug = false;
  cfg.Servers = {config::ServerConfiguration{
      settings.server_url_template,
      "No description provided",
      {{"region", config::ServerVariable{"No description provided", "eu01.", {"eu01."}}}}}};
  return cfg;
}

base::Result<config::Configuration> NewClientConfiguration(const PackageSettings& settings,
                                                           const std::vector<config::ConfigurationOption>& options,
                                                           const SetupAuthFunc& setup_auth) {
  config::Configuration cfg = DefaultConfiguration(settings);
  for (const auto& option : options) {
    if (auto err = option(cfg)) {
      return base::Wrap(err, "configuring the client: %w");
    }
  }
  if (auto err = config::ConfigureRegion(cfg)) {
    return base::Wrap(err, "configuring region: %w");
  }
  if (cfg.HTTPClient == nullptr) {
    cfg.HTTPClient = std::make_shared<HTTPClient>();
  }
  auto transport = setup_auth(cfg);
  if (!transport.ok()) {
    return base::Wrap(transport.error(), "setting up authentication: %w");
  }
  cfg.HTTPClient->SetTransport(*transport);
  return cfg;
}

base::Result<std::string> setBody(const Body& body, std::string_view content_type) {
  std::string out;
  if (RE2::PartialMatch(content_type, JsonCheck())) {
    if (body.record == nullptr) {
      out = "null";
    } else {
      auto json = body.record->WriteJSON();
      if (!json.ok()) {
        return json.error();
      }
      out.reserve(json->size() + 1);
      // The HTML-safe form: these can only stand inside strings in valid JSON.
      for (size_t i = 0; i < json->size(); ++i) {
        char c = (*json)[i];
        if (c == '<') {
          out += "\\u003c";
        } else if (c == '>') {
          out += "\\u003e";
        } else if (c == '&') {
          out += "\\u0026";
        } else if (c == '\xe2' && i + 2 < json->size() && (*json)[i + 1] == '\x80' &&
                   ((*json)[i + 2] == '\xa8' || (*json)[i + 2] == '\xa9')) {
          out += (*json)[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(c);
        }
      }
    }
    if (!out.empty()) {
      out.push_back('\n');
    }
  }
  if (out.empty()) {
    return base::New("invalid body type " + std::string(content_type) + "\n");
  }
  return out;
}

base::Result<Request> prepareRequest(const config::Configuration& cfg, const base::Context& ctx, std::string_view url,
                                     std::string_view method, const std::optional<Body>& body,
                                     const HeaderParams& headers, const QueryParams& query) {
  HeaderParams header_params = headers;
  std::optional<std::string> body_bytes;
  if (body.has_value()) {
    auto ct = header_params.find("Content-Type");
    if (ct == header_params.end()) {
      ct = header_params.emplace("Content-Type", "application/json").first;
    }
    auto bytes = setBody(*body, ct->second);
    if (!bytes.ok()) {
      return bytes.error();
    }
    body_bytes = std::move(*bytes);
  }

  auto curl = internal::Curl();
  if (!curl.ok()) {
    return curl.error();
  }
  internal::URLHandle u(**curl);
  const std::string url_text(url);
  if (u.get() == nullptr) {
    return base::New("parse " + base::Quote(RedactedURL(url_text)) + ": out of memory");
  }
  if (CURLUcode rc = u.Set(CURLUPART_URL, url_text.c_str(), CURLU_PATH_AS_IS); rc != CURLUE_OK) {
    return base::New("parse " + base::Quote(RedactedURL(url_text)) + ": " + (*curl)->URLError(rc));
  }
  if (!cfg.Host.empty()) {
    u.Set(CURLUPART_HOST, cfg.Host.c_str(), 0);
  }
  if (!cfg.Scheme.empty()) {
    u.Set(CURLUPART_SCHEME, cfg.Scheme.c_str(), 0);
  }
  QueryParams all;
  ParseQueryInto(u.Get(CURLUPART_QUERY), all);
  for (const auto& [key, values] : query) {
    auto& list = all[key];
    list.insert(list.end(), values.begin(), values.end());
  }
  std::string raw_query = UnescapeBracketsInKeys(EncodeQuery(all));
  // libcurl would rewrite the query's escapes; it only gives the rest.
  const std::string fragment = u.Get(CURLUPART_FRAGMENT);
  u.Set(CURLUPART_QUERY, nullptr, 0);
  u.Set(CURLUPART_FRAGMENT, nullptr, 0);
  std::string full_url = u.Get(CURLUPART_URL);
  if (!raw_query.empty()) {
    full_url += "?" + raw_query;
  }
  if (!fragment.empty()) {
    full_url += "#" + fragment;
  }

  if (!IsMethodToken(method)) {
    return base::New("net/http: invalid method " + base::Quote(method));
  }
  Request req;
  req.method = std::string(method);
  req.url = std::move(full_url);
  req.body = std::move(body_bytes);
  for (const auto& [name, value] : header_params) {
    req.header.Set(name, value);
  }
  req.header.Add("User-Agent", cfg.UserAgent);
  req.context = ctx;
  for (const auto& [name, value] : cfg.DefaultHeader) {
    req.header.Add(name, value);
  }
  return req;
}

base::Result<Response> callAPI(const config::Configuration& cfg, Request req) {
  if (cfg.HTTPClient == nullptr) {
    return HTTPClient().Do(std::move(req));
  }
  return cfg.HTTPClient->Do(std::move(req));
}

base::Error decode(JsonReadable& target, std::string_view body, std::string_view content_type) {
  if (body.empty()) {
    return {};
  }
  if (IsXMLType(content_type)) {
    auto json = XmlToJson().Convert(body);
    if (!json.ok()) {
      return json.error();
    }
    return target.ReadJSON(*json);
  }
  if (RE2::PartialMatch(content_type, JsonCheck())) {
    return target.ReadJSON(body);
  }
  return base::New("undefined response type");
}

bool IsJSONType(std::string_view content_type) {
  return !IsXMLType(content_type) && RE2::PartialMatch(content_type, JsonCheck());
}

bool IsXMLType(std::string_view content_type) { return RE2::PartialMatch(content_type, XmlCheck()); }

std::string selectHeaderContentType(const std::vector<std::string>& content_types) {
  if (content_types.empty()) {
    return {};
  }
  for (const auto& ct : content_types) {
    if (base::EqualFold(ct, "application/json")) {
      return "application/json";
    }
  }
  return content_types.front();
}

std::string selectHeaderAccept(const std::vector<std::string>& accepts) {
  if (accepts.empty()) {
    return {};
  }
  for (const auto& a : accepts) {
    if (base::EqualFold(a, "application/json")) {
      return "application/json";
    }
  }
  return base::Join(accepts, ",");
}

std::string PathEscape(std::string_view s) { return Escape(s, true); }
std::string QueryEscape(std::string_view s) { return Escape(s, false); }

std::string EncodeQuery(const QueryParams& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) {
        out.push_back('&');
      }
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

base::Error SetPathParameter(std::string& path, std::string_view name, std::string_view value) {
  if (value.empty()) {
    return base::New("path parameter " + base::Quote(name) + " is empty");
  }
  if (base::TrimSpace(value).empty()) {
    return base::New("path parameter " + base::Quote(name) + " is blank");
  }
  if (value == "." || value == "..") {
    return base::New("path parameter " + base::Quote(name) + " must not be " + base::Quote(value));
  }
  ReplaceAll(path, "{" + std::string(name) + "}", PathEscape(value));
  return {};
}

}  // namespace sdk::core::runtime
