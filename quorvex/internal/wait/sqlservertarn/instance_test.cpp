/*
 * Drives the create, update and delete waits of an instance, in both API generations, with
 * scripted replies and a fake clock, so that hours of waiting cost no real time. A list of Poll
 * records and two lists of codes go into FakeClient, RunWait builds the chosen handler on it and
 * runs it to its end, and the resulting Outcome is compared with the expectations of a Case or of
 * a single test. Client and handler share one clock, so a slow read and a sleep both use up the
 * same time-out. The scripts and the clock have to be in place before the handler runs, because
 * the first executed read uses both.
 */
#include "quorvex/internal/wait/sqlservertarn/instance.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/internal/core/test_support.h"
#include "quorvex/internal/wait/sqlservertarnalpha/wait.h"
#include "quorvex/internal/wait/sqlservertarnbeta/wait.h"
#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/runtime/http.h"

namespace quorvex::internal::wait::sqlservertarn {
namespace {

using namespace std::chrono_literals;
using sdk::core::oapierror::NewGenericOpenAPIError;

// The id each handler is asked to wait for, and the one a Poll reports unless told otherwise. A
// reply with a different id gives no verdict, even when its status is READY.
constexpr char kId[] = "5b1d8c3e-0f2a-4e6b-9c7d-1a2b3c4d5e6f";

// One reply of the instance read: a record with a status, or a failure.
struct Poll {
  // Written in mixed case in the scripts ("progressing", "Ready", "failure"), which pins that the
  // waits compare statuses without regard to case.
  std::string status;
  int code = 0;            // a service error with this status
  bool transport = false;  // an error that is no service error
  std::string id = kId;
  // Left empty, the record's AccessScope stays unset and a READY create goes straight to its
  // listings. With "QNA" the two address flags below decide whether READY is enough.
  std::optional<std::string> scope{};
  bool instanceAddress = true;
  bool routerAddress = true;
  std::chrono::nanoseconds takes{};  // how long the read runs on the fake clock
};
// The helpers below fill Poll by position, so a new field belongs at the end of the struct or each
// of them has to change. Here code stays 0 and transport false, which is what makes the reply a
// record instead of a failure.
Poll S(std::string status) { return {std::move(status)}; }
Poll Code(int code) { return {"", code}; }
// The status is READY whatever the flags, so only the missing addresses can hold the wait back.
// The instance address is asked for first: (false, false) logs the wait for instance_address,
// (true, false) the one for router_address.
Poll Qna(bool instanceAddress, bool routerAddress) {
  return {"READY", 0, false, kId, "QNA", instanceAddress, routerAddress};
}
Poll Transport() { return {"", 0, true}; }
Poll Other(std::string status) { return {std::move(status), 0, false, "another-instance"}; }
// Codes of failures that are no answer of the service about the instance.
constexpr int kTokenEndpoint404 = -404;
// These markers are negative so that they cannot collide with a real HTTP status, and they stay
// above Page(100), which is -1100, so that Failure does not take them for a page.
constexpr int kBare404 = -406;  // a 404 without the service's error record
constexpr int kNoAnswer = -2;   // a poll whose connection was refused
Poll Unanswered() { return Code(kNoAnswer); }
// A web page of a status (a gateway's of 500 or more, a portal's below),
// marked as the operation marks it.
constexpr int Page(int status) { return -1000 - status; }
// A read that gets no answer before the wait's time-out has passed.
Poll Outlasting() {
  // The reply has to be a failure without an answer: the point is that the wait reports its plain
  // time-out, not this failure's text.
  Poll p = Unanswered();
  // Longer than the create's 90 minutes and the delete's 30, so the very first read already
  // crosses the deadline.
  p.takes = 2h;
  return p;
}
constexpr int kWebPage404 = Page(404);

// The text of the outer ExchangeError followed by that of the wrapped 404, as Failure builds them.
// The trailing newline belongs to the service error's own text.
const std::string kTokenText =
    "Get \"https://api/instances\": get new access token: status 404, status code 404, Body: {}\n";
const std::string kWebPageText = "page 404, status code 404, Body: <html></html>\n";
const std::string kRefusedText = "Get \"https://api/instances\": Failed to connect to api port 443: Connection refused";

// Turns a scripted code into the error the client would return. The named markers are tested
// first, then the page range, then the transport flag, and what remains is a plain status answered
// by the service. The order matters because Listing sets the flag for each negative code, markers
// and pages included.
base::Error Failure(int code, bool transport) {
  // The wrapped error is itself a 404 of kService, so code that merely searched the chain for a
  // 404 would take a delete for finished. The delete case with this marker expects an error after
  // one read instead.
  if (code == kTokenEndpoint404) {
    // A token renewal refused by the token endpoint, met before the read went out.
    return base::MakeError<sdk::core::runtime::ExchangeError>(
        kTokenText,
        base::Wrap(NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kService, 404, "{}", "status 404"),
                   "get new access token: %w"),
        sdk::core::runtime::Delivery::kNotSent);
  }
  // Built by ExchangeFailed and marked kNotSent, which the waits ride out as a poll without an
  // answer. The bare error of the transport branch below lacks this form and ends a wait at once.
  if (code == kNoAnswer) {
    return sdk::core::runtime::ExchangeFailed("GET", "https://api/instances",
                                              base::New("Failed to connect to api port 443: Connection refused"),
                                              sdk::core::runtime::Delivery::kNotSent);
  }
  // Page(100) is -1100, and a higher status gives a lower code, so this one comparison covers each
  // page of status 100 or more.
  if (code <= Page(100)) {
    // Reverses Page: Page(502) is -1502, and -1000 + 1502 gives 502 again. A 502 is then credited
    // to a gateway, a 404 to something that is not the service.
    const int status = -1000 - code;
    return NewGenericOpenAPIError(
        status >= 500 ? sdk::core::oapierror::Answerer::kGateway : sdk::core::oapierror::Answerer::kNotTheService,
        status, "<html></html>", "page " + std::to_string(status));
  }
  // Status 404 alone must not count as the instance being gone. A delete that meets this reply
  // reads again and ends only at the service's own 404, so its case wants two reads.
  if (code == kBare404) {
    return NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kNotTheService, 404, "", "bare 404");
  }
  // Reached by a read scripted with Transport(), whose code is 0, and by a listing scripted with
  // -1. The other negative codes in use have returned above.
  if (transport) {
    return base::New("connection refused");
  }
  // The service's refusal carries its error record.
  return NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kService, code, "{}", "status " + std::to_string(code),
                                sdk::services::sqlservertarn::v3alpha1api::Error{});
}

