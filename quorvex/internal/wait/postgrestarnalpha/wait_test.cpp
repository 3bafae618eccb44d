/*
 * Runs the instance, database and user waits against scripted replies on a fake clock, so a wait
 * of 90 minutes needs no real sleeping. A test turns records or status codes into Reply values,
 * loads them into Scripts and gives a FakeClient over them to the handler under test. Handler and
 * scripts must share one clock, because the wait's sleeps move it and the scripts read the time of
 * each call from it. The error, record, calls and warnings then show when a wait ended and why.
 */
#include "quorvex/internal/wait/postgrestarnalpha/wait.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvex/internal/core/test_support.h"
#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/runtime/http.h"

namespace quorvex::internal::wait::postgrestarnalpha {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using sdk::core::oapierror::NewGenericOpenAPIError;

constexpr char kId[] = "11111111-2222-3333-4444-555555555555";

// One scripted reply: a record, or an error; `takes` is how long the
// request runs on the fake clock.
template <typename T>
struct Reply {
  // Counts only while err is empty, since Script::Next looks at err first.
  std::shared_ptr<T> record;
  base::Error err;
  // A large value lets a single request outlast the wait's deadline; EveryWait uses two hours for
  // that.
  std::chrono::nanoseconds takes{0};
};

// Codes that are no answer of the service: the token endpoint's 404 to a
// renewal, met before the request went out, and a 404 without the service's
// error record (a proxy's, a web server's at a mistyped endpoint).
constexpr int64_t kTokenEndpoint404 = -404;
// These codes are negative so that they cannot collide with an HTTP status, and they lie above
// Page(100), which is -1100, so that Status does not take them for web pages. A new code has to
// keep to the same range.
constexpr int64_t kForeign404 = -405;
// A request whose connection was refused: no answer at all.
constexpr int64_t kUnanswered = -1;
// A web page of a status (a gateway's of 500 or more, a portal's below),
// marked as the operation marks it.
constexpr int64_t Page(int64_t status) { return -1000 - status; }

// The service's refusal carries its error record.
base::Error Refusal(int64_t code) {
  // The message of such an error ends in a fixed form that the tables below compare against: code
  // 503 reads "status 503, status code 503, Body: {}" and a line break.
  return NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kService, code, "{}", "status " + std::to_string(code),
                                api::Error{});
}

template <typename T>
Reply<T> Status(int64_t code) {
  // The special codes must be sorted out before the last line, because Refusal would turn whatever
  // number reaches it into an answer of the service.
  if (code == kTokenEndpoint404) {
    // The inner error is a complete service 404, placed inside an exchange that was not sent. Code
    // that searched the chain for a 404 alone would take it for a missing object, so this reply
    // checks that the waits look at where the status came from.
    return {nullptr, base::MakeError<sdk::core::runtime::ExchangeError>(
                         "Get \"https://api/x\": get new access token: status 404",
                         base::Wrap(Refusal(404), "get new access token: %w"),
                         sdk::core::runtime::Delivery::kNotSent)};
  }
  if (code == kUnanswered) {
    return {nullptr, sdk::core::runtime::ExchangeFailed("GET", "https://api/x", base::New("Connection refused"),
                                                        sdk::core::runtime::Delivery::kNotSent)};
  }
  if (code == kForeign404) {
    return {nullptr, NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kNotTheService, 404, "",
                                            "404 Not Found: no record")};
  }
  // Page codes run downwards from -1100, so -1, -404 and -405 stay outside. The subtraction undoes
  // Page: Page(503) is -1503, and -1000 + 1503 gives 503 again.
  if (code <= Page(100)) {
    const int64_t status = -1000 - code;
    // Built as an object first, because Advice and RetryLater are set on it before it becomes a
    // base::Error.
    auto page = std::make_shared<sdk::core::oapierror::GenericOpenAPIError>(
        status >= 500 ? sdk::core::oapierror::Answerer::kGateway : sdk::core::oapierror::Answerer::kNotTheService,
        status, "<html></html>", std::to_string(status) + ": GET answered with a web page", std::any{});
    if (status >= 500) {
      // This text reappears at the end of the time-out messages that the gateway rows expect, so a
      // change here has to be made there too. Pages below 500 carry no advice.
      page->Advice = "A gateway or proxy on the way answered, not the service: the service or the way to it is "
                     "failing.";
      page->RetryLater = true;
    }
    return {nullptr, base::Error(std::move(page))};
  }
  return {nullptr, Refusal(code)};
}

// Serves the scripted replies in order; the last one stays. Records when
// each call came, on the fake clock.
template <typename T>
class Script {
 public:
  Script(std::vector<Reply<T>> replies, std::shared_ptr<base::FakeClock> clock)
      : replies_(std::move(replies)), clock_(std::move(clock)) {}
  base::Result<std::shared_ptr<T>> Next() {
    // Noted before the clock advances, so calls holds the moment a request began, not the moment
    // its reply came.
    calls.push_back(clock_->Now());
    // The call is already counted, so the index starts at 0. With three replies, the fifth call
    // gives min(5, 3) - 1 = 2, the last reply again. At least one reply is required: with none,
    // the subtraction would wrap around.
    const Reply<T>& r = replies_[std::min(calls.size(), replies_.size()) - 1];
    clock_->Advance(r.takes);
    if (r.err) {
      return r.err;
    }
    return r.record;
  }
  std::vector<base::Clock::time_point> calls;

