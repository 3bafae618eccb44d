#include "quorvex/internal/utils/utils.h"

#include <gtest/gtest.h>

#include <optional>

#include "quorvex/internal/core/test_support.h"
#include "sdk/core/oapierror/oapierror.h"

namespace quorvex::internal::utils {
namespace {

using framework::diag::Diagnostics;
using framework::diag::Severity;

TEST(UserAgentConfigOptionTest, ReplacesThePackageDefault) {
  sdk::core::config::Configuration cfg;
  cfg.UserAgent = "package-default/1";
  ASSERT_FALSE(UserAgentConfigOption("0.0.24-alpha")(cfg));
  EXPECT_EQ(cfg.UserAgent, "quorvex-terraform-provider/0.0.24-alpha");
}

TEST(LogErrorTest, DetailByStatusDefaultOrTransportError) {
  const base::Error not_found = sdk::core::oapierror::NewGenericOpenAPIError(404, "{}", "404 Not Found");
  const base::Error wrapped_not_found = base::Wrap(not_found, "reading instance: %w");
  const base::Error transport = base::New("Get \"https://x\": connection refused");
  const std::map<int64_t, std::string> table_404 = {{404, "Instance i-1 not found."}, {403, "Forbidden."}};
  struct Case {
    const char* name;
    base::Error err;
    std::map<int64_t, std::string> table;
    std::optional<std::string> want_detail;  // none: nothing added
  };
  const Case cases[] = {
      {"no error", base::Error(), table_404, std::nullopt},
      {"service error with a text for its status", not_found, table_404, "Instance i-1 not found."},
      {"wrapped service error is found in the chain", wrapped_not_found, table_404, "Instance i-1 not found."},
      {"empty text for the status", not_found, {{404, ""}}, "default detail"},
      {"no entry for the status", not_found, {{403, "Forbidden."}}, "default detail"},
      {"no table", not_found, {}, "default detail"},
      {"transport error", transport, table_404, "Calling API: Get \"https://x\": connection refused"},
  };
  for (const Case& c : cases) {
    core::testing::LogCapture logs;
    Diagnostics diags;
    LogError(base::Context::Background(), diags, c.err, "Error reading instance", "default detail", c.table);
    if (!c.want_detail) {
      EXPECT_TRUE(diags.empty()) << c.name;
      EXPECT_TRUE(logs.Raw().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(diags, (Diagnostics{{Severity::kError, "Error reading instance", *c.want_detail, std::nullopt}}))
        << c.name;
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0]["@level"], "error") << c.name;
    EXPECT_EQ(lines[0]["@message"], "Error reading instance. Err: " + c.err.Message()) << c.name;
    EXPECT_EQ(lines[1]["@message"], "Error reading instance | " + *c.want_detail) << c.name;
  }
}

TEST(LogErrorTest, CarriesTheTraceIdOfTheFailedResponse) {
  core::testing::LogCapture logs;
  Diagnostics diags;
  LogError(core::testing::ContextWithTraceId("t-9"), diags,
           sdk::core::oapierror::NewGenericOpenAPIError(500, "", "500 Internal Server Error"), "Error creating instance",
           "Creating instance failed.");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].detail, "Creating instance failed.\nTrace ID: \"t-9\"");
}

TEST(BuildInternalTerraformIdTest, JoinsWithCommasUnescaped) {
  EXPECT_EQ(BuildInternalTerraformId("p-1", "eu01", "i-1"), "p-1,eu01,i-1");
  EXPECT_EQ(BuildInternalTerraformId(std::string("p"), "eu01", std::string_view("a,b")), "p,eu01,a,b");
  EXPECT_EQ(BuildInternalTerraformId("only"), "only");
}

}  // namespace
}  // namespace quorvex::internal::utils
