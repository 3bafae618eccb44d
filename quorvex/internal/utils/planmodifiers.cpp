/*
 * Reads a YAML list of attribute names with their plan modifiers and adds those modifiers to a
 * resource schema. ReadModifiersConfig parses the text into Fields and returns bad input as an
 * error; AddPlanModifiersToResourceSchema then checks the modifier names and rebuilds the
 * attributes. The rebuild walks nested attributes recursively and looks up each supported
 * attribute by its snake-case key. The name check has to come before the rebuild, which skips
 * unknown modifier names silently.
 */
#include "quorvex/internal/utils/planmodifiers.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cctype>
#include <map>
#include <stdexcept>

#include "base/strings.h"
#include "framework/log/log.h"
#include "framework/planmodifiers/planmodifiers.h"

namespace quorvex::internal::utils {

namespace {

namespace schema = framework::schema;

constexpr std::array<std::string_view, 2> kValidModifiers = {"UseStateForUnknown", "RequiresReplace"};

base::Error ShapeError(const YAML::Node& node, const std::string& what) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) {
    return base::New(what);
  }
  return base::New("line " + std::to_string(mark.line + 1) + ": " + what);
}

// Reads the document by hand rather than through yaml-cpp's converters, so a
// null entry or a list of the wrong shape becomes an error value, not a
// null reference later.
base::Result<Fields> ReadDocument(const YAML::Node& root) {
  Fields doc;
  // An empty document, like a missing or null "fields" below, is valid and yields no entries. The
  // test for a missing node comes first, since yaml-cpp throws when the type of an invalid node is
  // asked for.
  if (!root || root.IsNull()) {
    return doc;
  }
  if (!root.IsMap()) {
    return ShapeError(root, "the document must be a mapping with the key fields");
  }
  const YAML::Node list = root["fields"];
  if (!list || list.IsNull()) {
    return doc;
  }
  if (!list.IsSequence()) {
    return ShapeError(list, "fields must be a list");
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const YAML::Node entry = list[i];
    std::string where = "entry " + std::to_string(i + 1) + " of fields";
    if (entry.IsNull()) {
      return ShapeError(entry, where + " is null");
    }
    if (!entry.IsMap()) {
      return ShapeError(entry, where + " must be a mapping");
    }
    Field field;
    // The name is read before the modifiers because their error messages quote it.
    if (const YAML::Node name = entry["name"]; name && !name.IsNull()) {
      if (!name.IsScalar()) {
        return ShapeError(name, "name of " + where + " must be a text");
      }
      field.Name = name.Scalar();
    }
    if (const YAML::Node modifiers = entry["modifiers"]; modifiers && !modifiers.IsNull()) {
      if (!modifiers.IsSequence()) {
        return ShapeError(modifiers, "modifiers of " + base::Quote(field.Name) + " must be a list");
      }
      for (size_t j = 0; j < modifiers.size(); ++j) {
        const YAML::Node modifier = modifiers[j];
        std::string what = "modifier " + std::to_string(j + 1) + " of " + base::Quote(field.Name);
        if (modifier.IsNull()) {
          return ShapeError(modifier, what + " is null");
        }
        if (!modifier.IsScalar()) {
          return ShapeError(modifier, what + " must be a text");
        }
        field.Modifiers.push_back(modifier.Scalar());
      }
    }
    doc.Fields.push_back(std::move(field));
  }
  return doc;
}

// Names must match kValidModifiers exactly, including case. The first bad one ends the check, and
// the schema has not been touched by then.
base::Error validateFields(const Fields& fields) {
  for (const Field& field : fields.Fields) {
    for (const std::string& name : field.Modifiers) {
      if (name.empty()) {
        return base::New("modifier " + name + " is required");
      }
      bool valid = false;
      for (std::string_view v : kValidModifiers) {
        valid = valid || name == v;
      }
      if (!valid) {
        return base::New("modifier " + name + " is invalid");
      }
    }
  }
  return {};
}

std::map<std::string, std::vector<std::string>> fieldListToMap(const Fields& fields) {
  std::map<std::string, std::vector<std::string>> table;
  for (const Field& field : fields.Fields) {
    // The lists are replaced, not merged, so a later entry without modifiers cancels an earlier
    // one.
    table[field.Name] = field.Modifiers;  // a later entry of the same name wins
  }
  return table;
}

