#pragma once

#include <memory>

#include "framework/provider/provider.h"
#include "framework/tfprotov6/tfprotov6.h"

namespace framework::server {

// The protocol server of a provider: makes the provider once through the
// factory and serves every RPC from it. Safe for concurrent calls.
std::unique_ptr<tfprotov6::ProviderServer> NewProtocol6(provider::Factory factory);

}  // namespace framework::server