 private:
  std::vector<Reply<T>> replies_;
  std::shared_ptr<base::FakeClock> clock_;
};

template <typename T>
struct Request {
  // Not owned. The script lives in the test body and must outlast the client and the wait that
  // calls it.
  Script<T>* script;
  base::Result<std::shared_ptr<T>> Execute() { return script->Next(); }
};

struct FakeClient {
  // A null script marks a request that the test does not expect. The builder still returns a
  // Request, but its Execute would go through the null pointer, so set a script for whatever the
  // wait under test may call.
  Script<api::GetInstanceResponse>* instances;
  Script<api::ListUserResponse>* users;
  Script<api::GetDatabaseResponse>* databases = nullptr;
  Script<api::GetUserResponse>* user = nullptr;
  // Database and user reads both append here, in call order. It shows that the 64-bit id reached
  // the request unchanged after the check narrowed it to 32 bits.
  std::vector<int32_t> requestedIds;

  Request<api::GetInstanceResponse> GetInstanceRequest(const base::Context&, const std::string&, const std::string&,
                                                       const std::string&) {
    return {instances};
  }
  Request<api::ListUserResponse> ListUsersRequest(const base::Context&, const std::string&, const std::string&,
                                                  const std::string&) {
    return {users};
  }
  Request<api::GetDatabaseResponse> GetDatabaseRequest(const base::Context&, const std::string&, const std::string&,
                                                       const std::string&, int32_t id) {
    requestedIds.push_back(id);
    return {databases};
  }
  Request<api::GetUserResponse> GetUserRequest(const base::Context&, const std::string&, const std::string&,
                                               const std::string&, int32_t id) {
    requestedIds.push_back(id);
    return {user};
  }
};

struct Network {
  // Without a scope the record has no AccessScope at all, and the create wait then ignores missing
  // addresses. Since both addresses default to present, {"QNA"} alone is a reachable instance and
  // {"QNA", true, false} lacks just the router address.
  std::optional<std::string> scope;
  bool instanceAddress = true;
  bool routerAddress = true;
};

Reply<api::GetInstanceResponse> Instance(const std::string& status, Network network = {}) {
  auto r = std::make_shared<api::GetInstanceResponse>();
  // The create and update checks treat a record with another id as not there yet, so without this
  // line they would poll on until the time-out whatever the status.
  r->Id = kId;
  r->Status = api::Status(status);
  if (network.scope) {
    r->Network.AccessScope = api::InstanceNetworkAccessScope(*network.scope);
  }
  if (network.instanceAddress) {
    r->Network.InstanceAddress = "10.0.0.10";
  }
  if (network.routerAddress) {
    r->Network.RouterAddress = "10.0.0.1";
  }
  return {r, {}};
}

Reply<api::ListUserResponse> UsersOK() { return {std::make_shared<api::ListUserResponse>(), {}}; }

std::vector<std::string> WarnMessages(const core::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.Lines()) {
    // Debug and info lines, such as the one before each users probe, are left out, so a case lists
    // nothing but warnings.
    if (line["@level"] == "warn") {
      out.push_back(line["@message"]);
    }
  }
  return out;
}

struct InstanceCase {
  std::string name;
  std::vector<Reply<api::GetInstanceResponse>> instances;
  std::vector<Reply<api::ListUserResponse>> users;
  std::string wantErr;  // empty: no error
  // Can be true along with an error: a time-out hands back what the last check saw, and an
  // unexpected status or a refused users probe comes with its record.
  bool wantRecord;
  std::vector<std::string> wantWarnings;  // exactly these, in order; {"*"} to skip
  size_t wantInstanceCalls;
  size_t wantUserCalls;
  std::chrono::nanoseconds wantElapsed;  // from the start of the wait to its last check
};

std::vector<std::string> Repeat(const std::string& s, int n) { return std::vector<std::string>(n, s); }

// Gives the rows below a suite of their own; each row becomes a separate test named after its name
// field, which therefore has to be unique and a valid identifier.
class CreateInstanceWait : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(CreateInstanceWait, EndsAsItShould) {
  const InstanceCase& c = GetParam();
  auto clock = std::make_shared<base::FakeClock>();
  // Taken before the handler is made. The create handler notes its own start from the same clock
  // when it is built, so the elapsed time here and the 45-minute limit in the check count from the
  // same instant.
  const auto start = clock->Now();
  Script<api::GetInstanceResponse> instances(c.instances, clock);
  Script<api::ListUserResponse> users(c.users, clock);
  FakeClient client{&instances, &users, nullptr, nullptr, {}};
  // Has to exist before the wait runs, or the warnings compared below would not be caught.
  core::testing::LogCapture logs;

