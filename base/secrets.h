#pragma once

#include <string>
#include <vector>

#include "base/context.h"

namespace base {

// The secret values a call holds (a user's password, a connection string, the
// provider's credentials), which nothing that the call shows may show, such
// as an error text made of a reply that echoes them. Empty values are left out.
Context WithSecrets(const Context& ctx, const std::vector<std::string>& values);

// Every value given to WithSecrets along the chain.
std::vector<std::string> SecretsOf(const Context& ctx);

}  // namespace base