// Stands in for the client's request object. Nothing happens until Execute runs the closure, so a
// request that is built but not executed neither uses up a scripted reply nor moves a counter.
template <typename R>
struct Request {
  std::function<R()> run;
  R Execute() const { return run(); }
};

// A client that serves scripted replies; the last one of each list stays.
template <typename A>
class FakeClient {
 public:
  // Takes the result type from the generation's own Api, so the same fake serves alpha and beta
  // with the exact types their handlers expect.
  template <typename Builder>
  using ResultOf = typename A::template ExecuteResult<Builder>;
  using Record = typename A::GetInstanceResponse;

  // Must hold at least one reply before the first read: with an empty list, size() - 1 wraps round
  // and the index falls outside the vector. The two listing scripts start with one entry for the
  // same reason.
  std::vector<Poll> instance;
  std::vector<int> roles{0};  // 0: listed
  std::vector<int> users{0};
  // Count executed calls, also those past the end of a script, and serve as the position in it.
  int gets = 0, roleCalls = 0, userCalls = 0;
  // Has to be the clock the handler waits on. It is dereferenced in each read, so it must be set
  // even where no reply takes time.
  std::shared_ptr<base::FakeClock> clock;

  // Ignores its arguments and answers from the script. The closure keeps a pointer to this client,
  // which must therefore outlive the request.
  Request<ResultOf<typename A::ApiGetInstanceRequestRequest>> GetInstanceRequest(const base::Context&,
                                                                                 const std::string&,
                                                                                 const std::string&,
                                                                                 const std::string&) {
    return {[this]() -> ResultOf<typename A::ApiGetInstanceRequestRequest> {
      // With {PENDING, READY} the calls take index 0, then 1, and the third call's index 2 is cut
      // back to 1, so READY repeats for as long as the wait goes on reading.
      const Poll& p = instance[std::min<size_t>(gets++, instance.size() - 1)];
      // Time passes before the reply is chosen, as in a real slow read: an Outlasting reply
      // reaches the handler only after its deadline.
      clock->Advance(p.takes);
      if (p.code != 0 || p.transport) {
        return Failure(p.code, p.transport);
      }
      auto r = std::make_shared<Record>();
      r->Id = p.id;
      // The cast goes through the field's own type, so one line fits whatever type each
      // generation's record declares for Status.
      r->Status = decltype(r->Status)(p.status);
      if (p.scope) {
        r->Network.AccessScope.emplace(*p.scope);
      }
      // A flag that is off leaves the address unset, which is the state a QNA create waits to see
      // change.
      if (p.instanceAddress) {
        r->Network.InstanceAddress = "10.1.0.5";
      }
      if (p.routerAddress) {
        r->Network.RouterAddress = "10.1.0.1";
      }
      return r;
    }};
  }
  // Shares Listing with the users call but has its own script and counter, so a case can fail one
  // listing while the other succeeds.
  Request<ResultOf<typename A::ApiListRolesRequestRequest>> ListRolesRequest(const base::Context&,
                                                                             const std::string&,
                                                                             const std::string&,
                                                                             const std::string&) {
    return {[this] { return Listing<ResultOf<typename A::ApiListRolesRequestRequest>>(roles, roleCalls); }};
  }
  Request<ResultOf<typename A::ApiListUsersRequestRequest>> ListUsersRequest(const base::Context&,
                                                                             const std::string&,
                                                                             const std::string&,
                                                                             const std::string&) {
    return {[this] { return Listing<ResultOf<typename A::ApiListUsersRequestRequest>>(users, userCalls); }};
  }
  // Not backed by a script: it fails with a fixed text and moves no counter. The same holds for
  // GetUserRequest below.
  Request<ResultOf<typename A::ApiGetDatabaseRequestRequest>> GetDatabaseRequest(
      const base::Context&, const std::string&, const std::string&, const std::string&, const std::string&) {
    return {[] { return ResultOf<typename A::ApiGetDatabaseRequestRequest>(base::New("not scripted")); }};
  }
  Request<ResultOf<typename A::ApiGetUserRequestRequest>> GetUserRequest(const base::Context&, const std::string&,
                                                                         const std::string&, const std::string&,
                                                                         int64_t) {
    return {[] { return ResultOf<typename A::ApiGetUserRequestRequest>(base::New("not scripted")); }};
  }