  base::Context ctx = base::Context::Background();
  auto result = CreateInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock).WaitWithContext(ctx);

  if (c.wantErr.empty()) {
    EXPECT_FALSE(result.err) << result.err.Message();
  } else {
    // A substring is enough, so a row may give just the telling part of a long message.
    EXPECT_THAT(result.err.Message(), HasSubstr(c.wantErr));
  }
  EXPECT_EQ(result.record != nullptr, c.wantRecord);
  EXPECT_EQ(instances.calls.size(), c.wantInstanceCalls);
  EXPECT_EQ(users.calls.size(), c.wantUserCalls);
  if (c.wantWarnings != std::vector<std::string>{"*"}) {
    EXPECT_EQ(WarnMessages(logs), c.wantWarnings);
  }
  // The last check may have ended with either an instance read or a users probe, so the later of
  // the two counts. A script that was never called contributes start, which leaves the result to
  // the other.
  auto last = std::max(instances.calls.empty() ? start : instances.calls.back(),
                       users.calls.empty() ? start : users.calls.back());
  EXPECT_EQ(last - start, c.wantElapsed);
}

const std::string kFailure = std::string("Wait handler got status FAILURE for instance: ") + kId;
// The outage lines of a wait that began at the fake clock's start, 22:13:20 UTC.
std::string OutageBegins(const char* met, const char* at, const char* into, const char* timeout) {
  // The two times of a row must agree: a first poll 30s into the wait falls at 22:13:20 + 30s =
  // 22:13:50.
  return std::string("a poll ") + met + " (at " + at + " UTC, " + into + " into the wait): the wait polls on until the " +
         "service answers or its time-out of " + timeout + " ends it";
}
// The length runs from the first poll without an answer to the first one answered: polls at 30s,
// 35s and 40s without an answer and a good one at 45s would give "15s".
std::string OutageEnds(const char* after, const char* since) {
  return std::string("the service answers the polls again, after ") + after + " without an answer since " + since +
         " UTC";
}
constexpr char kNoAnswer[] = "got no answer";
constexpr char kGateway[] = "was answered by a gateway or proxy on the way, not by the service";
std::string StillProgressing(const char* after) {
  // A "QNA" instance that keeps progressing without addresses gives this line four times. The
  // limit starts at 45 minutes and grows by 5 at each of the first three warnings, so they come at
  // 45, 50, 55 and 60 minutes, and the fourth lets the wait go on to the users probe. An instance
  // of another scope passes at the first warning.
  return std::string("Wait handler still got status PROGRESSING after ") + after + " for instance: " + kId;
}

