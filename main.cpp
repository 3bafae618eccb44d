// The plugin process that Terraform starts.

#include <cstdio>
#include <string>
#include <vector>

#include "framework/plugin/serve.h"
#include "framework/server/server.h"
#include "quorvex/flags.h"
#include "quorvex/provider.h"

int main(int argc, char** argv) {
  quorvex::Flags flags = quorvex::ParseFlags(argv[0], std::vector<std::string>(argv + 1, argv + argc));
  if (flags.exit_code) {
    std::fputs(flags.output.c_str(), stderr);
    return *flags.exit_code;
  }
  // Serve writes the fatal line itself when it cannot serve, and gives 1.
  return framework::plugin::Serve(framework::server::NewProtocol6(quorvex::New(std::string(quorvex::kVersion))),
                                  {.address = std::string(quorvex::kRegistryAddress), .debug = flags.debug});
}
