/*
 * Checks which inputs the conversions accept, what comes back and what is reported. Log lines are
 * captured for each provider data case, so a silent outcome shows as an empty log with empty
 * diagnostics, and a mismatch as exactly one of each.
 */
#include "quorvex/internal/conversion/conversion.h"

#include <gtest/gtest.h>

#include "quorvex/internal/core/test_support.h"

namespace quorvex::internal::conversion {
namespace {

namespace types = framework::types;
using framework::diag::Diagnostics;
using framework::diag::Severity;

TEST(ParseProviderDataTest, TakesOnlyAProviderDataValue) {
  core::ProviderData configured;
  configured.Region = "eu01";
  configured.Version = "0.0.24-alpha";
  struct Case {
    const char* name;
    std::any given;
    bool want_ok;
    std::string want_version;
    std::string want_error_detail;  // empty: no diagnostic
  };
  // any_cast matches the exact stored type: std::any(&configured) holds a ProviderData*, which is
  // not followed to the value behind it.
  const Case cases[] = {
      {"no value before the provider is configured", std::any(), false, "", ""},
      {"provider data", std::any(configured), true, "0.0.24-alpha", ""},
      {"pointer to provider data", std::any(&configured), false, "",
       "Expected configure type core.ProviderData, got quorvex::internal::core::ProviderData*"},
      {"number", std::any(42), false, "", "Expected configure type core.ProviderData, got int"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, because its constructor clears the shared line buffer and lines of
    // an earlier case would spoil the count.
    core::testing::LogCapture logs;
    Diagnostics diags;
    auto [data, ok] = ParseProviderData(base::Context::Background(), c.given, diags);
    EXPECT_EQ(ok, c.want_ok) << c.name;
    EXPECT_EQ(data.Version, c.want_version) << c.name;
    if (c.want_error_detail.empty()) {
      EXPECT_TRUE(diags.empty()) << c.name;
      EXPECT_TRUE(logs.Raw().empty()) << c.name;
    } else {
      EXPECT_EQ(diags, (Diagnostics{{Severity::kError, "Error configuring API client", c.want_error_detail,
                                     std::nullopt}}))
          << c.name;
      EXPECT_EQ(logs.Raw().size(), 1u) << c.name;
    }
  }
}

TEST(StringValueToPointerTest, OnlyKnownValuesGiveAText) {
  EXPECT_EQ(StringValueToPointer(types::StringNull()), std::nullopt);
  EXPECT_EQ(StringValueToPointer(types::StringUnknown()), std::nullopt);
  // An empty text must come back as an optional that holds "", distinct from the nullopt of null
  // and unknown.
  EXPECT_EQ(StringValueToPointer(types::StringValue("")), std::optional<std::string>(""));
  EXPECT_EQ(StringValueToPointer(types::StringValue("db")), std::optional<std::string>("db"));
}

}  // namespace
}  // namespace quorvex::internal::conversion
