#include "sdk/core/runtime/libcurl.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/core/runtime/loopback_server_test_util.h"

namespace sdk::core::runtime::internal {
namespace {

TEST(OpenLibcurl, FailsAsAValueThatNamesTheLibraryAndTheLoadersReason) {
  struct Case {
    const char* name;
    const char* library;
    std::string want;  // the message, dlerror()'s text included
  };
  const Case cases[] = {
      {"not installed", "libqv-absent.so.4",
       "load libqv-absent.so.4: libqv-absent.so.4: cannot open shared object file: No such file or directory"},
      // zlib is there on every system and has none of libcurl's functions.
      {"not libcurl", "libz.so.1", "undefined symbol: curl_version_info"},
  };
  for (const Case& c : cases) {
    auto got = OpenLibcurl(c.library);
    ASSERT_FALSE(got.ok()) << c.name;
    const std::string message = got.error().Message();
    EXPECT_EQ(message.rfind(std::string("load ") + c.library + ": ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.want), std::string::npos) << c.name << ": " << message;
  }
}

TEST(OpenLibcurl, ResolvesEveryFunctionOfTheInstalledLibrary) {
  auto got = OpenLibcurl(kLibcurl);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_STREQ(got->easy_strerror(CURLE_OK), "No error");
  EXPECT_EQ(got->URLError(CURLUE_MALFORMED_INPUT), "Malformed input to a URL function");
}

// The shim stands in for an older libcurl: it reports the version it is
// told and has no curl_url_strerror, as none before 7.80.0 has.
TEST(OpenLibcurl, TakesNoLibcurlOlderThanItsURLAPI) {
  using testutil::ScopedEnv;
  {
    const ScopedEnv version("QV_LIBCURL_SHIM_VERSION", "7.61.1");
    auto got = OpenLibcurl(QV_LIBCURL_SHIM);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(),
              std::string("load ") + QV_LIBCURL_SHIM + ": version 7.61.1 found, 7.62.0 or later needed");
  }
  const ScopedEnv version("QV_LIBCURL_SHIM_VERSION", "7.62.0");
  auto got = OpenLibcurl(QV_LIBCURL_SHIM);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->url_strerror, nullptr);
  EXPECT_EQ(got->URLError(CURLUE_MALFORMED_INPUT), "URL error 3");
}

}  // namespace
}  // namespace sdk::core::runtime::internal
