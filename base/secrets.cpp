/*
 * Stores the secrets as one shared list under a context key, each new list repeating the outer
 * ones.
 */
#include "base/secrets.h"

#include <memory>

namespace base {
namespace {

constexpr std::string_view kKey = "base.secrets";
using Held = std::shared_ptr<const std::vector<std::string>>;

}  // namespace

Context WithSecrets(const Context& ctx, const std::vector<std::string>& values) {
  // The new list will hide the outer one, so it starts from those values: {"a"} given {"", "b"}
  // becomes {"a", "b"}.
  std::vector<std::string> all = SecretsOf(ctx);
  const size_t before = all.size();
  for (const std::string& v : values) {
    if (!v.empty()) {
      all.push_back(v);
    }
  }
  if (all.size() == before) {
    return ctx;
  }
  return ctx.WithValue(std::string(kKey), Held(std::make_shared<const std::vector<std::string>>(std::move(all))));
}

std::vector<std::string> SecretsOf(const Context& ctx) {
  const Held* held = ctx.Value<Held>(kKey);
  return held != nullptr && *held != nullptr ? **held : std::vector<std::string>();
}

}  // namespace base