 private:
  // The caller names R, since the script alone cannot tell which listing is answered. The counter
  // comes by reference so that the position survives from one request to the next.
  template <typename R>
  R Listing(const std::vector<int>& script, int& calls) {
    int code = script[std::min<size_t>(calls++, script.size() - 1)];
    if (code != 0) {
      // A negative code also sets the transport flag, which is how -1 becomes an error that is no
      // service error.
      return Failure(code, code < 0);
    }
    // Works out the record type from what R holds and returns an empty one. A listing without
    // entries is enough for a create to go on, because the check asks whether the call works and
    // not what it returns.
    return std::make_shared<std::remove_cvref_t<decltype(*std::declval<R>().value())>>();
  }
};

// Holds the fake and both generated clients to the same concept at compile time, so a changed
// client signature stops the build here instead of leaving the tests running against an outdated
// shape.
static_assert(sqlservertarn::APIClientInterface<FakeClient<sqlservertarnalpha::Waits::Api>, sqlservertarnalpha::Waits::Api>);
static_assert(sqlservertarn::APIClientInterface<sdk::services::sqlservertarn::v3alpha1api::DefaultAPI, sqlservertarnalpha::Waits::Api>);
static_assert(sqlservertarn::APIClientInterface<sdk::services::sqlservertarn::v3beta1api::DefaultAPI, sqlservertarnbeta::Waits::Api>);

// What a finished wait leaves behind. The record is reduced to whether there was one, since the
// two generations return different types and the tests compare both with the same expectation.
struct Outcome {
  bool record = false;
  std::string err;
  int gets = 0, roleCalls = 0, userCalls = 0;
  std::chrono::nanoseconds slept{};
  std::vector<std::string> messages{};
};

enum class Handler { kCreate, kUpdate, kDelete };

// A fake clock during whose nth sleep (from 1; 0: none) the caller's context ends.
class CancelingClock : public base::FakeClock {
 public:
  // Sleeps are counted from 1, so the default 0 of RunWait matches none and the context stays open
  // for the whole wait.
  CancelingClock(int at, base::CancelFunc cancel) : at_(at), cancel_(std::move(cancel)) {}
  bool Sleep(const base::Context& ctx, duration d) const override {
    if (++sleeps_ == at_) {
      // Cancels before the sleep is handed on, so the fake clock meets a context that has already
      // ended. The interrupted sleep adds nothing to Slept(): a cancel at the second sleep leaves
      // 10 s, the first one alone.
      cancel_();
    }
    return FakeClock::Sleep(ctx, d);
  }