// The counts follow from the schedule: the first poll comes after the 30s sleep, later ones every
// 5s. Three polls thus end at 40s. Up to the 90-minute time-out the last poll is at 89min 55s, or
// 5395s, which makes (5395 - 30) / 5 + 1 = 1074 calls; 45 minutes give 535 and 5 minutes give 55.
// Once an instance is ready it is not read again, so further polls add to the user calls alone.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CreateInstanceWait,
    ::testing::Values(
        InstanceCase{"PendingProgressingReady",
                     {Instance("PENDING"), Instance("PROGRESSING"), Instance("READY")}, {UsersOK()},
                     "", true, {}, 3, 1, 40s},
        InstanceCase{"ReadyWithoutScopeAtOnce", {Instance("READY", {std::nullopt, true, false})}, {UsersOK()},
                     "", true, {}, 1, 1, 30s},
        InstanceCase{"QnaReadyWaitsForRouterAddress",
                     {Instance("READY", {"QNA", true, false}), Instance("READY", {"QNA", true, false}),
                      Instance("READY", {"QNA"})},
                     {UsersOK()}, "", true, Repeat("Waiting for router_address", 2), 3, 1, 40s},
        InstanceCase{"FailureWaitsForTheTimeout", {Instance("FAILURE")}, {UsersOK()},
                     "WaitWithContext() has timed out", true, {"*"}, 1074, 0, 89min + 55s},
        InstanceCase{"TerminatingIsUnexpected", {Instance("TERMINATING")}, {UsersOK()},
                     std::string("found non-GenericOpenApiError: instance with id ") + kId +
                         " has unexpected status TERMINATING",
                     true, {}, 1, 0, 30s},
        InstanceCase{"PublicProgressingReadyAfter45Minutes", {Instance("PROGRESSING", {"PUBLIC"})}, {UsersOK()},
                     "", true, {StillProgressing("45m0s")}, 535, 1, 45min},
        InstanceCase{"QnaProgressingWithoutAddressesReadyAfter60Minutes",
                     {Instance("PROGRESSING", {"QNA", false, false})}, {UsersOK()}, "", true,
                     {StillProgressing("45m0s"), "Waiting for instance_address", "Waiting for router_address",
                      StillProgressing("50m0s"), "Waiting for instance_address", "Waiting for router_address",
                      StillProgressing("55m0s"), "Waiting for instance_address", "Waiting for router_address",
                      StillProgressing("60m0s")},
                     715, 1, 60min},
        InstanceCase{"UsersProbe503KeepsWaitingWithoutRefetch", {Instance("READY")},
                     {Status<api::ListUserResponse>(503), UsersOK()}, "", true, {}, 1, 2, 35s},
        // A gateway's page passes as no answer of the service.
        InstanceCase{"UsersProbe503PageKeepsWaiting", {Instance("READY")},
                     {Status<api::ListUserResponse>(Page(503)), Status<api::ListUserResponse>(Page(500)), UsersOK()},
                     "", true, {OutageBegins(kGateway, "22:13:50", "30s", "1h30m0s"), OutageEnds("10s", "22:13:50")},
                     1, 3, 40s},
        InstanceCase{"UsersProbe404PageKeepsWaiting", {Instance("READY")},
                     {Status<api::ListUserResponse>(Page(404)), UsersOK()}, "", true, {"*"}, 1, 2, 35s},
        InstanceCase{"UsersProbe403EndsWithTheSavedRecord", {Instance("READY")}, {Status<api::ListUserResponse>(403)},
                     "users request after instance creation returned 403 status code", true, {}, 1, 1, 30s},
        InstanceCase{"FifthGatewayErrorEnds", {Status<api::GetInstanceResponse>(502)}, {UsersOK()},
                     "temporary error was found and the retry limit was reached", false, {}, 5, 0, 50s},
        // A gateway's pages are no answer of the service: however many, the
        // wait rides them out; the service's own 503 and 429 count with its 502.
        InstanceCase{"GatewayPagesThenReady",
                     {Status<api::GetInstanceResponse>(Page(503)), Status<api::GetInstanceResponse>(Page(502)),
                      Status<api::GetInstanceResponse>(Page(502)), Status<api::GetInstanceResponse>(Page(504)),
                      Status<api::GetInstanceResponse>(Page(502)), Status<api::GetInstanceResponse>(Page(502)),
                      Instance("READY")},
                     {UsersOK()}, "", true,
                     {OutageBegins(kGateway, "22:13:50", "30s", "1h30m0s"), OutageEnds("30s", "22:13:50")}, 7, 1,
                     60s},
        InstanceCase{"GatewayPagesRideOutToTheTimeout", {Status<api::GetInstanceResponse>(Page(503))}, {UsersOK()},
                     "WaitWithContext() has timed out: its polls had no answer of the service for the last 1h29m30s, "
                     "so the service may have finished meanwhile; the last was answered so: 503: GET answered with a "
                     "web page, status code 503, Body: <html></html>\nA gateway or proxy on the way answered, not "
                     "the service: the service or the way to it is failing.\n",
                     false, {"*"}, 1074, 0, 89min + 55s},
        InstanceCase{"The503And429OfTheServiceCount",
                     {Status<api::GetInstanceResponse>(503), Status<api::GetInstanceResponse>(429),
                      Status<api::GetInstanceResponse>(503), Instance("READY")},
                     {UsersOK()}, "", true, {}, 4, 1, 45s},
        InstanceCase{"The503OfTheServiceEndsItFifth", {Status<api::GetInstanceResponse>(503)}, {UsersOK()},
                     "temporary error was found and the retry limit was reached: status 503, status code 503, Body: "
                     "{}\n",
                     false, {}, 5, 0, 50s},
        // A new instance may not be visible at once: its 404 passes for 5 minutes.
        InstanceCase{"NotFoundThenReady",
                     {Status<api::GetInstanceResponse>(404), Status<api::GetInstanceResponse>(404), Instance("READY")},
                     {UsersOK()}, "", true, {}, 3, 1, 40s},
        InstanceCase{"NotFoundPast5MinutesEnds", {Status<api::GetInstanceResponse>(404)}, {UsersOK()},
                     "status code 404", false, {}, 55, 0, 5min},
        // A poll without an answer passes, with a warning of how long polls have had none.
        // The poll at 45 s reads the instance but gets no answer to its users probe.
        InstanceCase{"UnansweredPollsThenReady",
                     {Status<api::GetInstanceResponse>(kUnanswered), Status<api::GetInstanceResponse>(kUnanswered),
                      Status<api::GetInstanceResponse>(kUnanswered), Instance("READY")},
                     {Status<api::ListUserResponse>(kUnanswered), UsersOK()}, "", true,
                     {OutageBegins(kNoAnswer, "22:13:50", "30s", "1h30m0s"), OutageEnds("20s", "22:13:50")}, 4, 2,
                     50s},
        InstanceCase{"UsersProbe5xxPassesAndIsNamedAtTheTimeout", {Instance("READY")},
                     {Status<api::ListUserResponse>(500)},
                     "WaitWithContext() has timed out; its last poll was answered so: status 500, status code 500, "
                     "Body: {}\n",
                     true, {}, 1, 1074, 89min + 55s},
        InstanceCase{"UnansweredPollsRideOutToTheTimeout", {Status<api::GetInstanceResponse>(kUnanswered)},
                     {UsersOK()},
                     "WaitWithContext() has timed out: its polls had no answer for the last 1h29m30s, so the service "
                     "may have finished meanwhile: Get \"https://api/x\": Connection refused",
                     false, {"*"}, 1074, 0, 89min + 55s}),
    [](const auto& info) { return info.param.name; });

