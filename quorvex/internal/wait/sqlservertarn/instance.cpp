#include "quorvex/internal/wait/sqlservertarn/instance.h"

#include <algorithm>
#include <cctype>

namespace quorvex::internal::wait::sqlservertarn::internal {

namespace log = framework::log;
namespace operation = sdk::core::operation;

bool StatusIs(std::string_view received, std::string_view name) {
  return std::equal(received.begin(), received.end(), name.begin(), name.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

base::Error JudgeCreateRead(Generation g, const base::Error& err) {
  if (!kCreateInstance.endsOnReadFailures[g]) {
    return err;
  }
  if (operation::ReplyError(err) == nullptr) {
    return base::Wrap(err, "could not convert error to oapierror.GenericOpenAPIError: %w");
  }
  if (operation::IsNotFound(err)) {
    return err;
  }
  // Wrapped, so the wait handler takes it for final, 502 and 504 included.
  return base::Wrap(err, "api error: %w");
}

base::Error JudgeListing(const base::Context& ctx, const base::Clock& clock, std::string_view what,
                         const base::Error& err) {
  // The status decides, whoever on the way answered: a gateway's page of 502
  // passes as the service's own 502 does.
  const auto* reply = operation::ReplyError(err);
  if (reply == nullptr) {
    return base::Wrap(err, "could not convert error to oapierror.GenericOpenAPIError: %w");
  }
  if (reply->StatusCode != 500) {
    log::Warn(ctx, "got error from api", {{"error", err.Message()}});
    return err;
  }
  log::Info(ctx, fmt::format("wait for get-{} to work hack", what));
  clock.Sleep(ctx, kCheckSleep);
  return {};
}

std::pair<bool, base::Error> JudgeDeleteRead(const base::Error& err) {
  if (operation::ReplyError(err) == nullptr) {
    return {false, base::Wrap(err, "could not convert error to oapierror.GenericOpenAPIError: %w")};
  }
  if (operation::IsNotFound(err)) {
    return {true, {}};
  }
  // The wait handler judges the rest by status: 502 and 504 pass.
  return {false, err};
}

}  // namespace quorvex::internal::wait::sqlservertarn::internal
