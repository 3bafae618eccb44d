#include "quorvex/internal/utils/planmodifiers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/planmodifiers/planmodifiers.h"
#include "quorvex/internal/core/test_support.h"

namespace quorvex::internal::utils {
namespace {

namespace schema = framework::schema;
namespace value = framework::value;

// A modifier the generated schema already carries, to show ours come after it.
class OwnModifier : public schema::PlanModifier {
 public:
  std::string Description(const base::Context&) const override { return "own"; }
  std::string MarkdownDescription(const base::Context&) const override { return "own"; }
  void PlanModify(const base::Context&, const schema::PlanModifierRequest&,
                  schema::PlanModifierResponse&) const override {}
};

std::string ModifierName(const schema::PlanModifierPtr& m) {
  if (m == framework::planmodifiers::RequiresReplace()) {
    return "RequiresReplace";
  }
  if (m == framework::planmodifiers::UseStateForUnknown()) {
    return "UseStateForUnknown";
  }
  return m->Description(base::Context::Background());
}

// Every attribute's modifiers by dotted path, nested attributes included.
void Collect(const std::string& prefix, const schema::Attributes& attributes,
             std::map<std::string, std::vector<std::string>>& out) {
  for (const auto& [name, attribute] : attributes) {
    const std::string at = prefix.empty() ? name : prefix + "." + name;
    for (const auto& m : attribute.GetPlanModifiers()) {
      out[at].push_back(ModifierName(m));
    }
    if (attribute.Kind() == schema::AttributeKind::kSingleNested) {
      Collect(at, *attribute.NestedAttributes(), out);
    }
  }
}

std::map<std::string, std::vector<std::string>> Modifiers(const schema::Schema& s) {
  std::map<std::string, std::vector<std::string>> out;
  Collect("", s.Attributes, out);
  return out;
}

const schema::Attribute kSharedId = schema::StringAttribute{
    .Computed = true, .PlanModifiers = {std::make_shared<OwnModifier>()}};

schema::Schema InstanceLikeSchema() {
  schema::Schema s;
  s.Attributes = {
      {"id", kSharedId},
      {"project_id", schema::StringAttribute{.Required = true}},
      {"instanceId", schema::StringAttribute{.Computed = true}},
      {"enabled", schema::BoolAttribute{.Optional = true}},
      {"replicas", schema::Int64Attribute{.Optional = true}},
      {"acl", schema::ListAttribute{.ElementType = value::Type::String(), .Optional = true}},
      {"storage", schema::SingleNestedAttribute{
                      .Attributes = {{"size", schema::Int64Attribute{.Optional = true}},
                                     {"class", schema::StringAttribute{.Optional = true}}},
                      .Optional = true}},
      {"connection_info",
       schema::SingleNestedAttribute{
           .Attributes = {{"write", schema::SingleNestedAttribute{
                                        .Attributes = {{"host", schema::StringAttribute{.Computed = true}},
                                                       {"port", schema::Int64Attribute{.Computed = true}}},
                                        .Computed = true}}},
           .Computed = true}},
  };
  return s;
}

constexpr std::string_view kDocument = R"(
fields:
  - name: 'id'
    modifiers:
      - 'UseStateForUnknown'

  - name: 'project_id'
    validators:
      - validate.UUID
    modifiers:
      - 'RequiresReplace'
      - 'UseStateForUnknown'

