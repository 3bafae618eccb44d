/*
 * Covers the region rules, the endpoint table and the helpers for trace ids and diagnostics. Most
 * tests loop over a table of cases and attach the case name to each check. Those that log hold a
 * LogCapture for one pass of the loop, run the helper, and then compare the parsed JSON lines as
 * well as the returned values. No API is called: a context with a prepared response stands in for
 * one.
 */
#include "quorvex/internal/core/core.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/core/test_support.h"

namespace quorvex::internal::core {
namespace {

namespace types = framework::types;
using framework::diag::Diagnostic;
using framework::diag::Diagnostics;
using framework::diag::Severity;

TEST(ProviderDataTest, RegionRule) {
  struct Case {
    const char* name;
    std::string default_region;
    std::string region;
    types::String override_region;
    std::string want_region;
    std::string want_with_override;
  };
  // The two expected regions differ only where the override is known: "eu09" replaces "eu02" in
  // one case, and "" replaces it in the other. Null and unknown overrides change nothing.
  const Case cases[] = {
      {"both set: default region wins", "eu02", "eu03", types::StringNull(), "eu02", "eu02"},
      {"only region", "", "eu03", types::StringUnknown(), "eu03", "eu03"},
      {"neither", "", "", types::StringNull(), "eu01", "eu01"},
      {"known override wins", "eu02", "", types::StringValue("eu09"), "eu02", "eu09"},
      {"known empty override stays empty", "eu02", "eu03", types::StringValue(""), "eu02", ""},
  };
  for (const Case& c : cases) {
    ProviderData data;
    data.DefaultRegion = c.default_region;
    data.Region = c.region;
    EXPECT_EQ(data.GetRegion(), c.want_region) << c.name;
    EXPECT_EQ(data.GetRegionWithOverride(c.override_region), c.want_with_override) << c.name;
  }
}

TEST(ProviderDataTest, EndpointOverridesAreDistinctAndNamedAfterTheirService) {
  std::set<std::string_view> attributes;
  for (size_t i = 0; i < kServiceEndpoints.size(); ++i) {
    const EndpointOverride& e = kServiceEndpoints[i];
    EXPECT_TRUE(attributes.insert(e.attribute).second) << e.attribute;
    EXPECT_TRUE(e.attribute.ends_with("_custom_endpoint")) << e.attribute;
    // Pointers to members can be compared for equality but not ordered, so a std::set cannot hold
    // them and each entry is compared with all earlier ones. Two attributes bound to one member
    // would overwrite each other's endpoint.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(kServiceEndpoints[j].member, e.member) << e.attribute;
    }
  }
  // These positions pin the order of the table: a row inserted or removed before index 14 or 20
  // fails here.
  EXPECT_EQ(kServiceEndpoints[14].member, &ProviderData::PostgresTarnCustomEndpoint);
  EXPECT_EQ(kServiceEndpoints[14].attribute, "postgrestarn_custom_endpoint");
  EXPECT_EQ(kServiceEndpoints[20].member, &ProviderData::SQLServerTarnCustomEndpoint);
  EXPECT_EQ(kServiceEndpoints[20].attribute, "sqlservertarn_custom_endpoint");
}

TEST(DiagnosticsHelpersTest, LogAndAddCarriesTheTraceIdIntoDetailAndLogLine) {
  struct Case {
    const char* name;
    std::optional<std::string> trace_id;  // none: no slot at all
    Severity severity;
    std::string want_detail;
    std::string want_level;
    // The default lets a case leave the detail out; only the line break case sets its own.
    std::string detail = "detail";
  };
  const Case cases[] = {
      {"no slot", std::nullopt, Severity::kError, "detail", "error"},
      {"response without trace id", "", Severity::kError, "detail", "error"},
      {"trace id", "abc", Severity::kError, "detail\nTrace ID: \"abc\"", "error"},
      {"trace id is quoted with escapes", "a\"b\n", Severity::kWarning, "detail\nTrace ID: \"a\\\"b\\n\"", "warn"},
      // An error's text that ends its line leaves no empty paragraph before the id.
      {"after a line's end", "abc", Severity::kError, "400 Bad Request, status code 400, Body: {}\nTrace ID: \"abc\"",
       "error", "400 Bad Request, status code 400, Body: {}\n"},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    // nullopt gives a context without a slot, while "" gives a slot whose response lacks the
    // header. Both must leave the detail as it was.
    base::Context ctx = c.trace_id ? testing::ContextWithTraceId(*c.trace_id) : base::Context::Background();
    Diagnostics diags;
    if (c.severity == Severity::kError) {
      LogAndAddError(ctx, diags, "summary", c.detail);
    } else {
      LogAndAddWarning(ctx, diags, "summary", c.detail);
    }
    // Comparing the whole list also proves that no second diagnostic was added.
    EXPECT_EQ(diags, (Diagnostics{{c.severity, "summary", c.want_detail, std::nullopt}})) << c.name;
    auto lines = logs.Lines();
    // Asserted, not just expected, because lines[0] is read next and would be out of range in an
    // empty list.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["@level"], c.want_level) << c.name;
    EXPECT_EQ(lines[0]["@message"], "summary | " + c.want_detail) << c.name;
  }
}

TEST(DiagnosticsHelpersTest, LogResponseAddsTheTraceIdField) {
  struct Case {
    const char* name;
    base::Context ctx;
    std::string want;
  };
  const Case cases[] = {
      {"captured trace id", testing::ContextWithTraceId("t-1"), "t-1"},
      {"empty slot", InitProviderContext(base::Context::Background()), ""},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    base::Context out = LogResponse(c.ctx);
    // Logs through the returned context without naming the field, so its presence in the second
    // line proves that the context carries it. The capture runs at trace level, which lets a debug
    // line through.
    framework::log::Debug(out, "later");
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0]["@level"], "info") << c.name;
    EXPECT_EQ(lines[0]["@message"], "response data") << c.name;
    EXPECT_EQ(lines[0]["x-trace-id"], c.want) << c.name;
    EXPECT_EQ(lines[1]["x-trace-id"], c.want) << c.name;
  }
}

TEST(DiagnosticsHelpersTest, DiagsToError) {
  struct Case {
    const char* name;
    Diagnostics diags;
    std::optional<std::string> want;
  };
  // The last case shows that the errors keep their order, and that the warning between them leaves
  // no empty piece or extra ";".
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"only warnings", {{Severity::kWarning, "w", "careful", std::nullopt}}, std::nullopt},
      {"two errors around a warning",
       {{Severity::kError, "first", "one", std::nullopt},
        {Severity::kWarning, "w", "careful", std::nullopt},
        {Severity::kError, "second", "two", std::nullopt}},
       "(first) one;(second) two"},
  };
  for (const Case& c : cases) {
    base::Error err = DiagsToError(c.diags);
    if (!c.want) {
      EXPECT_FALSE(err) << c.name;
      continue;
    }
    // Stops the test before a message is read from an error that is not there.
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), *c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvex::internal::core
