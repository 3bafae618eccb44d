// terraform-provider-fwtest: the test-only provider, served like the real one.

#include <string_view>

#include "framework/plugin/serve.h"
#include "framework/server/server.h"
#include "fwtest.h"

// Only the first argument is checked for the debug flag, with one dash or two. What Serve returns
// becomes the exit status of the process.
int main(int argc, char** argv) {
  bool debug = argc > 1 && (std::string_view(argv[1]) == "-debug" || std::string_view(argv[1]) == "--debug");
  return framework::plugin::Serve(framework::server::NewProtocol6(fwtest::New), {.address = fwtest::kAddress,
                                                                                 .debug = debug});
}
