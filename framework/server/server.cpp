#include "framework/server/server.h"

namespace framework::server {

std::unique_ptr<tfprotov6::ProviderServer> NewProtocol6(provider::Factory factory) { return nullptr; }

}  // namespace framework::server