 private:
  int at_;
  base::CancelFunc cancel_;
  // Mutable because Sleep is const in the base class yet has to count its calls.
  mutable int sleeps_ = 0;
};

// Runs one wait from start to end with a fresh client, clock and context, so no reply position or
// slept time leaks from one run into the next. A supplies the API's types and W the handlers of
// the same generation; the two must be passed as a matching pair.
template <typename A, typename W>
Outcome RunWait(Handler which, const std::vector<Poll>& instance, const std::vector<int>& roles,
                const std::vector<int>& users, int cancelAtSleep = 0) {
  // Created ahead of the handler so that the lines logged during the wait are captured.
  core::testing::LogCapture logs;
  FakeClient<A> client;
  client.instance = instance;
  client.roles = roles;
  client.users = users;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto clock = std::make_shared<CancelingClock>(cancelAtSleep, cancel);
  // The same object goes to the handler below. With two separate clocks, the time a scripted read
  // takes would not count against the time-out.
  client.clock = clock;
  auto handler = which == Handler::kCreate   ? W::CreateInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock)
                 : which == Handler::kUpdate ? W::UpdateInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock)
                                             : W::DeleteInstanceWaitHandler(ctx, client, "p", "eu01", kId, clock);
  // The third value is not carried into the Outcome; a spell without answers shows in the error
  // text instead.
  auto [record, err, unanswered] = handler.WaitWithContext(ctx);
  Outcome out{record != nullptr, err ? err.Message() : "", client.gets, client.roleCalls, client.userCalls,
              clock->Slept()};
  // Keeps the order of logging, on which Check relies.
  for (const auto& line : logs.Lines()) {
    out.messages.push_back(line["@message"]);
  }
  return out;
}

// One scenario, run against both generations with the same replies. Only the error text may differ
// between them, so it alone is given per generation; the other expectations hold for both.
struct Case {
  const char* name;
  Handler handler;
  std::vector<Poll> instance;
  std::vector<int> roles{0};
  std::vector<int> users{0};
  PerGeneration<std::string> wantErr;  // empty: the wait succeeds
  bool wantRecord = false;
  int wantGets = 0;  // 0: not checked
  std::vector<std::string> wantMessages{};  // each logged, in this order
  std::vector<std::string> wantNever{};     // none logged
};

// Stands in front of errors that are not the service's, and also of verdicts the wait reaches
// itself, such as a create that ends in FAILURE.
const std::string kNonService = "found non-GenericOpenApiError: ";
// The whole text when the last polls had answers or when a single read outlasts the wait. After a
// spell of unanswered polls the text goes on, as the timing test shows.
const std::string kTimedOut = "WaitWithContext() has timed out";

