/*
 * Runs the validators against small configurations and compares the exact text of what they
 * report. The Validate helper reads one attribute out of a configuration, passes it with the whole
 * configuration to the validator and flattens the diagnostics into strings. The tests are mainly
 * tables of named cases over that helper, where an empty want list means that nothing is reported.
 * The helper leaves out the path of a diagnostic, so the last test also calls its validator
 * directly to check that.
 */
#include "framework/validators/validators.h"

#include <gtest/gtest.h>

namespace framework::validators {
namespace {

// One schema serves all the tests: two strings that can conflict with each other and a number for
// Int64OneOf. The values built by Config are made to this type.
const value::Type kType = value::Type::Object(
    {{"region", value::Type::String()}, {"default_region", value::Type::String()}, {"replicas", value::Type::Number()}});

// Gives each diagnostic as "summary | detail", in the order it is iterated. attr must name an
// attribute of kType, since the outcome of the lookup itself is dropped.
std::vector<std::string> Validate(const schema::ValidatorPtr& v, const std::string& attr, const value::Value& config) {
  tfsdk::Config cfg(kType, config);
  value::Value own;
  (void)cfg.ValueAtPath(path::Root(attr), &own);
  diag::Diagnostics diags;
  // The validator gets the same configuration its own value came from, so a conflict check can
  // look up the other attribute there.
  v->Validate(base::Context::Background(), {.Path = path::Root(attr), .PathExpression = {}, .ConfigValue = own, .Config = cfg},
              diags);
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d.summary + " | " + d.detail);
  }
  return out;
}

// Takes all three attributes, so a case passes a typed null for those it leaves unset.
value::Value Config(value::Value region, value::Value default_region, value::Value replicas) {
  return value::Value::Object(kType, {{"region", std::move(region)},
                                      {"default_region", std::move(default_region)},
                                      {"replicas", std::move(replicas)}});
}

TEST(ValidatorsTest, TheGoFrameworksTextsAndRules) {
  const value::Value s_null = value::Value::Null(value::Type::String());
  const value::Value n_null = value::Value::Null(value::Type::Number());
  auto region = StringOneOf({"eu01"});
  auto replicas = Int64OneOf({1, 3});
  auto conflicts = StringConflictsWith({path::MatchRoot("default_region")});
  EXPECT_EQ(region->Description(base::Context::Background()), "value must be one of: [\"eu01\"]");
  // The allowed numbers are quoted one by one in the description, while the "got" text of the
  // cases below shows the refused 2 without quotes.
  EXPECT_EQ(replicas->MarkdownDescription(base::Context::Background()), "value must be one of: [\"1\" \"3\"]");
  EXPECT_EQ(conflicts->Description(base::Context::Background()),
            "Ensure that if an attribute is set, these are not set: \"[default_region]\"");

  // Not known yet, but already certain not to be null. That is enough for a conflict, while a
  // plain unknown in the same place gives no error.
  value::Value not_null = value::Value::Unknown(value::Type::String(), {.is_null = false, .string_prefix = {}});
  struct Case {
    std::string name;
    schema::ValidatorPtr validator;
    std::string attr;
    value::Value config;
    std::vector<std::string> want;
  };
  // "EU01" against "eu01" shows that case counts. In the conflict cases the validator sits on
  // region: "a" there with "b" in default_region gives one error, and an unknown region gives none
  // even though default_region is set, because the validator looks at its own value first.
  std::vector<Case> cases = {
      {"string in list", region, "region", Config(value::Value::String("eu01"), s_null, n_null), {}},
      {"string not in list", region, "region", Config(value::Value::String("EU01"), s_null, n_null),
       {"Invalid Attribute Value Match | Value must be one of: [\"eu01\"], got: \"EU01\""}},
      {"string null", region, "region", Config(s_null, s_null, n_null), {}},
      {"string unknown", region, "region", Config(value::Value::Unknown(value::Type::String()), s_null, n_null), {}},
      {"int64 not in list", replicas, "replicas", Config(s_null, s_null, value::Value::Int(2)),
       {"Invalid Attribute Value Match | Value must be one of: [\"1\" \"3\"], got: 2"}},
      {"int64 unknown", replicas, "replicas", Config(s_null, s_null, value::Value::Unknown(value::Type::Number())), {}},
      {"conflict", conflicts, "region", Config(value::Value::String("a"), value::Value::String("b"), n_null),
       {"Invalid Attribute Combination | Attribute \"default_region\" cannot be specified when \"region\" is "
        "specified"}},
      {"other null", conflicts, "region", Config(value::Value::String("a"), s_null, n_null), {}},
      {"own unknown", conflicts, "region",
       Config(value::Value::Unknown(value::Type::String()), value::Value::String("b"), n_null), {}},
      {"other unknown postpones", conflicts, "region",
       Config(value::Value::String("a"), value::Value::Unknown(value::Type::String()), n_null), {}},
      {"other unknown but never null conflicts", conflicts, "region", Config(value::Value::String("a"), not_null, n_null),
       {"Invalid Attribute Combination | Attribute \"default_region\" cannot be specified when \"region\" is "
        "specified"}},
  };
  // Comparing whole lists checks the number of errors as well as their text.
  for (const Case& c : cases) {
    EXPECT_EQ(Validate(c.validator, c.attr, c.config), c.want) << c.name;
  }
}