// An underscore goes before a capital that follows a lower-case letter or digit, or that starts a
// word after an acronym: "InstanceID" becomes "instance_id" and "HTTPServer" becomes
// "http_server". Names already in snake case come out unchanged.
std::string ToSnakeCase(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast matters because std::isupper and its relatives are undefined for negative char
    // values.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c)) {
      const bool after_lower = i > 0 && (std::islower(static_cast<unsigned char>(name[i - 1])) ||
                                         std::isdigit(static_cast<unsigned char>(name[i - 1])));
      const bool acronym_end = i > 0 && std::isupper(static_cast<unsigned char>(name[i - 1])) &&
                               i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (after_lower || acronym_end) {
        out += '_';
      }
      out += static_cast<char>(std::tolower(c));
    } else if (c == ' ' || c == '-') {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One family for the four kinds: the ready-made modifiers serve every kind.
// Without an entry the attribute stays as it is.
template <typename Kind>
schema::Attribute handlePlanModifiers(schema::Attribute attribute, const std::vector<std::string>* modifiers) {
  if (modifiers == nullptr) {
    return attribute;
  }
  // The pointer is used without a check, so Kind must match the attribute's real kind; the switch
  // in handleAttributes sees to that.
  Kind* copy = attribute.MutableIf<Kind>();
  for (const std::string& name : *modifiers) {
    if (name == "RequiresReplace") {
      // Appended behind any modifiers the attribute already has, in the order of the document.
      copy->PlanModifiers.push_back(framework::planmodifiers::RequiresReplace());
    } else if (name == "UseStateForUnknown") {
      copy->PlanModifiers.push_back(framework::planmodifiers::UseStateForUnknown());
    }
  }
  return attribute;
}

// Returns a changed copy of the attributes. With an empty prefix "region" is looked up as
// "region"; inside a nested attribute "storage", the member "class" is looked up as
// "storage.class". Only the nearest parent counts, so c inside b inside a has the key "b.c".
schema::Attributes handleAttributes(const std::string& prefix, const schema::Attributes& attributes,
                                    const Fields& fields) {
  const auto table = fieldListToMap(fields);
  schema::Attributes out = attributes;
  for (auto& [name, attribute] : out) {
    if (attribute.Kind() == schema::AttributeKind::kSingleNested) {
      // Members are keyed by this attribute's own name, unconverted; the
      // nested attribute itself is never looked up.
      attribute.MutableIf<schema::SingleNestedAttribute>()->Attributes =
          handleAttributes(name, attribute.GetIf<schema::SingleNestedAttribute>()->Attributes, fields);
      continue;
    }
    const std::string key = prefix.empty() ? ToSnakeCase(name) : prefix + "." + ToSnakeCase(name);
    const auto entry = table.find(key);
    // Null means the document has no entry for this key. The pointer refers into table, which
    // outlives the loop.
    const std::vector<std::string>* modifiers = entry == table.end() ? nullptr : &entry->second;
    switch (attribute.Kind()) {
      case schema::AttributeKind::kString:
        attribute = handlePlanModifiers<schema::StringAttribute>(attribute, modifiers);
        break;
      case schema::AttributeKind::kBool:
        attribute = handlePlanModifiers<schema::BoolAttribute>(attribute, modifiers);
        break;
      case schema::AttributeKind::kInt64:
        attribute = handlePlanModifiers<schema::Int64Attribute>(attribute, modifiers);
        break;
      case schema::AttributeKind::kList:
        attribute = handlePlanModifiers<schema::ListAttribute>(attribute, modifiers);
        break;
      // Reached for an unsupported kind even when the document does not mention it; the attribute
      // is kept unchanged.
      default:
        // The process-wide logger: this runs outside any request's context.
        framework::log::Warn(base::Context::Background(), "type currently not supported",
                             {{"type", std::string(attribute.KindName())}});
        break;
    }
  }
  return out;
}

}  // namespace

// Parser exceptions end here and become error values, so callers handle malformed YAML the same
// way as a document of the wrong shape.
base::Result<Fields> ReadModifiersConfig(std::string_view document) {
  try {
    return ReadDocument(YAML::Load(std::string(document)));
  } catch (const YAML::Exception& e) {
    return base::New(e.what());
  } catch (const std::exception& e) {
    return base::New(e.what());
  }
}

base::Error AddPlanModifiersToResourceSchema(const Fields* fields, framework::schema::Schema& schema) {
  // No fields is not an error: a warning is logged and the schema stays as it was.
  if (fields == nullptr) {
    framework::log::ProcessWarn("no fields available");
    return {};
  }
  if (base::Error err = validateFields(*fields)) {
    return err;
  }
  // Assigned only after validation, so a rejected document leaves the schema unchanged.
  schema.Attributes = handleAttributes("", schema.Attributes, *fields);
  return {};
}

}  // namespace quorvex::internal::utils
