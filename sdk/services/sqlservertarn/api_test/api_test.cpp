// Both SQL Server API generations, from one set of cases: the cases are
// compiled once in each package's namespace, and each test runs them for
// both, so the generations can differ in nothing but their path prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/runtime/capture.h"
#include "sdk/core/runtime/loopback_server_test_util.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"
#include "sdk/services/sqlservertarn/v3beta1api/client.h"

namespace sdk::services::sqlservertarn {
namespace {

using core::oapierror::GenericOpenAPIError;

// Path values that need escaping, and 64-bit values beyond 32 bits.
const std::string kProject = "p/1";
const std::string kRegion = "eu 01";
const std::string kInstance = "i;d?x";
const std::string kDatabase = "db/\xc3\xbc x";
const std::string kFlavor = "f 1/2";
const std::string kOnRegion = "/projects/p%2F1/regions/eu%2001";
const std::string kOnInstance = kOnRegion + "/instances/i%3Bd%3Fx";
const std::string kOnDatabase = "/databases/db%2F%C3%BC%20x";
const std::string kPagination = R"({"page":1,"size":1,"sort":"","totalPages":1,"totalRows":3000000000})";

// Every secret of the user replies holds this text.
constexpr std::string_view kSecret = "s3cr3t";

template <typename T>
base::Error Done(const base::Result<std::shared_ptr<T>>& r) {
  if (!r.ok()) {
    return r.error();
  }
  return r.value() ? base::Error() : base::New("success without a reply record");
}

template <typename T>
T With(std::function<void(T&)> fill) {
  T t;
  fill(t);
  return t;
}

template <typename R>
std::string Read(const std::string& json) {
  R record;
  return record.UnmarshalJSON(json).Message();
}

template <typename R>
std::string Write(const R& record) {
  auto text = record.MarshalJSON();
  return text.ok() ? text.value() : "error: " + text.error().Message();
}

}  // namespace

namespace v3alpha1api {
namespace {
#include "sdk/services/sqlservertarn/api_test/cases.inc"
}  // namespace
}  // namespace v3alpha1api

namespace v3beta1api {
namespace {
#include "sdk/services/sqlservertarn/api_test/cases.inc"
}  // namespace
}  // namespace v3beta1api

namespace {

// Runs one case function of each generation with its path prefix.
#define BOTH_GENERATIONS(cases)      \
  do {                               \
    v3alpha1api::cases("/v3alpha1"); \
    v3beta1api::cases("/v3beta1");   \
  } while (0)

TEST(Wire, EveryOperationSendsItsRequestAndReadsItsStatuses) {
  BOTH_GENERATIONS(EveryOperation);
}

TEST(Wire, RefusedBeforeSending) {
  BOTH_GENERATIONS(RefusedBeforeSending);
}

TEST(Wire, NoReplyIsNoSuccess) {
  BOTH_GENERATIONS(NoReplyIsNoSuccess);
}

TEST(Wire, UnreadableUserRepliesDoNotShowSecrets) {
  BOTH_GENERATIONS(UnreadableUserRepliesDoNotShowSecrets);
}

TEST(Records, Reading) {
  BOTH_GENERATIONS(Reading);
}

TEST(Records, Writing) {
  BOTH_GENERATIONS(Writing);
}

TEST(Records, RestoreSource) {
  BOTH_GENERATIONS(RestoreSource);
}

}  // namespace
}  // namespace sdk::services::sqlservertarn