// The table is filled by position, in the field order of Case. Where an expected count is given,
// it tells a wait that ended at once from one that read again: a create meeting the service's 404
// goes on, an update meeting it stops after one read.
std::vector<Case> Cases() {
  // These texts match what Failure yields for a plain code: its "status N", then the status code,
  // the body "{}" and a newline. They have to change together with Failure.
  const std::string s404 = "status 404, status code 404, Body: {}\n";
  const std::string s403 = "status 403, status code 403, Body: {}\n";
  const std::string s500 = "status 500, status code 500, Body: {}\n";
  const std::string s502 = "status 502, status code 502, Body: {}\n";
  const std::string s503 = "status 503, status code 503, Body: {}\n";
  // In the case of five 502 the roles script is 502, 500, 502, 502, 502, 502, 0. The 500 must not
  // reset the tally: if it did, only four 502 would follow and the closing 0 would let the create
  // succeed. Gateway pages are not tallied at all, so six of them and a 0 give seven reads, one
  // for each fresh start.
  return {
      {"create through the statuses, then roles and users", Handler::kCreate,
       {S("PENDING"), S("progressing"), S("READY")}, {0}, {0}, {"", ""}, true, 3,
       {"request is being handled", "request is being handled", "trying to get roles", "trying to get users"}},
      {"create of a QNA instance waits for both addresses", Handler::kCreate,
       {Qna(false, false), Qna(true, false), Qna(true, true)}, {0}, {0}, {"", ""}, true, 3,
       {"Waiting for instance_address", "Waiting for router_address", "trying to get roles"}},
      {"a roles listing answering 500 starts over with the read", Handler::kCreate, {S("READY")}, {500, 0}, {0},
       {"", ""}, true, 2, {"trying to get roles", "wait for get-roles to work hack", "trying to get roles"}},
      {"a users listing answering 500 starts over with the read", Handler::kCreate, {S("READY")}, {0}, {500, 0},
       {"", ""}, true, 2, {"wait for get-users to work hack", "trying to get users"}},
      {"a users listing answering 403 ends the create", Handler::kCreate, {S("READY")}, {0}, {403},
       {s403, s403}, false, 1, {"got error from api"}},
      {"five 502 of the roles listing end the create", Handler::kCreate, {S("READY")}, {502, 500, 502, 502, 502, 502, 0},
       {0}, {"temporary error was found and the retry limit was reached: " + s502,
             "temporary error was found and the retry limit was reached: " + s502}},
      {"a listing failing without a service error", Handler::kCreate, {S("READY")}, {-1}, {0},
       {kNonService + "could not convert error to oapierror.GenericOpenAPIError: connection refused",
        kNonService + "could not convert error to oapierror.GenericOpenAPIError: connection refused"}},
      {"a new instance not visible yet", Handler::kCreate, {Code(404), S("READY")}, {0}, {0},
       {"", ""}, true},
      // Only a create waits for its object to become visible.
      {"an update read answering 404 ends it at once", Handler::kUpdate, {Code(404), S("READY")}, {0}, {0},
       {s404, s404}, false, 1},
      // The service's own "try again later" passes in both, counted.
      {"a create read answering the service's 503 and 429", Handler::kCreate, {Code(503), Code(429), S("READY")},
       {0}, {0}, {"", ""}, true, 3},
      {"a create read answering the service's 503 until the fifth", Handler::kCreate, {Code(503)}, {0}, {0},
       {"temporary error was found and the retry limit was reached: " + s503,
        "temporary error was found and the retry limit was reached: " + s503}},
      {"a create read answering 502 until the fifth", Handler::kCreate, {Code(502)}, {0}, {0},
       {"temporary error was found and the retry limit was reached: " + s502,
        "temporary error was found and the retry limit was reached: " + s502}},
      {"a create read answering the service's 500", Handler::kCreate, {Code(500)}, {0}, {0},
       {s500, kNonService + "api error: " + s500}},
      {"a users listing answering the service's 503 and 429", Handler::kCreate, {S("READY")}, {0}, {503, 429, 0},
       {"", ""}, true, 3},
      {"a create read failing without a service error", Handler::kCreate, {Transport()}, {0}, {0},
       {kNonService + "connection refused",
        kNonService + "could not convert error to oapierror.GenericOpenAPIError: connection refused"}},
      {"a create ending in FAILURE", Handler::kCreate, {S("PENDING"), S("failure")}, {0}, {0},
       {kNonService + "create failed for instance with id " + kId,
        kNonService + "create failed for instance " + kId + " with status FAILURE"}, true},
      {"a create ending in UNKNOWN", Handler::kCreate, {S("UNKNOWN")}, {0}, {0},
       {kNonService + "create failed for instance with id " + kId,
        kNonService + "create failed for instance " + kId + " with status UNKNOWN"}, true},
      {"a create meeting TERMINATING", Handler::kCreate, {S("TERMINATING")}, {0}, {0},
       {kNonService + "unknown status received", kNonService + "unknown status received"}, true, 1,
       {"Wait (create) received unknown status"}},
      {"a create reading another instance waits on", Handler::kCreate, {Other("READY"), S("READY")}, {0}, {0},
       {"", ""}, true, 2},
      {"an update until READY", Handler::kUpdate, {S("PROGRESSING"), S("pending"), S("Ready")}, {0}, {0},
       {"", ""}, true, 3, {"request is being handled", "request is being handled"}},
      {"an update ending in FAILURE", Handler::kUpdate, {S("FAILURE")}, {0}, {0},
       {kNonService + "update failed for instance with id " + kId,
        kNonService + "update failed for instance with id " + kId}, true},
      {"an update meeting TERMINATING runs out of time", Handler::kUpdate, {S("TERMINATING")}, {0}, {0},
       {kTimedOut, kTimedOut}, true, 0, {"Wait (update) received unknown status"}},
      {"an update read answering 500", Handler::kUpdate, {Code(500)}, {0}, {0}, {s500, s500}},
      {"an update reading another instance waits on", Handler::kUpdate, {Other("READY"), S("READY")}, {0}, {0},
       {"", ""}, true, 2},
      {"a delete until the first 404", Handler::kDelete, {S("TERMINATING"), Other("READY"), Code(404)}, {0}, {0},
       {"", ""}, false, 3},
      {"a delete read answering 500", Handler::kDelete, {Code(500)}, {0}, {0}, {s500, s500}},
      {"a delete read failing without a service error", Handler::kDelete, {Transport()}, {0}, {0},
       {kNonService + "could not convert error to oapierror.GenericOpenAPIError: connection refused",
        kNonService + "could not convert error to oapierror.GenericOpenAPIError: connection refused"}},
      // A 404 that is not the service's answer about the instance ends a wait at once, with its text.
      {"a create read meeting a token endpoint's 404", Handler::kCreate, {Code(kTokenEndpoint404), S("READY")},
       {0}, {0},
       {kNonService + kTokenText, kNonService + "could not convert error to oapierror.GenericOpenAPIError: " +
                                      kTokenText},
       false, 1},
      // A reply that is not the service's says nothing of the instance: the
      // wait rides it out as no answer, in every wait of both generations.
      {"a create read meeting a web page's 404", Handler::kCreate, {Code(kWebPage404), S("READY")}, {0}, {0},
       {"", ""}, true, 2},
      {"a delete read meeting a token endpoint's 404", Handler::kDelete, {Code(kTokenEndpoint404)}, {0}, {0},
       {kNonService + "could not convert error to oapierror.GenericOpenAPIError: " + kTokenText,
        kNonService + "could not convert error to oapierror.GenericOpenAPIError: " + kTokenText},
       false, 1},
      {"a delete read meeting a 404 without the service's record", Handler::kDelete, {Code(kBare404), Code(404)},
       {0}, {0}, {"", ""}, false, 2},
      {"a delete read meeting a web page's 404", Handler::kDelete, {Code(kWebPage404), Code(404)}, {0}, {0},
       {"", ""}, false, 2},
      // A page's line is the wait's outage line: none of the check's own.
      {"a roles listing answering a 500 page starts over", Handler::kCreate, {S("READY")}, {Page(500), 0}, {0},
       {"", ""}, true, 2, {"trying to get roles", "trying to get roles"},
       {"wait for get-roles to work hack", "got error from api"}},
      {"a users listing answering a 500 page starts over", Handler::kCreate, {S("READY")}, {0}, {Page(500), 0},
       {"", ""}, true, 2, {"trying to get users", "trying to get users"},
       {"wait for get-users to work hack", "got error from api"}},
      {"502 pages of the roles listing pass, however many", Handler::kCreate, {S("READY")},
       {Page(502), Page(502), Page(502), Page(502), Page(502), Page(502), 0}, {0}, {"", ""}, true, 7},
      {"a users listing answering a 404 page waits on", Handler::kCreate, {S("READY")}, {0}, {kWebPage404, 0},
       {"", ""}, true, 2, {"trying to get users", "trying to get users"}, {"got error from api"}},
      {"a create read answering 503, 502 and 504 pages", Handler::kCreate,
       {Code(Page(503)), Code(Page(502)), Code(Page(504)), S("READY")}, {0}, {0}, {"", ""}, true, 4},
      {"an update read answering gateway pages", Handler::kUpdate, {Code(Page(502)), Code(Page(503)), S("READY")},
       {0}, {0}, {"", ""}, true, 3},
      // A poll that outlasts the wait ends it at its deadline, plainly.
      {"a create read outlasting the wait", Handler::kCreate, {Outlasting()}, {0}, {0}, {kTimedOut, kTimedOut}, false,
       1},
      {"an update read outlasting the wait", Handler::kUpdate, {Outlasting()}, {0}, {0}, {kTimedOut, kTimedOut}, false,
       1},
      {"a delete read outlasting the wait", Handler::kDelete, {Outlasting()}, {0}, {0}, {kTimedOut, kTimedOut}, false,
       1},
      {"a delete read answering 503 and 504 pages waits on", Handler::kDelete, {Code(Page(503)), Code(Page(504)), Code(404)},
       {0}, {0}, {"", ""}, false, 3},
      {"a delete read answering the service's 503 and 429", Handler::kDelete, {Code(503), Code(429), Code(404)}, {0},
       {0}, {"", ""}, false, 3},
      {"a delete read answering a 504 page waits on", Handler::kDelete, {Code(Page(504)), Code(404)}, {0}, {0},
       {"", ""}, false, 2},
      // A poll without an answer passes: a blip must not end a wait whose
      // object is being made.
      {"a create read without an answer for a while", Handler::kCreate,
       {Unanswered(), Unanswered(), Unanswered(), Unanswered(), S("READY")}, {0}, {0}, {"", ""}, true, 5},
      {"a listing without an answer for a while", Handler::kCreate, {S("READY")}, {kNoAnswer, kNoAnswer, 0}, {0},
       {"", ""}, true, 3},
      {"an update read without an answer for a while", Handler::kUpdate, {Unanswered(), Unanswered(), S("READY")},
       {0}, {0}, {"", ""}, true, 3},
      {"a delete read without an answer for a while", Handler::kDelete, {Unanswered(), Code(404)}, {0}, {0},
       {"", ""}, false, 2},
      {"a listing meeting a token endpoint's 404", Handler::kCreate, {S("READY")}, {kTokenEndpoint404}, {0},
       {kNonService + "could not convert error to oapierror.GenericOpenAPIError: " + kTokenText,
        kNonService + "could not convert error to oapierror.GenericOpenAPIError: " + kTokenText}},
  };
}