TEST(PartialUpdateInstanceWait, FailureEndsWithTheRecordTerminatingKeepsWaiting) {
  auto clock = std::make_shared<base::FakeClock>();
  // TERMINATING is an unexpected status to the create wait but an interim one here, so the wait
  // must reach the third reply, where FAILURE ends it at once.
  Script<api::GetInstanceResponse> instances({Instance("TERMINATING"), Instance("PROGRESSING"), Instance("FAILURE")},
                                             clock);
  Script<api::ListUserResponse> users({UsersOK()}, clock);
  FakeClient client{&instances, &users, nullptr, nullptr, {}};
  base::Context ctx = base::Context::Background();

  auto result = PartialUpdateInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock).WaitWithContext(ctx);

  // The prefix is put on by the wait, because the check's own error is not a reply of the service.
  EXPECT_EQ(result.err.Message(),
            std::string("found non-GenericOpenApiError: update got status FAILURE for instance with id ") + kId);
  // On failure the record is still handed back, so a caller has to test the error first and not
  // conclude success from a record.
  ASSERT_NE(result.record, nullptr);
  EXPECT_EQ(instances.calls.size(), 3u);
  EXPECT_TRUE(users.calls.empty());
}

TEST(PartialUpdateInstanceWait, ReadyAfterTheFirstSleep) {
  auto clock = std::make_shared<base::FakeClock>();
  const auto start = clock->Now();
  Script<api::GetInstanceResponse> instances({Instance("PROGRESSING"), Instance("READY")}, clock);
  // There is no users script because the update wait judges the instance's status alone and makes
  // no users probe.
  FakeClient client{&instances, nullptr, nullptr, nullptr, {}};
  base::Context ctx = base::Context::Background();

  auto result = PartialUpdateInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock).WaitWithContext(ctx);

  EXPECT_FALSE(result.err);
  // The sleep of 30s comes before the first poll, even if the instance could be ready sooner; the
  // second poll follows 5s later.
  EXPECT_EQ(instances.calls.front() - start, 30s);
  EXPECT_EQ(instances.calls.back() - start, 35s);
}

struct ChildCase {
  std::string name;
  bool user;  // else database
  // Wider than the 32 bits the API takes, so that rows can hold 2147483648, the first id the check
  // must turn down.
  int64_t id;
  std::vector<int64_t> statuses;  // replies by status; 200 serves a record
  std::string wantErr;
  bool wantRecord;
  // Compared as a beginning of what was logged, so a row that runs to the time-out need not list
  // every repeat.
  std::vector<std::string> wantWarnings;
  std::vector<int32_t> wantRequested;
};

class ChildWait : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ChildWait, EndsAsItShould) {
  const ChildCase& c = GetParam();
  auto clock = std::make_shared<base::FakeClock>();
  std::vector<Reply<api::GetDatabaseResponse>> dbReplies;
  std::vector<Reply<api::GetUserResponse>> userReplies;
  // Both lists are filled from the same statuses, though the row uses one of them. An empty record
  // will do for 200, since the child check passes on whatever record came without looking inside.
  for (int64_t s : c.statuses) {
    dbReplies.push_back(s == 200 ? Reply<api::GetDatabaseResponse>{std::make_shared<api::GetDatabaseResponse>(), {}}
                                 : Status<api::GetDatabaseResponse>(s));
    userReplies.push_back(s == 200 ? Reply<api::GetUserResponse>{std::make_shared<api::GetUserResponse>(), {}}
                                   : Status<api::GetUserResponse>(s));
  }
  Script<api::GetDatabaseResponse> databases(dbReplies, clock);
  Script<api::GetUserResponse> users(userReplies, clock);
  FakeClient client{nullptr, nullptr, &databases, &users, {}};
  core::testing::LogCapture logs;
  base::Context ctx = base::Context::Background();

  base::Error err;
  bool gotRecord = false;
  if (c.user) {
    auto r = GetUserByIdWaitHandler(ctx, client, "p", "eu01", kId, c.id, clock).WaitWithContext(ctx);
    err = r.err;
    gotRecord = r.record != nullptr;
  } else {
    auto r = GetDatabaseByIdWaitHandler(ctx, client, "p", "eu01", kId, c.id, clock).WaitWithContext(ctx);
    err = r.err;
    gotRecord = r.record != nullptr;
  }

