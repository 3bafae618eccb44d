#include "sdk/core/jsonrecord/writer.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"

namespace sdk::core::jsonrecord {
namespace {

bool Included(const FieldInfo& f, const void* member) {
  return f.required || f.shape == Shape::kValue || f.is_set(member);
}

// The members to write, in ascending byte order of their keys.
std::vector<const FieldInfo*> Written(const RecordInfo& info, const void* record) {
  std::vector<const FieldInfo*> out;
  for (const FieldInfo& f : info.fields) {
    if (Included(f, f.cmember(record))) {
      out.push_back(&f);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const FieldInfo* a, const FieldInfo* b) { return a->key < b->key; });
  return out;
}

base::Error AppendValue(std::string& out, const TypeOps& ops, const void* value) {
  switch (ops.kind) {
    case Kind::kText:
      AppendQuoted(out, *static_cast<const std::string*>(value));
      return {};
    case Kind::kBool:
      out += *static_cast<const bool*>(value) ? "true" : "false";
      return {};
    case Kind::kInt32:
      out += std::to_string(*static_cast<const std::int32_t*>(value));
      return {};
    case Kind::kInt64:
      out += std::to_string(*static_cast<const std::int64_t*>(value));
      return {};
    case Kind::kTime: {
      auto text = static_cast<const Time*>(value)->FormatChecked();
      if (!text.ok()) {
        return text.error();
      }
      AppendQuoted(out, text.value());
      return {};
    }
    case Kind::kEnum:
      if (ops.enum_text != nullptr) {
        AppendQuoted(out, ops.enum_text(value));
      } else {
        out += std::to_string(ops.enum_number(value));
      }
      return {};
    case Kind::kRecord: {
      auto text = Marshal(ops.record(), value);
      if (!text.ok()) {
        return text.error();
      }
      out += text.value();
      return {};
    }
    case Kind::kOneOf: {
      auto text = MarshalOneOf(ops.oneof(), value);
      if (!text.ok()) {
        return text.error();
      }
      if (text.value().empty()) {
        return base::New(fmt::format("json: error calling MarshalJSON for type {}: unexpected end of JSON input",
                                     ops.oneof().name));
      }
      out += text.value();
      return {};
    }
  }
  return {};
}

base::Error AppendMember(std::string& out, const FieldInfo& f, const void* member) {
  switch (f.shape) {
    case Shape::kValue:
      return AppendValue(out, *f.type, member);
    case Shape::kOptional:
      return AppendValue(out, *f.type, f.value(member));
    case Shape::kList: {
      if (!f.is_set(member)) {
        out += "null";
        return {};
      }
      out += '[';
      for (std::size_t i = 0, n = f.size(member); i < n; ++i) {
        if (i > 0) {
          out += ',';
        }
        if (base::Error err = AppendValue(out, *f.type, f.at(member, i))) {
          return err;
        }
      }
      out += ']';
      return {};
    }
  }
  return {};
}

nlohmann::json MapValue(const TypeOps& ops, const void* value) {
  switch (ops.kind) {
    case Kind::kText: return *static_cast<const std::string*>(value);
    case Kind::kBool: return *static_cast<const bool*>(value);
    case Kind::kInt32: return *static_cast<const std::int32_t*>(value);
    case Kind::kInt64: return *static_cast<const std::int64_t*>(value);
    case Kind::kTime: return static_cast<const Time*>(value)->Format();
    case Kind::kEnum:
      if (ops.enum_text != nullptr) {
        return std::string(ops.enum_text(value));
      }
      return ops.enum_number(value);
    case Kind::kRecord: return ToMap(ops.record(), value);
    case Kind::kOneOf:
      for (const OneOfAlternative& alt : ops.oneof().alternatives) {
        if (const void* held = alt.get(value)) {
          return ToMap(alt.record(), held);
        }
      }
      return nullptr;
  }
  return nullptr;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len;
    int r = base::DecodeRune(s, i, len);
    if (r < 0) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

base::Result<std::string> Marshal(const RecordInfo& info, const void* record) {
  std::string out = "{";
  bool first = true;
  for (const FieldInfo* f : Written(info, record)) {
    if (!first) {
      out += ',';
    }
    first = false;
    AppendQuoted(out, f->key);
    out += ':';
    if (base::Error err = AppendMember(out, *f, f->cmember(record))) {
      return err;
    }
  }
  out += '}';
  return out;
}

base::Result<std::string> MarshalOneOf(const OneOfInfo& info, const void* value) {
  for (const OneOfAlternative& alt : info.alternatives) {
    if (const void* held = alt.get(value)) {
      return Marshal(alt.record(), held);
    }
  }
  return std::string();
}

nlohmann::json ToMap(const RecordInfo& info, const void* record) {
  nlohmann::json map = nlohmann::json::object();
  for (const FieldInfo* f : Written(info, record)) {
    const void* member = f->cmember(record);
    nlohmann::json& slot = map[std::string(f->key)];
    switch (f->shape) {
      case Shape::kValue: slot = MapValue(*f->type, member); break;
      case Shape::kOptional: slot = MapValue(*f->type, f->value(member)); break;
      case Shape::kList:
        if (!f->is_set(member)) {
          slot = nullptr;
          break;
        }
        slot = nlohmann::json::array();
        for (std::size_t i = 0, n = f->size(member); i < n; ++i) {
          slot.push_back(MapValue(*f->type, f->at(member, i)));
        }
        break;
    }
  }
  return map;
}

}  // namespace sdk::core::jsonrecord
