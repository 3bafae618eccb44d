/*
 * Holds the parts of the instance waits that do not depend on the client type: matching a status,
 * wrapping and logging failures, and the policies that tell a handler which failed reads to pass
 * and which to end on.
 */
#include "quorvex/internal/wait/sqlservertarn/instance.h"

#include <algorithm>
#include <cctype>

namespace quorvex::internal::wait::sqlservertarn::internal {

namespace log = framework::log;
namespace operation = sdk::core::operation;
namespace corewait = sdk::core::wait;

// The four-iterator std::equal also compares lengths, so "READ" does not match "READY"; the casts
// keep std::tolower defined for negative chars.
bool StatusIs(std::string_view received, std::string_view name) {
  return std::equal(received.begin(), received.end(), name.begin(), name.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

base::Error ApiError(const base::Error& reply, int64_t) { return base::Wrap(reply, "api error: %w"); }

void LogListingFailure(const base::Context& ctx, const base::Clock& clock, std::string_view what,
                       const base::Error& err) {
  const auto* reply = operation::ReplyError(err);
  if (reply == nullptr) {
    return;
  }
  // No answer of the service's: the wait's outage lines tell it.
  if (corewait::NoServiceAnswer(err)) {
    return;
  }
  // A status other than 500 returns without a pause and is left to the policy; a 500 holds the
  // poll for kCheckSleep, 10 s.
  if (reply->StatusCode != 500) {
    log::Warn(ctx, "got error from api", {{"error", err.Message()}});
    return;
  }
  log::Info(ctx, fmt::format("wait for get-{} to work hack", what));
  clock.Sleep(ctx, kCheckSleep);
}

corewait::Policy CreateInstancePolicy(const corewait::ReadRule& read) {
  // A READY instance's listings wait through the service's 500.
  const corewait::ReadRule listing = corewait::ReadRule{}.Passing(500, 500).NoReplyAs(wait::kNotConverted);
  // The order must match kInstanceRead, kRolesRead and kUsersRead, since a check names its failed
  // read by that index.
  return {.reads = {read, listing, listing}, .notYetFor = corewait::kNewObjectVisibleWithin};
}

corewait::Policy UpdateInstancePolicy() { return {.reads = {corewait::ReadRule{}}}; }

corewait::Policy DeleteInstancePolicy() {
  return {.reads = {corewait::ReadRule{}.NotFoundIs(corewait::NotFound::kGone).NoReplyAs(wait::kNotConverted)}};
}

}  // namespace quorvex::internal::wait::sqlservertarn::internal