  if (c.wantErr.empty()) {
    EXPECT_FALSE(err) << err.Message();
  } else {
    EXPECT_THAT(err.Message(), HasSubstr(c.wantErr));
  }
  // The conversion text belongs to failures that are no reply at all. This keeps it from slipping
  // into other errors, where a row's substring check would not notice it.
  if (c.wantErr.find("could not convert") == std::string::npos) {
    EXPECT_THAT(err.Message(), Not(HasSubstr("could not convert")));
  }
  EXPECT_EQ(gotRecord, c.wantRecord);
  std::vector<std::string> warnings = WarnMessages(logs);
  // Cut to the length the row gives: a 404 repeated to the time-out logs far more than the two
  // lines listed. Too few warnings still fail, as nothing is padded. An empty list compares
  // nothing.
  warnings.resize(std::min(warnings.size(), c.wantWarnings.size()));
  EXPECT_EQ(warnings, c.wantWarnings);
  std::vector<int32_t> requested = client.requestedIds;
  // The same cut as for the warnings, so {7, 7, 7} stands for the first three requests of a longer
  // wait.
  requested.resize(std::min(requested.size(), c.wantRequested.size()));
  EXPECT_EQ(requested, c.wantRequested);
}

// The first poll comes after 15s for a database and 10s for a user, then every 5s, within 15
// minutes. Three gateway pages to a database read fall at 15s, 20s and 25s, and the record at 30s
// ends an outage of 15s. A user's 502 logs nothing while a database's does, so in the row with 502
// then 404 the first warning must already be the 404's. The ids 2147483647 and 2147483648 lie on
// either side of the 32-bit limit.
INSTANTIATE_TEST_SUITE_P(
    Replies, ChildWait,
    ::testing::Values(
        ChildCase{"DatabaseIdAboveInt32", false, 2147483648LL, {200}, "databaseID too large for int32", false, {}, {}},
        ChildCase{"UserIdAboveInt32", true, 2147483648LL, {200}, "userID too large for int32", false, {}, {}},
        ChildCase{"DatabaseLargestIdIsRequested", false, 2147483647LL, {200}, "", true, {}, {2147483647}},
        ChildCase{"DatabaseNotFoundWarnsUntilTimeout", false, 7, {404}, "WaitWithContext() has timed out", false,
                  {"api responded with 404 status", "api responded with 404 status"}, {7, 7}},
        ChildCase{"DatabaseGatewayThenFound", false, 7, {502, 503, 504, 200}, "", true,
                  Repeat("api responded with 50[2,3,4] status", 3), {7, 7, 7, 7}},
        ChildCase{"UserGatewayKeepsWaitingSilently", true, 7, {502, 404, 200}, "", true, {"api responded with status"},
                  {7, 7, 7}},
        ChildCase{"UserForbiddenEnds", true, 7, {403}, "status code 403", false, {}, {7}},
        ChildCase{"DatabaseUnansweredThenFound", false, 7, {kUnanswered, kUnanswered, 200}, "", true, {}, {7, 7, 7}},
        ChildCase{"UserUnansweredThenFound", true, 7, {kUnanswered, 200}, "", true, {}, {7, 7}},
        // Neither gone nor not there yet: the wait ends at once, though the next read would find it.
        ChildCase{"DatabaseTokenEndpoint404Ends", false, 7, {kTokenEndpoint404, 200},
                  "found non-GenericOpenApiError: could not convert error to oapierror.GenericOpenAPIError: Get "
                  "\"https://api/x\": get new access token: status 404",
                  false, {}, {7}},
        ChildCase{"UserTokenEndpoint404Ends", true, 7, {kTokenEndpoint404, 200},
                  "found non-GenericOpenApiError: could not convert error to oapierror.GenericOpenAPIError: Get "
                  "\"https://api/x\": get new access token: status 404",
                  false, {}, {7}},
        // Not the service's answer: ended at once, by its own text.
        // Not the service's answer: the wait rides it out as no answer.
        ChildCase{"DatabaseForeign404KeepsWaiting", false, 7, {kForeign404, 200}, "", true, {}, {7, 7}},
        ChildCase{"UserForeign404KeepsWaiting", true, 7, {kForeign404, 200}, "", true, {}, {7, 7}},
        ChildCase{"DatabasePage404KeepsWaiting", false, 7, {Page(404), 200}, "", true, {}, {7, 7}},
        ChildCase{"UserPage200KeepsWaiting", true, 7, {Page(200), 200}, "", true, {}, {7, 7}},
        ChildCase{"DatabasePage500KeepsWaiting", false, 7, {Page(500), 200}, "", true, {}, {7, 7}},
        // A page's line is the wait's outage line: none of the check's own.
        ChildCase{"DatabaseGatewayPagesThenFound", false, 7, {Page(502), Page(503), Page(504), 200}, "", true,
                  {OutageBegins(kGateway, "22:13:35", "15s", "15m0s"), OutageEnds("15s", "22:13:35")},
                  {7, 7, 7, 7}},
        ChildCase{"UserGatewayPagesThenFound", true, 7, {Page(502), Page(504), 200}, "", true,
                  {OutageBegins(kGateway, "22:13:30", "10s", "15m0s"), OutageEnds("10s", "22:13:30")}, {7, 7, 7}},
        // At its time-out, the wait names what answered its last poll.
        ChildCase{"DatabaseGatewayPagesToTheTimeout", false, 7, {Page(502)},
                  "WaitWithContext() has timed out: its polls had no answer of the service for the last 14m45s, so "
                  "the service may have finished meanwhile; the last was answered so: 502: GET answered with a web "
                  "page, status code 502, Body: <html></html>\nA gateway or proxy on the way answered, not the "
                  "service: the service or the way to it is failing.\n",
                  false, {OutageBegins(kGateway, "22:13:35", "15s", "15m0s")}, {7, 7, 7}}),
    [](const auto& info) { return info.param.name; });