// Compares one run with its case. The error text must match exactly, while the logged messages may
// have others before, between or after the wanted ones.
void Check(const Case& c, const Outcome& got, const std::string& wantErr) {
  EXPECT_EQ(got.err, wantErr);
  // The record is compared only for a wait that should succeed; with an expected error, the text
  // decides.
  if (wantErr.empty()) {
    EXPECT_EQ(got.record, c.wantRecord);
  }
  if (c.wantGets != 0) {
    EXPECT_EQ(got.gets, c.wantGets);
  }
  // Walks the log once and moves on by one wanted message at each match. For "roles", "hack",
  // "roles" the second "roles" counts only after "hack" was seen, so a repeated message proves a
  // repeated step. Reaching the end of the wanted list means that each was found in order.
  size_t at = 0;
  for (const std::string& m : got.messages) {
    if (at < c.wantMessages.size() && m == c.wantMessages[at]) {
      ++at;
    }
  }
  EXPECT_EQ(at, c.wantMessages.size()) << "logged messages out of order or missing";
  // Whole messages are compared, so a line that merely contains the unwanted text does not count.
  for (const std::string& never : c.wantNever) {
    EXPECT_EQ(std::count(got.messages.begin(), got.messages.end(), never), 0) << never;
  }
}

// Each case runs twice from the same scripts, which shows where the generations agree and where
// their wording differs. The traces name the case and the generation in a failure.
TEST(InstanceWaits, BothGenerations) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("alpha");
      Check(c, RunWait<sqlservertarnalpha::Waits::Api, sqlservertarnalpha::Waits>(c.handler, c.instance, c.roles, c.users),
            c.wantErr.alpha);
    }
    {
      SCOPED_TRACE("beta");
      Check(c, RunWait<sqlservertarnbeta::Waits::Api, sqlservertarnbeta::Waits>(c.handler, c.instance, c.roles, c.users),
            c.wantErr.beta);
    }
  }
}

