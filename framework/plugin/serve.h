#pragma once

#include <memory>
#include <string>

#include "framework/tfprotov6/tfprotov6.h"

namespace framework::plugin {

struct ServeOptions {
  // The provider's full source address, e.g. "registry.terraform.io/quorvex/quorvexprivatepreview";
  // it keys the TF_REATTACH_PROVIDERS value printed in debug mode.
  std::string address;
  // Debug/reattach mode: no cookie check, plaintext, a TF_REATTACH_PROVIDERS
  // banner instead of the handshake line; ends on SIGINT, SIGTERM or Shutdown.
  // It serves run after run: a ConfigureProvider renews what a stop ended.
  bool debug = false;
};

// Serves `server` as a protocol-6 plugin over a unix socket until Terraform
// calls GRPCController/Shutdown (or SIGTERM arrives, or, outside debug mode,
// the process that started this one exits: then the calls in flight are
// cancelled at once). Returns the process exit code: 0 after a clean stop,
// 1 when the process may not or cannot serve. Outside debug mode a
// StopProvider holds until the process ends. An executable that links this
// ignores SIGINT from before its static initialisers whenever its environment
// holds the magic cookie.
int Serve(std::shared_ptr<tfprotov6::ProviderServer> server, const ServeOptions& opts);

}  // namespace framework::plugin