  - name: 'instance_id'
    modifiers: ['RequiresReplace']
  - name: 'enabled'
    modifiers: ['UseStateForUnknown']
  - name: 'replicas'
    modifiers: ['RequiresReplace']
  - name: 'replicas'
    modifiers: ['UseStateForUnknown']
  - name: 'acl'
    modifiers: ['RequiresReplace', 'RequiresReplace']
  - name: 'storage'
    modifiers: ['RequiresReplace']
  - name: 'storage.size'
    modifiers: ['UseStateForUnknown']
  - name: 'write.host'
    modifiers: ['RequiresReplace']
  - name: 'connection_info.host'
    modifiers: ['UseStateForUnknown']
  - name: 'connection_info.write.port'
    modifiers: ['UseStateForUnknown']
  - name: 'no_such_attribute'
    modifiers: ['UseStateForUnknown']
  - name: 'port'
)";

TEST(PlanModifiersTest, WalkAttachesModifiersByKey) {
  auto fields = ReadModifiersConfig(kDocument);
  ASSERT_TRUE(fields.ok()) << fields.error().Message();
  schema::Schema s = InstanceLikeSchema();
  ASSERT_FALSE(AddPlanModifiersToResourceSchema(&fields.value(), s));
  const std::map<std::string, std::vector<std::string>> want = {
      {"id", {"own", "UseStateForUnknown"}},
      {"project_id", {"RequiresReplace", "UseStateForUnknown"}},
      {"instanceId", {"RequiresReplace"}},
      {"enabled", {"UseStateForUnknown"}},
      {"replicas", {"UseStateForUnknown"}},
      {"acl", {"RequiresReplace", "RequiresReplace"}},
      {"storage.size", {"UseStateForUnknown"}},
      {"connection_info.write.host", {"RequiresReplace"}},
  };
  EXPECT_EQ(Modifiers(s), want);
  // The shared definition the schema was built from is not changed.
  ASSERT_EQ(kSharedId.GetPlanModifiers().size(), 1u);
}

TEST(PlanModifiersTest, InvalidModifierNamesFailAndLeaveTheSchema) {
  struct Case {
    const char* name;
    std::string document;
    std::string want;
  };
  const Case cases[] = {
      {"other letter case", "fields:\n  - name: id\n    modifiers: [requiresReplace]\n",
       "modifier requiresReplace is invalid"},
      {"empty name", "fields:\n  - name: id\n    modifiers: ['']\n", "modifier  is required"},
      {"entry that names no attribute is still checked",
       "fields:\n  - name: id\n    modifiers: [RequiresReplace]\n  - name: nothing\n    modifiers: [Bogus]\n",
       "modifier Bogus is invalid"},
      {"first failure wins", "fields:\n  - name: a\n    modifiers: [Bad1, '']\n  - name: b\n    modifiers: [Bad2]\n",
       "modifier Bad1 is invalid"},
  };
  for (const Case& c : cases) {
    auto fields = ReadModifiersConfig(c.document);
    ASSERT_TRUE(fields.ok()) << c.name;
    schema::Schema s = InstanceLikeSchema();
    base::Error err = AddPlanModifiersToResourceSchema(&fields.value(), s);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
    EXPECT_EQ(Modifiers(s), (std::map<std::string, std::vector<std::string>>{{"id", {"own"}}})) << c.name;
  }
}

TEST(PlanModifiersTest, ReaderAcceptsTheDocumentShapeAndRefusesOthers) {
  struct Case {
    const char* name;
    std::string document;
    size_t want_entries;  // when no error is wanted
    std::string want_error;  // empty: success; "*": any error
  };
  const Case cases[] = {
      {"empty document", "", 0, ""},
      {"comment only", "# nothing\n", 0, ""},
      {"fields null", "fields:\n", 0, ""},
      {"other keys ignored", "version: 2\nfields:\n  - name: id\n    other: {a: 1}\n", 1, ""},
      {"modifiers null", "fields:\n  - name: id\n    modifiers:\n", 1, ""},
      {"not YAML", "fields: [a\n", 0, "*"},
      {"root is a list", "- name: id\n", 0, "line 1: the document must be a mapping with the key fields"},
      {"fields is a text", "fields: id\n", 0, "line 1: fields must be a list"},
      {"null entry", "fields:\n  - name: id\n  - ~\n", 0, "line 3: entry 2 of fields is null"},
      {"entry is a text", "fields:\n  - id\n", 0, "line 2: entry 1 of fields must be a mapping"},
      {"name is a list", "fields:\n  - name: [a]\n", 0, "line 2: name of entry 1 of fields must be a text"},
      {"modifiers is a text", "fields:\n  - name: id\n    modifiers: RequiresReplace\n", 0,
       "line 3: modifiers of \"id\" must be a list"},
      {"null modifier", "fields:\n  - name: id\n    modifiers:\n      - ~\n", 0,
       "line 4: modifier 1 of \"id\" is null"},
      {"modifier is a mapping", "fields:\n  - name: id\n    modifiers:\n      - {a: b}\n", 0,
       "line 4: modifier 1 of \"id\" must be a text"},
  };
  for (const Case& c : cases) {
    auto fields = ReadModifiersConfig(c.document);
    if (c.want_error.empty()) {
      ASSERT_TRUE(fields.ok()) << c.name << ": " << fields.error().Message();
      EXPECT_EQ(fields->Fields.size(), c.want_entries) << c.name;
    } else {
      ASSERT_FALSE(fields.ok()) << c.name;
      if (c.want_error != "*") {
        EXPECT_EQ(fields.error().Message(), c.want_error) << c.name;
      }
    }
  }
}

TEST(PlanModifiersTest, UnsupportedKindsAndAbsentFieldsWarnOnTheProcessLogger) {
  core::testing::LogCapture logs;
  schema::Schema s;
  s.Attributes = {
      {"flavor_cpu", schema::Int32Attribute{.Optional = true}},
      {"users", schema::ListNestedAttribute{.NestedObject = {.Attributes = {{"name", schema::StringAttribute{}}}}}},
  };
  auto fields = ReadModifiersConfig("fields:\n  - name: flavor_cpu\n    modifiers: [RequiresReplace]\n");
  ASSERT_TRUE(fields.ok());
  ASSERT_FALSE(AddPlanModifiersToResourceSchema(&fields.value(), s));
  EXPECT_TRUE(Modifiers(s).empty());
  ASSERT_FALSE(AddPlanModifiersToResourceSchema(nullptr, s));
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["@level"], "warn");
  EXPECT_EQ(lines[0]["@message"], "type currently not supported");
  EXPECT_EQ(lines[0]["type"], "Int32Attribute");
  EXPECT_EQ(lines[1]["type"], "ListNestedAttribute");
  EXPECT_EQ(lines[2]["@message"], "no fields available");
}

}  // namespace
}  // namespace quorvex::internal::utils
