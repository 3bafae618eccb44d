#include "sdk/core/runtime/libcurl.h"

#include <gtest/gtest.h>

#include <string>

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
      {"not libcurl", "libz.so.1", "undefined symbol: curl_global_init"},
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
}

}  // namespace
}  // namespace sdk::core::runtime::internal
