#include "sdk/core/oapierror/oapierror.h"

#include <gtest/gtest.h>

#include <map>

namespace sdk::core::oapierror {
namespace {

TEST(GenericOpenAPIError, Text) {
  const std::string head(250, 'a');
  const std::string tail(250, 'z');
  struct Case {
    const char* name;
    std::string message;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      // An empty part is left out with its separator.
      {"empty body", "404 Not Found", "", "404 Not Found, status code 404\n"},
      {"no message", "", "{}", "status code 404, Body: {}\n"},
      {"neither", "", "", "status code 404\n"},
      {"blank body", "404 Not Found", " \r\n\t ", "404 Not Found, status code 404\n"},
      // White space shows nothing, however much of it there is.
      {"600 newlines", "404 Not Found", std::string(600, '\n'), "404 Not Found, status code 404\n"},
      {"a long blank body", "m", std::string(300, ' ') + "\r\n" + std::string(300, '\t'), "m, status code 404\n"},
      {"exactly 500 bytes", "m", head + tail, "m, status code 404, Body: " + head + tail + "\n"},
      {"501 bytes", "m", head + "X" + tail,
       "m, status code 404, Body: " + head + " [...truncated 1 characters...] " + tail},
      // No cut splits a character: the end keeps fewer bytes instead.
      {"character at the first cut", "m", std::string(249, 'a') + "\xc3\xa9" + std::string(250, 'b') + "c",
       "m, status code 404, Body: " + std::string(249, 'a') + " [...truncated 3 characters...] " +
           std::string(249, 'b') + "c"},
      {"character at the second cut", "m", head + "\xe2\x82\xac" + std::string(249, 'z'),
       "m, status code 404, Body: " + head + " [...truncated 3 characters...] " + std::string(249, 'z')},
  };
  for (const auto& c : cases) {
    base::Error err = NewGenericOpenAPIError(Answerer::kService, 404, c.body, c.message);
    EXPECT_EQ(err.Message(), c.want) << c.name;
    ASSERT_NE(base::IsA<GenericOpenAPIError>(err), nullptr) << c.name;
  }
}

TEST(GenericOpenAPIError, AdviceComesLast) {
  const std::string long_body(501, 'b');
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"body", "{}", "m, status code 200, Body: {}\nCheck the endpoint.\n"},
      {"no body", "", "m, status code 200\nCheck the endpoint.\n"},
      // The cut form ends no line, and the advice ends none either.
      {"cut body", long_body,
       "m, status code 200, Body: " + std::string(250, 'b') + " [...truncated 1 characters...] " +
           std::string(250, 'b') + "\nCheck the endpoint."},
  };
  for (const auto& c : cases) {
    GenericOpenAPIError err(Answerer::kNotTheService, 200, c.body, "m", {});
    err.Advice = "Check the endpoint.";
    EXPECT_EQ(err.Error(), c.want) << c.name;
  }
}

TEST(GenericOpenAPIError, ReachableThroughWrapsWithModel) {
  struct Record {
    std::string Message;
  };
  base::Error record = NewGenericOpenAPIError(Answerer::kService, 502, "b", "502 Bad Gateway", Record{"boom"});
  base::Error err = base::Wrap(record, "calling: %w");
  EXPECT_EQ(base::IsA<GenericOpenAPIError>(err), nullptr);
  const auto* api = base::As<GenericOpenAPIError>(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 502);
  ASSERT_NE(std::any_cast<Record>(&api->Model), nullptr);
  EXPECT_EQ(std::any_cast<Record>(&api->Model)->Message, "boom");
}

struct WithTitle {
  std::string Title;
  std::string Detail;
};
struct ServiceError {
  std::string Code;
  std::string Message;
};

TEST(FormatErrorMessage, RecordsMapsAndPlainRecords) {
  WithTitle titled{"Bad", "field x"};
  ServiceError plain{"E1", "the service's own words"};
  std::map<std::string, std::string> map{{"Title", "ignored"}};
  EXPECT_EQ(FormatErrorMessage(" 404 Not Found ", &plain), "404 Not Found");
  EXPECT_EQ(FormatErrorMessage("400 Bad Request", &titled), "400 Bad Request Bad (field x)");
  EXPECT_EQ(FormatErrorMessage(" 400 Bad Request ", &map), " 400 Bad Request ");
}

}  // namespace
}  // namespace sdk::core::oapierror
