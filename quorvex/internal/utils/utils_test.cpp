/*
 * Checks how a failed API call becomes one diagnostic and two log lines, and how the user agent
 * and the comma-joined ids are built. Most of the weight is on a table of errors run through
 * LogError, with a new log capture and an empty diagnostics list for each row. Who answered
 * matters before the status does: a 404 from a token endpoint or a web page must not pass for a
 * missing object, so such errors keep their own text.
 */
#include "quorvex/internal/utils/utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "quorvex/internal/core/test_support.h"
#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/runtime/http.h"

namespace quorvex::internal::utils {
namespace {

using framework::diag::Diagnostics;
using framework::diag::Severity;

TEST(UserAgentConfigOptionTest, ReplacesThePackageDefault) {
  sdk::core::config::Configuration cfg;
  // The field starts filled, so the test shows that the option overwrites a value and does not
  // merely fill a blank one. The option reports failure through its result, hence the check that
  // it is falsy.
  cfg.UserAgent = "package-default/1";
  ASSERT_FALSE(UserAgentConfigOption("0.0.24-alpha")(cfg));
  EXPECT_EQ(cfg.UserAgent, "quorvex-terraform-provider/0.0.24-alpha");
}

// What a service call returns when its transport failed to get a token: the
// token endpoint's answer inside the failed exchange, as the token flows'
// RoundTrip hands it to the client.
base::Error RefusedToken(int64_t status) {
  class Refusing : public sdk::core::runtime::RoundTripper {
   public:
    explicit Refusing(int64_t status) : status_(status) {}
    base::Result<sdk::core::runtime::Response> RoundTrip(sdk::core::runtime::Request) override {
      return base::Wrap(sdk::core::oapierror::NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kService, status_,
                                                                     R"({"error":"invalid_grant"})"),
                        "get new access token: %w");
    }

   private:
    int64_t status_;
  };
  sdk::core::runtime::Request req;
  req.url = "https://x/v3alpha1/instances/i-1";
  // The error goes through the real client and is not wrapped by hand, so the rows below see the
  // chain a caller would see, with the token endpoint's status buried in it.
  auto res = sdk::core::runtime::HTTPClient(std::make_shared<Refusing>(status)).Do(std::move(req));
  // An unexpected success gives an empty error. LogError adds nothing for that, so a row that
  // wants a detail would then fail.
  return res.ok() ? base::Error() : res.error();
}

// The error record a service's 404 carries; what it holds does not matter here.
struct ServiceRecord {};

TEST(LogErrorTest, DetailByStatusDefaultOrTheErrorItself) {
  namespace oapierror = sdk::core::oapierror;
  using oapierror::Answerer;
  // This 404 is marked as the service's and carries its record, which lets it use the table and
  // the default detail. The 403 below has no record and still gets its table text.
  const base::Error not_found =
      oapierror::NewGenericOpenAPIError(Answerer::kService, 404, "{}", "404 Not Found", ServiceRecord{});
  const base::Error forbidden = oapierror::NewGenericOpenAPIError(Answerer::kService, 403, "{}", "403 Forbidden");
  const base::Error failed =
      oapierror::NewGenericOpenAPIError(Answerer::kService, 500, "{}", "500 Internal Server Error");
  const base::Error unauthorized = oapierror::NewGenericOpenAPIError(Answerer::kService, 401, "{}", "401 Unauthorized");
  const base::Error unreadable =
      oapierror::NewGenericOpenAPIError(Answerer::kService, 200, "{\"id\":", "json: unexpected end of input");
  const base::Error transport = base::New("Get \"https://x\": connection refused");
  const base::Error web_page = oapierror::NewGenericOpenAPIError(
      Answerer::kNotTheService, 404, "<html></html>", "404 Not Found: GET \"https://x/i-1\" answered with a web page");
  const base::Error unanswered = sdk::core::runtime::ExchangeFailed(
      "GET", "https://x/i-1", base::New("Connection refused"), sdk::core::runtime::Delivery::kUnanswered);
  // A 404 without the service's record, as the operation marks it.
  const base::Error bare_not_found =
      oapierror::NewGenericOpenAPIError(Answerer::kNotTheService, 404, "", "404 Not Found");
  const std::map<int64_t, std::string> table = {{404, "Instance i-1 not found."}, {403, "Forbidden."}};
  // The wanted detail when neither the table nor the default applies. It is built from the row's
  // own error, so it includes whatever status and body Message() adds.
  auto itself = [](const base::Error& err) { return "Calling API: " + err.Message(); };
  struct Case {
    const char* name;
    base::Error err;
    std::map<int64_t, std::string> table;
    std::optional<std::string> want_detail;  // none: nothing added
  };
  // A non-empty table text for the service's status wins. Without one, a 404 falls back to the
  // default detail and other statuses to the error itself: with only a 403 entry, not_found gives
  // "default detail", while the 500 gives "Calling API: " and its message.
  const Case cases[] = {
      {"no error", base::Error(), table, std::nullopt},
      {"a status with a text of its own", not_found, table, "Instance i-1 not found."},
      {"another status with a text of its own", forbidden, table, "Forbidden."},
      {"a wrapped service error is found in the chain", base::Wrap(not_found, "reading instance: %w"), table,
       "Instance i-1 not found."},
      {"404 with an empty text", not_found, {{404, ""}}, "default detail"},
      {"404 without an entry", not_found, {{403, "Forbidden."}}, "default detail"},
      {"404 without a table", not_found, {}, "default detail"},
      {"another status without an entry", failed, table, itself(failed)},
      {"a refused bearer token", unauthorized, table, itself(unauthorized)},
      {"a reply that cannot be read", unreadable, table, itself(unreadable)},
      {"transport error", transport, table, "Calling API: Get \"https://x\": connection refused"},
      // The token endpoint's status says nothing of the object.
      {"the token endpoint answered 404", RefusedToken(404), table, itself(RefusedToken(404))},
      {"the token endpoint answered 403", RefusedToken(403), table, itself(RefusedToken(403))},
      // Nor does a page that a server at a wrong endpoint serves for every path.
      {"a web page's 404", web_page, table,
       "Calling API: 404 Not Found: GET \"https://x/i-1\" answered with a web page, status code 404, Body: "
       "<html></html>\n"},
      {"a 404 without the service's record", bare_not_found, table, itself(bare_not_found)},
      // A read without an answer changed nothing, and says so.
      {"a read without an answer", unanswered, table,
       "Calling API: Get \"https://x/i-1\": Connection refused\n\nThe service did not answer the read, so nothing "
       "was changed: the state is as it was. Run the plan again once the service answers."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop, so the count of two lines below covers this row alone.
    core::testing::LogCapture logs;
    Diagnostics diags;
    LogError(base::Context::Background(), diags, c.err, "Error reading instance", "default detail", c.table);
    if (!c.want_detail) {
      EXPECT_TRUE(diags.empty());
      EXPECT_TRUE(logs.Raw().empty());
      continue;
    }
    // Comparing the whole list also proves that exactly one diagnostic was added.
    EXPECT_EQ(diags, (Diagnostics{{Severity::kError, "Error reading instance", *c.want_detail, std::nullopt}}));
    auto lines = logs.Lines();
    // Fatal on a mismatch, because the next checks index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["@level"], "error");
    EXPECT_EQ(lines[0]["@message"], "Error reading instance. Err: " + c.err.Message());
    EXPECT_EQ(lines[1]["@message"], "Error reading instance | " + *c.want_detail);
  }
}

TEST(LogErrorTest, CarriesTheTraceIdOfTheFailedResponse) {
  core::testing::LogCapture logs;
  Diagnostics diags;
  // No table is passed, so the 404 takes the default detail. The trace id comes from the context,
  // not from the error, and is appended on a line of its own.
  LogError(core::testing::ContextWithTraceId("t-9"), diags,
           sdk::core::oapierror::NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kService, 404, "{}",
                                                        "404 Not Found", ServiceRecord{}),
           "Error reading instance",
           "Instance i-1 does not exist.");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].detail, "Instance i-1 does not exist.\nTrace ID: \"t-9\"");
}

TEST(BuildInternalTerraformIdTest, JoinsWithCommasUnescaped) {
  EXPECT_EQ(BuildInternalTerraformId("p-1", "eu01", "i-1"), "p-1,eu01,i-1");
  // A comma inside a part is kept as it is, so these three parts read back as four fields. The
  // call also mixes a std::string, a literal and a std::string_view.
  EXPECT_EQ(BuildInternalTerraformId(std::string("p"), "eu01", std::string_view("a,b")), "p,eu01,a,b");
  EXPECT_EQ(BuildInternalTerraformId("only"), "only");
}

}  // namespace
}  // namespace quorvex::internal::utils