// After an accepted delete the instance is read until the service answers:
// its 404 or the instance itself ends the wait well, any other answer of
// the service ends it with that answer.
TEST(ReadAfterDeleteWait, RidesOutUntilTheServiceAnswers) {
  struct Case {
    const char* name;
    std::vector<Reply<api::GetInstanceResponse>> replies;
    // The complete message; empty means that the wait ended well.
    std::string wantErr;
    size_t wantCalls;
  };
  using R = api::GetInstanceResponse;
  // Replies placed after the one that should end the wait are bait: in the row of the service's
  // 500, a second call would meet the 404 and end well. This wait has no sleep before its first
  // read, so an outage over its 30 minutes takes 1800 / 5 = 360 reads, the first at once and the
  // last 5s before the end.
  const Case cases[] = {
      {"gone", {Status<R>(404)}, "", 1},
      {"still there", {Instance("TERMINATING")}, "", 1},
      {"no answer, then gone", {Status<R>(kUnanswered), Status<R>(kUnanswered), Status<R>(kUnanswered), Status<R>(404)},
       "", 4},
      {"a gateway's page, then gone", {Status<R>(Page(502)), Status<R>(Page(503)), Status<R>(404)}, "", 3},
      {"the service's 500 ends it", {Status<R>(500), Status<R>(404)}, "status 500, status code 500, Body: {}\n", 1},
      {"the service's try again later passes", {Status<R>(502), Status<R>(503), Status<R>(429), Status<R>(404)}, "",
       4},
      {"the fifth ends it",
       {Status<R>(502), Status<R>(503), Status<R>(429), Status<R>(504), Status<R>(503), Status<R>(404)},
       "temporary error was found and the retry limit was reached: status 503, status code 503, Body: {}\n", 5},
      {"a token endpoint's refusal ends it", {Status<R>(kTokenEndpoint404)},
       "found non-GenericOpenApiError: Get \"https://api/x\": get new access token: status 404", 1},
      {"an outage to the time-out",
       {Status<R>(kUnanswered)},
       "WaitWithContext() has timed out: its polls had no answer for the last 30m0s, so the service may have finished "
       "meanwhile: Get \"https://api/x\": Connection refused",
       360},
  };
  for (const Case& c : cases) {
    auto clock = std::make_shared<base::FakeClock>();
    Script<R> instances(c.replies, clock);
    FakeClient client{&instances, nullptr, nullptr, nullptr, {}};
    base::Context ctx = base::Context::Background();
    auto result = ReadAfterDeleteWaitHandler(ctx, client, "p", "eu01", kId, clock).WaitWithContext(ctx);
    // Compared in full, so a change to the wait's wording shows up here as well.
    EXPECT_EQ(result.err.Message(), c.wantErr) << c.name;
    EXPECT_EQ(instances.calls.size(), c.wantCalls) << c.name;
  }
}