TEST(InstanceWaits, TimingsOfTheCreate) {
  // The first sleep of 10 s, then a 10-s pause in each PENDING poll and before
  // each listing of the READY poll.
  Outcome got = RunWait<sqlservertarnalpha::Waits::Api, sqlservertarnalpha::Waits>(Handler::kCreate,
                                                                        {S("PENDING"), S("READY")}, {0}, {0});
  EXPECT_EQ(got.err, "");
  // The exact sum of 40 s leaves no room for a further sleep between the two polls.
  EXPECT_EQ(got.slept, 10s + 10s + 10s + 10s);
  Outcome update = RunWait<sqlservertarnbeta::Waits::Api, sqlservertarnbeta::Waits>(Handler::kUpdate, {S("READY")}, {0}, {0});
  // All the time an update takes when its first poll finds READY: the 15 s before that poll, with
  // no pause for listings as in a create.
  EXPECT_EQ(update.slept, 15s);
  Outcome forever = RunWait<sqlservertarnalpha::Waits::Api, sqlservertarnalpha::Waits>(Handler::kCreate, {S("PENDING")}, {0}, {0});
  EXPECT_EQ(forever.err, kTimedOut);
  // The single PENDING repeats until the time-out of 90 minutes. The upper bound keeps the wait
  // from overrunning it by a minute or more.
  EXPECT_GE(forever.slept, 90min);
  EXPECT_LT(forever.slept, 91min);
  // Polls without an answer pass until the wait's own time-out, which says
  // for how long they had none, counted from the first poll at 10 s.
  Outcome unreachable = RunWait<sqlservertarnalpha::Waits::Api, sqlservertarnalpha::Waits>(Handler::kCreate,
                                                                             {Unanswered()}, {0}, {0});
  // 90 minutes are 5400 s; less the 10 s before the first poll, that leaves 5390 s, or 1h29m50s.
  // The text of the last failure closes the message.
  EXPECT_EQ(unreachable.err, "WaitWithContext() has timed out: its polls had no answer for the last 1h29m50s, so the "
                             "service may have finished meanwhile: " + kRefusedText);
  EXPECT_EQ(unreachable.slept, 90min);
  // Gives 20 polls without an answer, one PENDING, four more without an answer, then READY. That
  // is far more than the five temporary errors that end a wait, so unanswered polls must not be
  // counted towards that limit.
  std::vector<Poll> blips(25, Unanswered());
  blips[20] = S("PENDING");
  blips.push_back(S("READY"));
  Outcome blipping = RunWait<sqlservertarnbeta::Waits::Api, sqlservertarnbeta::Waits>(Handler::kCreate, blips, {0}, {0});
  EXPECT_EQ(blipping.err, "");
  // A new instance of either generation is waited for through the service's
  // 404 for five minutes from the create, not until the time-out.
  for (const Outcome& vanished :
       {RunWait<sqlservertarnalpha::Waits::Api, sqlservertarnalpha::Waits>(Handler::kCreate, {Code(404)}, {0}, {0}),
        RunWait<sqlservertarnbeta::Waits::Api, sqlservertarnbeta::Waits>(Handler::kCreate, {Code(404)}, {0}, {0})}) {
    // The error is the service's 404 itself and not the time-out text, so the caller learns that
    // the instance did not appear.
    EXPECT_EQ(vanished.err, "status 404, status code 404, Body: {}\n");
    EXPECT_EQ(vanished.slept, 5min);
  }
  // READY is no end for a delete: without a 404 it reads on until its own time-out, which is 30
  // minutes and not the create's 90.
  Outcome deleting = RunWait<sqlservertarnbeta::Waits::Api, sqlservertarnbeta::Waits>(Handler::kDelete, {S("READY")}, {0}, {0});
  EXPECT_EQ(deleting.err, kTimedOut);
  EXPECT_GE(deleting.slept, 30min);
  EXPECT_LT(deleting.slept, 31min);
}