TEST(ValidatorsTest, NeededInPathRefusesOnlyNull) {
  const value::Value s_null = value::Value::Null(value::Type::String());
  const value::Value n_null = value::Value::Null(value::Type::Number());
  auto needed = StringNeededInPath();
  EXPECT_EQ(needed->Description(base::Context::Background()), "value must be set");
  const struct {
    const char* name;
    value::Value config;
    std::vector<std::string> want;
  } cases[] = {
      {"null", Config(s_null, s_null, n_null),
       {"Missing Attribute Value | region must be set: every request of this resource names it in its path."}},
      {"unknown", Config(value::Value::Unknown(value::Type::String()), s_null, n_null), {}},
      {"set", Config(value::Value::String("p1"), s_null, n_null), {}},
      // What is wrong with a value set is another validator's to say.
      {"empty", Config(value::Value::String(""), s_null, n_null), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Validate(needed, "region", c.config), c.want) << c.name;
  }
}

TEST(ValidatorsTest, PathSegmentRefusesWhatNamesNoObject) {
  const value::Value s_null = value::Value::Null(value::Type::String());
  const value::Value n_null = value::Value::Null(value::Type::Number());
  auto segment = StringPathSegment();
  EXPECT_EQ(segment->Description(base::Context::Background()), "value must not be empty, blank, \".\" or \"..\"");
  EXPECT_EQ(segment->MarkdownDescription(base::Context::Background()),
            "value must not be empty, blank, \".\" or \"..\"");
  // The end shared by the refusal messages; each case writes out only the part that shows its
  // value.
  const std::string why =
      ". The value becomes a segment of the request's path, where an empty or blank segment, \".\" and \"..\" "
      "name no object.";
  // Sets region alone. It holds the two nulls by reference, so it must not outlive this test's
  // body.
  auto text = [&](const char* v) { return Config(value::Value::String(v), s_null, n_null); };
  // Dots and blanks are refused only when they are the whole value: "..." and " sales " pass. The
  // tab and newline case also shows that the message escapes control characters.
  const struct {
    const char* name;
    value::Value config;
    std::vector<std::string> want;
  } cases[] = {
      {"dot", text("."),
       {"Invalid Attribute Value | Value must not be empty, blank, \".\" or \"..\", got: \".\"" + why}},
      {"dot dot", text(".."),
       {"Invalid Attribute Value | Value must not be empty, blank, \".\" or \"..\", got: \"..\"" + why}},
      {"empty", text(""),
       {"Invalid Attribute Value | Value must not be empty, blank, \".\" or \"..\", got: \"\"" + why}},
      {"blanks", text("   "),
       {"Invalid Attribute Value | Value must not be empty, blank, \".\" or \"..\", got: \"   \"" + why}},
      {"a tab and a newline", text("\t\n"),
       {"Invalid Attribute Value | Value must not be empty, blank, \".\" or \"..\", got: \"\\t\\n\"" + why}},
      {"three dots", text("..."), {}},
      {"commas and quotes", text("sales,\"2026\""), {}},
      {"blanks around a name", text(" sales "), {}},
      {"null", Config(s_null, s_null, n_null), {}},
      {"unknown", Config(value::Value::Unknown(value::Type::String()), s_null, n_null), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Validate(segment, "region", c.config), c.want) << c.name;
  }
  // On the attribute, where Terraform shows its line.
  tfsdk::Config cfg(kType, text(".."));
  diag::Diagnostics diags;
  segment->Validate(base::Context::Background(),
                    {.Path = path::Root("region"), .PathExpression = {}, .ConfigValue = value::Value::String(".."),
                     .Config = cfg},
                    diags);
  for (const auto& d : diags) {
    EXPECT_EQ(d.path, path::Root("region"));
  }
  // Without this the loop above would pass with no diagnostics at all.
  EXPECT_TRUE(diags.HasError());
}

}  // namespace
}  // namespace framework::validators