// Every wait, one row each: a gateway's 502, 503 and 504 pages pass; so
// does the service's own "try again later" (429, 502 to 504), the fifth
// ending the wait, where the child reads pass its 502 to 504 uncounted; a
// poll that outlasts the wait ends it at its deadline, plainly.
TEST(EveryWait, RidesOutPagesAndEndsAtItsDeadline) {
  enum class Kind { kCreate, kUpdate, kReadAfterDelete, kDatabase, kUser };
  struct Row {
    const char* name;
    Kind kind;
    // Both texts name the fifth reply, not the last one scripted: here that is the 502, and for
    // six times 504 the fifth 504. The child waits expect no error in either column.
    std::string wantFive;  // after five of the service's own: 503, 429, 503, 504, 502
    std::string wantSix504;
  };
  const std::string limit = "temporary error was found and the retry limit was reached: ";
  const Row rows[] = {
      {"create", Kind::kCreate, limit + "status 502, status code 502, Body: {}\n",
       limit + "status 504, status code 504, Body: {}\n"},
      {"update", Kind::kUpdate, limit + "status 502, status code 502, Body: {}\n",
       limit + "status 504, status code 504, Body: {}\n"},
      {"read after delete", Kind::kReadAfterDelete, limit + "status 502, status code 502, Body: {}\n",
       limit + "status 504, status code 504, Body: {}\n"},
      {"database", Kind::kDatabase, "", ""},
      {"user", Kind::kUser, "", ""},
  };
  // Runs the row's wait on replies by status (200: the awaited record).
  auto run = [](Kind kind, const std::vector<int64_t>& statuses, std::chrono::nanoseconds takes = {}) {
    // Each run has a clock and scripts of its own, so neither elapsed time nor counted failures
    // carry over from one run to the next.
    auto clock = std::make_shared<base::FakeClock>();
    auto reply = [&](auto record, int64_t status) {
      using T = typename decltype(record)::element_type;
      // The type of the reply follows from the record passed in, so one lambda serves instances,
      // databases and users. The record is dropped when the status is not 200.
      Reply<T> r = status == 200 ? Reply<T>{record, {}} : Status<T>(status);
      r.takes = takes;
      return r;
    };
    std::vector<Reply<api::GetInstanceResponse>> instances;
    std::vector<Reply<api::GetDatabaseResponse>> databases;
    std::vector<Reply<api::GetUserResponse>> users;
    for (int64_t status : statuses) {
      // A ready instance rather than an empty one, because the create and update waits look at its
      // id and status.
      auto ready = std::make_shared<api::GetInstanceResponse>(*Instance("READY").record);
      instances.push_back(reply(ready, status));
      databases.push_back(reply(std::make_shared<api::GetDatabaseResponse>(), status));
      users.push_back(reply(std::make_shared<api::GetUserResponse>(), status));
    }
    Script<api::GetInstanceResponse> instanceScript(instances, clock);
    // The users probe succeeds at once, so the outcome of the create wait depends on its instance
    // reads alone.
    Script<api::ListUserResponse> probe({UsersOK()}, clock);
    Script<api::GetDatabaseResponse> databaseScript(databases, clock);
    Script<api::GetUserResponse> userScript(users, clock);
    FakeClient client{&instanceScript, &probe, &databaseScript, &userScript, {}};
    base::Context ctx = base::Context::Background();
    // Only the error is returned: the handlers give different record types, which one lambda could
    // not return.
    switch (kind) {
      case Kind::kCreate:
        return CreateInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock).WaitWithContext(ctx).err;
      case Kind::kUpdate:
        return PartialUpdateInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock).WaitWithContext(ctx).err;
      case Kind::kReadAfterDelete:
        return ReadAfterDeleteWaitHandler(ctx, client, "p", "eu01", kId, clock).WaitWithContext(ctx).err;
      case Kind::kDatabase:
        return GetDatabaseByIdWaitHandler(ctx, client, "p", "eu01", kId, 7, clock).WaitWithContext(ctx).err;
      case Kind::kUser:
        return GetUserByIdWaitHandler(ctx, client, "p", "eu01", kId, 7, clock).WaitWithContext(ctx).err;
    }
    // The cases above cover the whole enum, so this is not reached; it gives the lambda a result
    // on every path.
    return base::New("no such wait");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Six pages, one more than the five failures that end a wait. If pages were counted, the
    // create, update and delete waits would fail here.
    EXPECT_EQ(run(row.kind, {Page(502), Page(503), Page(504), Page(502), Page(502), Page(504), 200}).Message(), "");
    // Four counted answers stay just below the limit, so the fifth poll still gets the record.
    EXPECT_EQ(run(row.kind, {429, 503, 502, 504, 200}).Message(), "");
    // For the child waits just the 429 counts, which makes one of five, and they go on to the
    // record. The others count all five and end on the 502.
    EXPECT_EQ(run(row.kind, {503, 429, 503, 504, 502, 200}).Message(), row.wantFive);
    EXPECT_EQ(run(row.kind, {504, 504, 504, 504, 504, 504, 200}).Message(), row.wantSix504);
    // Two hours exceed the longest time-out, the create wait's 90 minutes, so the first request
    // already runs past the deadline in each wait. The message then stays bare, without the outage
    // text that a series of unanswered polls would add.
    base::Error late = run(row.kind, {kUnanswered}, 2h);
    EXPECT_EQ(late.Message(), "WaitWithContext() has timed out");
    // The type is checked besides the text, so that callers can recognise a time-out without
    // comparing messages.
    EXPECT_NE(base::IsA<sdk::core::wait::TimedOutError>(late), nullptr);
  }
}

TEST(ChildWait, NotFoundCarriesTheStatusField) {
  auto clock = std::make_shared<base::FakeClock>();
  // The record in second place ends the wait after one 404, which is enough to produce the line
  // under test.
  Script<api::GetDatabaseResponse> databases({Status<api::GetDatabaseResponse>(404),
                                              {std::make_shared<api::GetDatabaseResponse>(), {}}},
                                             clock);
  FakeClient client{nullptr, nullptr, &databases, nullptr, {}};
  core::testing::LogCapture logs;
  base::Context ctx = base::Context::Background();

  auto r = GetDatabaseByIdWaitHandler(ctx, client, "p", "eu01", kId, 7, clock).WaitWithContext(ctx);

  ASSERT_FALSE(r.err);
  auto lines = logs.Lines();
  // Fatal when nothing was logged, because the next checks index the first line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["@message"], "api responded with 404 status");
  // The status is a field of its own in the log line, and a number rather than text, as the
  // message alone has a fixed wording.
  EXPECT_EQ(lines[0]["status"], 404);
}

}  // namespace
}  // namespace quorvex::internal::wait::postgrestarnalpha
