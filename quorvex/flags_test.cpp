/*
 * Runs ParseFlags over a table of argument lists and compares the exit code, output and debug
 * value of each result. The output is matched in full, so a change to the usage text or an error
 * message has to be repeated here.
 */
#include "quorvex/flags.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ParseFlagsTest, OneBooleanFlagByGoRules) {
  const std::string usage = "Usage of prov:\n  -debug\n    \tallows debugging the provider\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool want_debug;
    std::optional<int> want_exit;
    std::string want_output;
  };
  // In the two cases that end the flags early, "-nope" would give exit code 2 if parsing went on
  // past the argument before it.
  const Case cases[] = {
      {"no arguments", {}, false, std::nullopt, ""},
      {"single dash", {"-debug"}, true, std::nullopt, ""},
      {"double dash", {"--debug"}, true, std::nullopt, ""},
      {"explicit false", {"-debug=false"}, false, std::nullopt, ""},
      {"explicit T", {"-debug=T"}, true, std::nullopt, ""},
      {"positional arguments end the flags", {"serve", "-nope"}, false, std::nullopt, ""},
      {"double dash ends the flags", {"--", "-nope"}, false, std::nullopt, ""},
      {"unknown flag", {"-verbose"}, false, 2, "flag provided but not defined: -verbose\n" + usage},
      {"bad boolean", {"-debug=yes"}, false, 2, "invalid boolean value \"yes\" for -debug: parse error\n" + usage},
      {"bad syntax", {"---debug"}, false, 2, "bad flag syntax: ---debug\n" + usage},
      {"help", {"-help"}, false, 0, usage},
  };
  for (const Case& c : cases) {
    Flags f = ParseFlags("prov", c.args);
    EXPECT_EQ(f.exit_code, c.want_exit) << c.name;
    EXPECT_EQ(f.output, c.want_output) << c.name;
    // A result with an exit code is judged by its code and output alone.
    if (!c.want_exit) {
      EXPECT_EQ(f.debug, c.want_debug) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvex
