#include "sdk/core/jsonrecord/mask.h"

#include <vector>

#include "base/strings.h"

namespace sdk::core::jsonrecord {
namespace {

constexpr std::string_view kMask = "***";

void CollectSecrets(const RecordInfo& info, std::vector<std::string_view>& names, int depth) {
  if (depth > 32) {
    return;
  }
  for (const FieldInfo& f : info.fields) {
    if (f.secret) {
      names.push_back(f.key);
      names.push_back(f.name);
    }
    if (f.type->kind == Kind::kRecord) {
      CollectSecrets(f.type->record(), names, depth + 1);
    } else if (f.type->kind == Kind::kOneOf) {
      for (const OneOfAlternative& alt : f.type->oneof().alternatives) {
        CollectSecrets(alt.record(), names, depth + 1);
      }
    }
  }
}

bool IsSecret(const std::vector<std::string_view>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (base::EqualFold(n, name)) {
      return true;
    }
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON string starting at `open` (just past its closing quote,
// or the end of the text when it is cut off) and its text with the simple
// escapes undone; \u escapes are kept as written.
size_t StringEnd(std::string_view s, size_t open, std::string* text) {
  size_t i = open + 1;
  while (i < s.size() && s[i] != '"') {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (text != nullptr) {
        *text += s[i + 1];
      }
      i += 2;
      continue;
    }
    if (text != nullptr) {
      *text += s[i];
    }
    ++i;
  }
  return i < s.size() ? i + 1 : s.size();
}

std::string MaskJSON(std::string_view s, const std::vector<std::string_view>& names) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out += s[i++];
      continue;
    }
    std::string key;
    size_t end = StringEnd(s, i, &key);
    out.append(s.substr(i, end - i));
    i = end;
    size_t colon = i;
    while (colon < s.size() && IsSpace(s[colon])) {
      ++colon;
    }
    if (colon >= s.size() || s[colon] != ':' || !IsSecret(names, key)) {
      continue;
    }
    size_t v = colon + 1;
    while (v < s.size() && IsSpace(s[v])) {
      ++v;
    }
    out.append(s.substr(i, v - i));
    if (v < s.size() && s[v] == '"') {
      size_t vend = StringEnd(s, v, nullptr);
      out += '"';
      out += kMask;
      if (vend > v + 1 && s[vend - 1] == '"') {
        out += '"';
      }
      i = vend;
    } else {
      size_t vend = v;
      while (vend < s.size() && s[vend] != ',' && s[vend] != '}' && s[vend] != ']' && !IsSpace(s[vend])) {
        ++vend;
      }
      if (vend > v) {
        out += kMask;
      }
      i = vend;
    }
  }
  return out;
}

// Masks the text of elements named like a secret: <password>...</password>.
std::string MaskXML(std::string_view s, const std::vector<std::string_view>& names) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<' || i + 1 >= s.size() || s[i + 1] == '/' || s[i + 1] == '!' || s[i + 1] == '?') {
      out += s[i++];
      continue;
    }
    size_t name_end = i + 1;
    while (name_end < s.size() && !IsSpace(s[name_end]) && s[name_end] != '>' && s[name_end] != '/') {
      ++name_end;
    }
    std::string_view name = s.substr(i + 1, name_end - i - 1);
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) {
      name.remove_prefix(colon + 1);
    }
    size_t tag_end = s.find('>', name_end);
    if (tag_end == std::string_view::npos || !IsSecret(names, name) || s[tag_end - 1] == '/') {
      out += s[i++];
      continue;
    }
    out.append(s.substr(i, tag_end + 1 - i));
    size_t text_end = s.find('<', tag_end + 1);
    if (text_end == std::string_view::npos) {
      text_end = s.size();
    }
    if (text_end > tag_end + 1) {
      out += kMask;
    }
    i = text_end;
  }
  return out;
}

}  // namespace

bool HasSecrets(const RecordInfo& info) {
  std::vector<std::string_view> names;
  CollectSecrets(info, names, 0);
  return !names.empty();
}

std::string MaskSecrets(std::string_view body, const RecordInfo& info) {
  std::vector<std::string_view> names;
  CollectSecrets(info, names, 0);
  if (names.empty()) {
    return std::string(body);
  }
  return MaskXML(MaskJSON(body, names), names);
}

}  // namespace sdk::core::jsonrecord