// The create check's own sleeps end with the caller's context too; the poll
// then ends without a verdict and the wait with the cancellation.
TEST(InstanceWaits, CancellationEndsTheCreateChecksSleeps) {
  // Says at which sleep the context ends and how far the wait may have come by then. The counters
  // show that no call follows the interrupted sleep.
  struct CancelCase {
    const char* name;
    std::vector<Poll> instance;
    std::vector<int> roles;
    int cancelAtSleep;  // the first is the pause before the first poll
    int wantGets, wantRoleCalls, wantUserCalls;
    std::chrono::nanoseconds wantSlept;
  };
  // For the users listing: sleep 1 comes before the poll, sleep 2 before the roles listing, and
  // sleep 3 is cut off. That leaves one read, one roles call, no users call and 10 s + 10 s slept.
  // With a roles listing answering 500, the third sleep is the pause after that failure.
  const CancelCase cases[] = {
      {"in a PENDING poll's sleep", {S("PENDING")}, {0}, 2, 1, 0, 0, 10s},
      {"before the roles listing", {S("READY")}, {0}, 2, 1, 0, 0, 10s},
      {"before the users listing", {S("READY")}, {0}, 3, 1, 1, 0, 20s},
      {"after a roles listing answering 500", {S("READY")}, {500}, 3, 1, 1, 0, 20s},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Outcome& got :
         {RunWait<sqlservertarnalpha::Waits::Api, sqlservertarnalpha::Waits>(Handler::kCreate, c.instance, c.roles,
                                                                             {0}, c.cancelAtSleep),
          RunWait<sqlservertarnbeta::Waits::Api, sqlservertarnbeta::Waits>(Handler::kCreate, c.instance, c.roles, {0},
                                                                           c.cancelAtSleep)}) {
      // The cancellation wins over what the poll was doing, even after a roles listing answered
      // 500: neither that failure nor a time-out may show in the text.
      EXPECT_EQ(got.err, "the wait was stopped (Ctrl-C or Terraform's stop)");
      EXPECT_EQ(got.gets, c.wantGets);
      EXPECT_EQ(got.roleCalls, c.wantRoleCalls);
      EXPECT_EQ(got.userCalls, c.wantUserCalls);
      // Counts completed sleeps only, so the pause during which the context ended is left out.
      EXPECT_EQ(got.slept, c.wantSlept);
    }
  }
}

}  // namespace
}  // namespace quorvex::internal::wait::sqlservertarn
