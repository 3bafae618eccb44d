#include "quorvex/internal/wait/postgrestarnalpha/wait.h"

#include <fmt/format.h>

#include "framework/log/log.h"
#include "sdk/core/operation/operation.h"

namespace quorvex::internal::wait::postgrestarnalpha::internal {

namespace log = framework::log;
namespace operation = sdk::core::operation;

namespace {

bool IsQNA(const api::GetInstanceResponse& record) {
  return record.Network.AccessScope.has_value() && record.Network.AccessScope->value() == "QNA";
}

// A "QNA" instance is reachable only once both of its addresses exist.
bool AddressesPresent(const base::Context& ctx, const api::GetInstanceResponse& record) {
  bool present = true;
  if (!record.Network.InstanceAddress.has_value()) {
    log::Warn(ctx, "Waiting for instance_address");
    present = false;
  }
  if (!record.Network.RouterAddress.has_value()) {
    log::Warn(ctx, "Waiting for router_address");
    present = false;
  }
  return present;
}

// The extended time-out in minutes and seconds: "45m0s", and "60m0s" rather than an hour.
std::string MinutesText(std::chrono::nanoseconds d) {
  auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return fmt::format("{}m{}s", total / 60, total % 60);
}

}  // namespace

InstanceVerdict JudgeCreatedInstance(const base::Context& ctx, CreateInstanceState& state,
                                     const api::GetInstanceResponse& record, const std::string& instanceId,
                                     Clock::time_point now) {
  const std::string& status = record.Status.value();
  log::Debug(ctx, "waiting for instance ready", {{"status", status}});
  if (status.empty() || status == "PENDING" || status == "UNKNOWN") {
    return {};
  }
  if (status == "READY") {
    if (!IsQNA(record)) {
      return {true, false, {}};
    }
    // The "READY" path names the first missing address only.
    if (!record.Network.InstanceAddress.has_value()) {
      log::Warn(ctx, "Waiting for instance_address");
      return {};
    }
    if (!record.Network.RouterAddress.has_value()) {
      log::Warn(ctx, "Waiting for router_address");
      return {};
    }
    return {true, false, {}};
  }
  if (status == "FAILURE") {
    // The service may still recover; the time-out ends a lasting failure.
    log::Warn(ctx, fmt::format("Wait handler got status FAILURE for instance: {}", instanceId));
    return {};
  }
  if (status == "PROGRESSING") {
    if (now - state.start < state.extendedTimeout) {
      return {};
    }
    log::Warn(ctx, fmt::format("Wait handler still got status {} after {} for instance: {}", status,
                               MinutesText(state.extendedTimeout), instanceId));
    if (state.extensions >= 3) {
      return {true, false, {}};
    }
    state.extendedTimeout += std::chrono::minutes(5);
    ++state.extensions;
    if (!IsQNA(record)) {
      return {true, false, {}};
    }
    return {AddressesPresent(ctx, record), false, {}};
  }
  return {false, true, base::New(fmt::format("instance with id {} has unexpected status {}", instanceId, status))};
}

corewait::AsyncActionResult<api::GetInstanceResponse> JudgeUpdatedInstance(
    std::shared_ptr<api::GetInstanceResponse> record, const std::string& instanceId) {
  if (record == nullptr || record->Id != instanceId) {
    return {false, nullptr, {}};
  }
  const std::string status = record->Status.value();
  if (status.empty() || status == "PENDING" || status == "UNKNOWN" || status == "PROGRESSING" ||
      status == "TERMINATING") {
    return {false, record, {}};
  }
  if (status == "READY") {
    return {true, record, {}};
  }
  if (status == "FAILURE") {
    return {true, record, base::New(fmt::format("update got status FAILURE for instance with id {}", instanceId))};
  }
  return {true, record, base::New(fmt::format("instance with id {} has unexpected status {}", instanceId, status))};
}

const ChildTexts kDatabaseTexts{"databaseID too large for int32", "api responded with 404 status",
                                "api responded with 50[2,3,4] status"};
const ChildTexts kUserTexts{"userID too large for int32", "api responded with status", nullptr};

void LogChildFailure(const base::Context& ctx, const ChildTexts& texts, const base::Error& err) {
  // What is not the service's answer goes to the wait's outage lines.
  const auto* reply = operation::ReplyError(err);
  if (reply == nullptr || corewait::NoServiceAnswer(err)) {
    return;
  }
  const int64_t status = reply->StatusCode;
  if (operation::IsNotFound(err)) {
    log::Warn(ctx, texts.notFound, {{"status", status}});
  } else if (texts.gateway != nullptr && status >= 502 && status <= 504) {
    log::Warn(ctx, texts.gateway, {{"status", status}});
  }
}

namespace {

// A users probe that the service refused: the instance is there, and the
// wait ends with it.
base::Error UsersProbeRefused(const base::Error&, int64_t status) {
  return base::New(fmt::format("users request after instance creation returned {} status code", status));
}

}  // namespace

corewait::Policy CreateInstancePolicy() {
  // A new instance may not be visible at once; once it is ready, the users
  // probe waits through any failure of the service's.
  return {.reads = {corewait::ReadRule{}.NotFoundIs(corewait::NotFound::kNotYet),
                    corewait::ReadRule{}.Passing(500, 599).EndingAs(UsersProbeRefused)},
          .notYetFor = corewait::kNewObjectVisibleWithin};
}

corewait::Policy UpdateInstancePolicy() { return {.reads = {corewait::ReadRule{}}}; }

corewait::Policy ReadAfterDeletePolicy() {
  // Only the service's 404 says gone; any other answer of its but "try
  // again later" ends the wait.
  return {.reads = {corewait::ReadRule{}.NotFoundIs(corewait::NotFound::kGone)}};
}

corewait::Policy ChildPolicy(std::chrono::nanoseconds notYetFor) {
  return {.reads = {corewait::ReadRule{}
                        .NotFoundIs(corewait::NotFound::kNotYet)
                        .Passing(502, 504)
                        .NoReplyAs(wait::kNotConverted)},
          .notYetFor = notYetFor};
}

}  // namespace quorvex::internal::wait::postgrestarnalpha::internal
