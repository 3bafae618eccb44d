/*
 * Turns the process arguments into a Flags result without printing or exiting itself. ParseFlags
 * walks the arguments in order and either returns early with an exit code and text for the caller,
 * or returns the debug setting once the flags end.
 */
#include "quorvex/flags.h"

#include "base/strings.h"

namespace quorvex {

namespace {

std::string Usage(std::string_view program) {
  return "Usage of " + std::string(program) + ":\n  -debug\n    \tallows debugging the provider\n";
}

std::optional<bool> ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) {
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) {
      return false;
    }
  }
  return std::nullopt;
}

Flags Fail(std::string_view program, const std::string& why) {
  return Flags{.exit_code = 2, .output = why + "\n" + Usage(program)};
}

}  // namespace

Flags ParseFlags(std::string_view program, const std::vector<std::string>& args) {
  Flags flags;
  for (const std::string& arg : args) {
    // A lone "-" counts as positional, like "serve". The length check also makes name[0] valid for
    // what follows.
    if (arg.size() < 2 || arg[0] != '-') {
      break;
    }
    std::string_view name = std::string_view(arg).substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) {
        break;  // "--" ends the flags
      }
    }
    if (name[0] == '-' || name[0] == '=') {
      return Fail(program, "bad flag syntax: " + arg);
    }
    std::optional<std::string_view> value;
    // Splits at the first '=' only. "-debug=" yields a value that is present but empty, which
    // ParseBool rejects, while "-debug" yields none and means true.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Tested before the value is looked at, so "-help=false" also gives the usage text.
    if (name == "help" || name == "h") {
      return Flags{.exit_code = 0, .output = Usage(program)};
    }
    if (name != "debug") {
      return Fail(program, "flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      flags.debug = true;
      continue;
    }
    std::optional<bool> parsed = ParseBool(*value);
    if (!parsed) {
      return Fail(program, "invalid boolean value " + base::Quote(*value) + " for -debug: parse error");
    }
    // The last flag wins: "-debug -debug=false" ends as false.
    flags.debug = *parsed;
  }
  return flags;
}

}  // namespace quorvex
