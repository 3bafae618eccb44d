#pragma once

// The command line of the process entry: one boolean flag, "debug", read by
// the rules of Go's flag package (-debug, --debug, -debug=false; parsing stops
// at the first argument that is not a flag or after "--").
//
//   quorvex::Flags flags = quorvex::ParseFlags(argv[0], {argv + 1, argv + argc});
//   if (flags.exit_code) {
//     std::fputs(flags.output.c_str(), stderr);
//     return *flags.exit_code;  // 2 for a flag it does not know, 0 for -help
//   }
//   serve with flags.debug

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct Flags {
  bool debug = false;
  // Set when the process must end instead of serving, with `output` for stderr.
  std::optional<int> exit_code;
  std::string output;
};

Flags ParseFlags(std::string_view program, const std::vector<std::string>& args);

}  // namespace quorvex
