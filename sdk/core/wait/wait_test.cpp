/*
 * Runs the polling wait handler through scripted poll results and checks the error it ends with,
 * the record it returns and the times at which it polled. The local Wait helper plays one Step per
 * check on a fake clock, so minutes of waiting cost no real time, and repeats the last Step once
 * the script runs out. Small makers build the failures a poll can meet, told apart by who
 * answered: the service, something on the way, another server, or nobody. The tests that look at
 * log lines share one process-wide list and must clear it before each wait. The loopback test and
 * the test that cancels a pause in progress run on real time instead, since they exercise real
 * connections and threads.
 */
#include "sdk/core/wait/wait.h"

#include <gtest/gtest.h>

#include "sdk/core/operation/operation.h"
#include "sdk/core/runtime/http.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace sdk::core::wait {
namespace {

using std::chrono::seconds;

struct Record {
  // Number of the check that made this record, counted from 1, so a returned record tells how many
  // checks had run.
  int n = 0;
};

base::Error Api(int64_t status) {
  // The body is empty and the message is the bare status, which is why Api(404) prints as "404,
  // status code 404" and a newline, with no Body part.
  return oapierror::NewGenericOpenAPIError(oapierror::Answerer::kService, status, "", std::to_string(status));
}

// The service's own reply of `status` that asks to be left alone for a while.
base::Error ApiRetryAfter(int64_t status, std::string retry_after) {
  // Built by hand rather than through NewGenericOpenAPIError, because RetryAfter has to be set on
  // the concrete object before base::Error takes it over.
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(oapierror::Answerer::kService, status, "",
                                                              std::to_string(status), std::any{});
  // Kept as the raw header text, so cases can also pass digits that fit no integer.
  err->RetryAfter = std::move(retry_after);
  return base::Error(std::move(err));
}

// A poll that got no answer: its exchange failed with `cause`.
base::Error Unanswered(base::Error cause = base::New("Connection refused")) {
  return runtime::ExchangeFailed("GET", "https://api/x", std::move(cause), runtime::Delivery::kNotSent);
}
// A token request refused by the token endpoint, or failing there, before the poll went out.
base::Error TokenFailed(int64_t status) { return Unanswered(base::Wrap(Api(status), "get new access token: %w")); }

// One scripted check result; `takes` is how long the check runs on the fake
// clock; `cancels` ends the caller's context while it runs; `read` is the
// policy's read that `err` came from; `cut`, where set, makes the error of
// the poll's bound instead.
struct Step {
  // The tables fill a Step by position, as in {false, Api(404), seconds(0), false, 0}, so the
  // order of these fields must not change.
  bool done = false;
  base::Error err;
  seconds takes{0};
  bool cancels = false;
  // An index into Policy::reads. The default says the error is the check's own verdict and belongs
  // to no row.
  size_t read = kOwnVerdict;
  // A function and not a ready error, because a poll's deadline is known only once the handler
  // starts that poll.
  std::function<base::Error(const PollBound&)> cut = nullptr;
};

// A step whose error is made of the poll's bound.
Step CutBy(std::function<base::Error(const PollBound&)> cut) {
  // The other fields keep their defaults: the poll is not done and takes no time on the fake
  // clock.
  Step step;
  step.cut = std::move(cut);
  return step;
}

// A poll whose exchange ran out of time at `deadline`, on the context's clock.
base::Error RanOut(base::Context::Clock::time_point deadline) {
  // The deadline inside the error is what tells the wait's own time-out from a shorter inner
  // bound: equal to the poll's bound it ends the wait, any other value counts as a poll without an
  // answer.
  return Unanswered(base::MakeError<base::DeadlineExceededError>(deadline));
}

// A gateway's page of `status`, as the operation makes it for a GET.
base::Error GatewayPage(int64_t status = 502, std::string body = "<html>bad gateway</html>",
                        std::string retry_after = "") {
  // Gives the status line's words, so 502 starts the message with "502 Bad Gateway".
  const std::string line = runtime::StatusText(static_cast<int>(status));
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(
      oapierror::Answerer::kGateway, status, std::move(body),
      line + ": GET \"https://api/x\" answered with a web page", std::any{});
  // The advice is printed on a line of its own after the body, so it shows up in the expected
  // time-out text.
  err->Advice = "A gateway or proxy on the way answered, not the service: the service or the way to it is failing.";
  err->RetryLater = true;
  err->RetryAfter = std::move(retry_after);
  return base::Error(std::move(err));
}

// A 404 page of a server that is not the service.
base::Error NotTheServicePage() {
  // Unlike the gateway's page, this one does not set RetryLater and carries a 404, yet the wait
  // polls on. It passes because of who answered, not because of its status.
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(
      oapierror::Answerer::kNotTheService, 404, "<html>no such page</html>",
      "404 Not Found: GET \"https://api/x\" answered with a web page", std::any{});
  err->Advice = "Check the service's endpoint: this reply did not come from the service.";
  return base::Error(std::move(err));
}

struct WaitRun {
  // Holds the last check's record even when the wait failed; the record is null when no check ran.
  WaitResult<Record> result;
  std::vector<seconds> started;  // when each check started, from the call
  seconds ended{0};              // when the wait returned, from the call
};

WaitRun Wait(const std::vector<Step>& script, std::function<void(AsyncActionHandler<Record>&)> configure = nullptr,
             bool canceled = false, Policy policy = {{ReadRule{}}}) {
  // Shared with the handler: the script advances it to make a check take time, and the handler's
  // pauses run on it too.
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  if (canceled) {
    // Must come before WaitWithContext, so that the handler meets a context that has already
    // ended.
    cancel();
  }
  const auto start = clock->Now();
  WaitRun run;
  size_t i = 0;
  AsyncActionHandler<Record> handler(
      [&](const PollBound& bound) -> AsyncActionResult<Record> {
        // Taken before the clock is advanced, so this is the start of the check and not its end.
        run.started.push_back(std::chrono::duration_cast<seconds>(clock->Now() - start));
        // Past the end of the script the last step repeats, so a single unanswered step stands for
        // an outage that lasts until the time-out.
        const Step& step = script[std::min(i, script.size() - 1)];
        // Time passes before the result is returned, so the handler sees the clock at the check's
        // end, possibly past the wait's deadline.
        clock->Advance(step.takes);
        if (step.cancels) {
          cancel();
        }
        // Counts first and builds the record after, so the first check returns n = 1. The step
        // reference was taken earlier and still points at the step being played.
        ++i;
        return {step.done, std::make_shared<Record>(Record{static_cast<int>(i)}), step.cut ? step.cut(bound) : step.err,
                step.read};
      },
      std::move(policy));
  handler.SetClock(clock);
  // Most rows need no settings and leave this null, running with the defaults the expectations
  // rest on: a poll every 5 s and a time-out of 30 minutes.
  if (configure) {
    configure(handler);
  }
  run.result = handler.WaitWithContext(ctx);
  run.ended = std::chrono::duration_cast<seconds>(clock->Now() - start);
  return run;
}

// Compares the full message of each ending, since that text is what tells the user whether the
// service refused, failed for now or could not be reached.
TEST(AsyncActionHandler, ErrorRules) {
  const std::string timed_out = "WaitWithContext() has timed out";
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::string want_error;  // "" for success
    // Compared with the returned record's n, so it also checks that the record is the one from the
    // last poll.
    int want_checks;
    std::function<void(AsyncActionHandler<Record>&)> configure = nullptr;
  };
  const std::string refused = "Get \"https://api/x\": Connection refused";
  // The whole printed form of GatewayPage(): status line, request, status code, body, then the
  // advice on its own line.
  const std::string page = "502 Bad Gateway: GET \"https://api/x\" answered with a web page, status code 502, Body: "
                           "<html>bad gateway</html>\nA gateway or proxy on the way answered, not the service: the "
                           "service or the way to it is failing.\n";
  const Step unanswered{false, Unanswered()};
  const Step not_found{false, Api(404)};
  // With polls at 0, 5, ... 55 s this allows 12 checks. When the first poll takes 10 s, the next
  // starts at 10 s at once and the total drops to 11.
  auto one_minute = [](auto& h) { h.SetTimeout(seconds(60)); };
  // Leaves room for the polls at 0, 5 and 10 s; the next would fall at 15 s, past the deadline, so
  // three checks run.
  auto twelve_second_wait = [](auto& h) { h.SetTimeout(seconds(12)); };
  // Temporary errors add up over the whole wait: in the run 502, 502, 504, 502, clean, 504 the
  // sixth check brings the fifth one and ends it. The time without an answer does start afresh:
  // with polls at 0, 5 and 10 s unanswered, a 502 at 15 s and none answered from 20 s on, a 60 s
  // wait reports 40 s. The poll cut at the deadline starts at 5 s of a 10 s wait and runs to 25 s,
  // so its failure is put down to the time-out and not reported as an outage.
  const Case cases[] = {
      {"done wins over a first 502", {{true, Api(502)}}, "", 1},
      {"done with 404 ends with the 404", {{true, Api(404)}}, "404, status code 404\n", 1},
      {"done wins over a poll without an answer", {{true, Unanswered()}}, "", 1},
      {"fifth temporary error ends it, successes between do not reset",
       {{false, Api(502)}, {false, Api(502)}, {false, Api(504)}, {false, Api(502)}, {false, {}}, {false, Api(504)}},
       "temporary error was found and the retry limit was reached: 504, status code 504\n", 6},
      // The service's own "try again later", whatever its status, counts alike.
      {"the service's own 429 and 503 count with its 502 and 504",
       {{false, Api(429)}, {false, Api(503)}, {false, Api(502)}, {false, Api(504)}, {false, Api(429)}},
       "temporary error was found and the retry limit was reached: 429, status code 429\n", 5},
      {"the service's own 503 passes", {{false, Api(503)}, {true, {}}}, "", 2},
      {"another status of the service's ends it", {{false, Api(500)}}, "500, status code 500\n", 1},
      {"wrapped 502 is not temporary",
       {{false, base::Wrap(Api(502), "reading instance: %w")}},
       "found non-GenericOpenApiError: reading instance: 502, status code 502\n", 1},
      {"plain error", {{false, base::New("boom")}}, "found non-GenericOpenApiError: boom", 1},
      {"finished after polling", {{false, {}}, {false, {}}, {true, {}}}, "", 3},
      {"polls without an answer pass", {unanswered, unanswered, {true, {}}}, "", 3},
      {"a wrapped poll without an answer passes too",
       {{false, base::Wrap(Unanswered(), "could not convert error: %w")}, {true, {}}}, "", 2},
      // Pages never count toward the limit of temporary errors, nor end it.
      {"gateway pages of 502, 503 and 504 pass, as many as come",
       {{false, GatewayPage(503)}, {false, GatewayPage(502)}, {false, GatewayPage(504)}, {false, GatewayPage(502)},
        {false, GatewayPage(502)}, {false, GatewayPage(502)}, {true, {}}},
       "", 7},
      {"an empty 500 of something on the way passes", {{false, GatewayPage(500, "")}, {true, {}}}, "", 2},
      {"a 404 page of another server passes, the 404 window or not", {{false, NotTheServicePage()}, {true, {}}}, "",
       2},
      // Polls every 5 s from 0 s until the time-out, which counts the time
      // without an answer from the start of the first such poll.
      {"polls without an answer past 2 minutes pass until the time-out", {unanswered},
       timed_out + ": its polls had no answer for the last 2m30s, so the service may have finished meanwhile: " +
           refused,
       30, [](auto& h) { h.SetTimeout(seconds(150)); }},
      {"the time without an answer counts from the first such poll's start",
       {{false, Unanswered(), seconds(10)}, unanswered},
       timed_out + ": its polls had no answer for the last 1m0s, so the service may have finished meanwhile: " +
           refused,
       11, one_minute},
      {"an answer starts the count again",
       {unanswered, unanswered, unanswered, {false, Api(502)}, unanswered},
       timed_out + ": its polls had no answer for the last 40s, so the service may have finished meanwhile: " +
           refused,
       12, one_minute},
      {"a clean poll starts the count again",
       {unanswered, unanswered, {false, {}}, unanswered},
       timed_out + ": its polls had no answer for the last 45s, so the service may have finished meanwhile: " +
           refused,
       12, one_minute},
      {"the time-out names the page that answered the last poll, not to ask again",
       {{false, GatewayPage()}},
       timed_out +
           ": its polls had no answer of the service for the last 12s, so the service may have finished "
           "meanwhile; the last was answered so: " +
           page,
       3, twelve_second_wait},
      {"a clean poll after it times out plainly", {{false, GatewayPage()}, {false, {}}}, timed_out, 3,
       twelve_second_wait},
      {"every poll longer than the period still ends at the deadline", {{false, {}, seconds(12)}}, timed_out, 5,
       one_minute},
      {"a poll cut at the deadline is no outage of its own",
       {{false, {}}, {false, Unanswered(), seconds(20)}}, timed_out, 2, [](auto& h) { h.SetTimeout(seconds(10)); }},
      // The transport may end a poll a little before the wait's clock reads
      // the deadline: the deadline the error names tells it was the wait's.
      {"a poll that its bound cut ends the wait, the clock short of the deadline",
       {CutBy([](const PollBound& bound) { return RanOut(bound.deadline); })}, timed_out, 1},
      // Only the wait's own deadline times it out: an inner bound that ran
      // out (a token request's second, a request's total) is a poll without
      // an answer.
      {"a poll that an inner bound cut passes",
       {CutBy([](const PollBound&) { return RanOut(base::Context::Clock::now() + seconds(1)); }),
        {false, RanOut(base::Context::Clock::now())},
        {false, Unanswered(base::MakeError<base::DeadlineExceededError>())},
        {true, {}}},
       "", 4},
      {"a token endpoint's refusal is an answer",
       {{false, TokenFailed(400)}},
       "found non-GenericOpenApiError: Get \"https://api/x\": get new access token: 400, status code 400\n", 1},
      {"a token endpoint failing is no answer", {{false, TokenFailed(503)}, {true, {}}}, "", 2},
      {"a request that could not be made here is no blip",
       {{false, Unanswered(base::MakeError<runtime::UnsendableError>(
                    base::New("load libcurl.so.4: version 7.61.1 found, 7.62.0 or later needed")))}},
       "found non-GenericOpenApiError: Get \"https://api/x\": load libcurl.so.4: version 7.61.1 found, 7.62.0 or "
       "later needed",
       1},
      {"a 404 ends the wait at once by default", {not_found, {true, {}}}, "404, status code 404\n", 1},
  };
  // Every case gets its own clock, context and handler from Wait, so no count or outage carries
  // over to the next.
  for (const auto& c : cases) {
    WaitRun run = Wait(c.script, c.configure);
    EXPECT_EQ(run.result.err.Message(), c.want_error) << c.name;
    // Asserted rather than expected, because the next line dereferences the record.
    ASSERT_NE(run.result.record, nullptr) << c.name;
    EXPECT_EQ(run.result.record->n, c.want_checks) << c.name;
  }
  // A GenericOpenAPIError of another status comes back unchanged, not wrapped.
  WaitRun unchanged = Wait({not_found});
  // The message alone would look the same if the error had been rebuilt as plain text; the type
  // check makes sure callers can still read the status from it.
  EXPECT_NE(base::IsA<oapierror::GenericOpenAPIError>(unchanged.result.err), nullptr);
  // A time-out is its own error, whatever the last poll met.
  WaitRun late = Wait({unanswered}, one_minute);
  EXPECT_NE(base::IsA<TimedOutError>(late.result.err), nullptr);
  // The last poll's failure is quoted in the text but not kept as a cause, so code that searches
  // the error for a connection failure does not find one in a time-out.
  EXPECT_EQ(late.result.err.Cause(), nullptr);
}

// A policy's rows: what each read's failures of the service's own mean.
TEST(AsyncActionHandler, PolicyRows) {
  // Drops the original error and makes a plain one. That is why the result carries the "found
  // non-GenericOpenApiError: " prefix.
  auto refused = [](const base::Error&, int64_t status) {
    return base::New("refused with " + std::to_string(status));
  };
  // Steps pick a row by its index. Row 0 lets a 404 pass while the object is new, row 1 takes a
  // 404 as the awaited end and rewords failures that are no reply, row 2 passes 500 to 599 and
  // ends on the rest with its own error, and row 3 wraps whatever status it ends on. With the 12 s
  // window and polls at 0, 5, 10 and 15 s, the first three 404s pass and the fourth ends the wait.
  const Policy policy{.reads = {ReadRule{}.NotFoundIs(NotFound::kNotYet),
                                ReadRule{}.NotFoundIs(NotFound::kGone).NoReplyAs("could not convert: %w"),
                                ReadRule{}.Passing(500, 599).EndingAs(refused),
                                ReadRule{}.EndingAs(
                                    [](const base::Error& e, int64_t) { return base::Wrap(e, "api error: %w"); })},
                      .notYetFor = seconds(12)};
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::string want_error;
    int want_checks;
  };
  // The service's "try again later" is judged before a row's ending: row 3 would end on any
  // status, yet its 503 and 429 pass and are counted. That count spans the rows, so five such
  // replies met by rows 0, 1, 3, 0 and 3 end the wait at the fifth. Row 2 passes 500 to 599 by its
  // own rule, which leaves them out of the count, so six 503s in a row do no harm.
  const Case cases[] = {
      {"a new object's 404 passes for the window", {{false, Api(404), seconds(0), false, 0}, {true, {}}}, "", 2},
      {"past the window the 404 ends it unchanged", {{false, Api(404), seconds(0), false, 0}}, "404, status code 404\n",
       4},
      // The poll at 10 s runs to 15 s: judged by its start, inside the window.
      {"the window is judged from the poll's start",
       {{false, Api(404), seconds(0), false, 0},
        {false, Api(404), seconds(0), false, 0},
        {false, Api(404), seconds(5), false, 0},
        {false, Api(404), seconds(0), false, 0}},
       "404, status code 404\n", 4},
      {"done with a 404 ends with the 404 inside the window", {{true, Api(404), seconds(0), false, 0}},
       "404, status code 404\n", 1},
      {"a 404 that is what the wait awaits ends it well", {{false, Api(404), seconds(0), false, 1}}, "", 1},
      {"a failure that is no reply gets the row's words",
       {{false, TokenFailed(401), seconds(0), false, 1}},
       "found non-GenericOpenApiError: could not convert: Get \"https://api/x\": get new access token: 401, status "
       "code 401\n",
       1},
      {"the check's own verdict is not a read's", {{false, base::New("unknown status received")}},
       "found non-GenericOpenApiError: unknown status received", 1},
      {"statuses the row lets pass pass", {{false, Api(503), seconds(0), false, 2}, {false, Api(500), seconds(0), false, 2},
                                           {true, {}}},
       "", 3},
      {"the row's ending makes the error", {{false, Api(403), seconds(0), false, 2}},
       "found non-GenericOpenApiError: refused with 403", 1},
      {"a row that ends on every status passes the service's try again later, counted",
       {{false, Api(503), seconds(0), false, 3}, {false, Api(429), seconds(0), false, 3}, {true, {}}}, "", 3},
      {"and ends on its other statuses", {{false, Api(500), seconds(0), false, 3}},
       "found non-GenericOpenApiError: api error: 500, status code 500\n", 1},
      {"the count is the wait's, whichever rows met them",
       {{false, Api(503), seconds(0), false, 0},
        {false, Api(429), seconds(0), false, 1},
        {false, Api(502), seconds(0), false, 3},
        {false, Api(504), seconds(0), false, 0},
        {false, Api(503), seconds(0), false, 3}},
       "temporary error was found and the retry limit was reached: 503, status code 503\n", 5},
      {"statuses a row passes uncounted stay uncounted",
       {{false, Api(503), seconds(0), false, 2}, {false, Api(503), seconds(0), false, 2},
        {false, Api(503), seconds(0), false, 2}, {false, Api(503), seconds(0), false, 2},
        {false, Api(503), seconds(0), false, 2}, {false, Api(503), seconds(0), false, 2}, {true, {}}},
       "", 7},
      {"a gateway's page passes in every row", {{false, GatewayPage(502), seconds(0), false, 3}, {true, {}}}, "", 2},
  };
  for (const auto& c : cases) {
    // The policy is passed by value, so each wait gets its own copy and the table can reuse this
    // one.
    WaitRun run = Wait(c.script, nullptr, false, policy);
    EXPECT_EQ(run.result.err.Message(), c.want_error) << c.name;
    ASSERT_NE(run.result.record, nullptr) << c.name;
    EXPECT_EQ(run.result.record->n, c.want_checks) << c.name;
  }
}

std::vector<std::string>& Logged() {
  // Lives for the whole process because Log is a plain function with no state of its own to write
  // to. Lines of an earlier wait stay here until someone clears them.
  static std::vector<std::string> lines;
  return lines;
}
void Log(const base::Context&, std::string_view message,
         const std::vector<std::pair<std::string, nlohmann::json>>& fields) {
  std::string line(message);
  for (const auto& [key, value] : fields) {
    // get<std::string>() throws on any other JSON type, so the handler must log its fields as
    // strings, durations included: "1m0s" and not 60.
    line += " " + key + "=" + value.get<std::string>();
  }
  Logged().push_back(line);
}

// An outage is logged at its first poll, then once a minute, then when the
// service answers again; the wait says how long it went without an answer,
// to the end of the poll that got one, and who failed its polls.
TEST(AsyncActionHandler, AnOutageIsLoggedAsItGoes) {
  // Twenty unanswered polls at 30, 35, ... 125 s after the call, then one that starts at 130 s and
  // gets its answer at 133 s. The outage thus lasts 133 - 30 = 103 s.
  std::vector<Step> script(20, Step{false, Unanswered()});
  script.push_back({false, {}, seconds(3)});
  // Needed to end the wait: without it the clean step before would repeat until the time-out of 90
  // minutes.
  script.push_back({true, {}});
  Logged().clear();
  // The fake clock starts at 22:13:20 UTC; the first poll follows a pause of 30 s.
  WaitRun run = Wait(script, [](auto& h) {
    // The pause moves the first poll away from the call, which shows that the log gives both the
    // time of day and the time into the wait.
    h.SetLog(Log).SetTimeout(std::chrono::minutes(90)).SetSleepBeforeWait(seconds(30));
  });
  EXPECT_FALSE(run.result.err) << run.result.err.Message();
  const std::string goes_on = "the wait polls on until the service answers or its time-out of 1h30m0s ends it";
  const std::string error = " error=Get \"https://api/x\": Connection refused";
  // Three lines for 21 polls: the first failure, the one at 90 s, which is a full minute later,
  // and the answer. A fourth would need the outage to reach two minutes, and it ends at 1m43s.
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "a poll got no answer (at 22:13:50 UTC, 30s into the wait): " + goes_on + error,
                          "no poll has had the service's answer since 22:13:50 UTC, for 1m0s now; the last got no "
                          "answer: " + goes_on + error + " unanswered_for=1m0s",
                          "the service answers the polls again, after 1m43s without an answer since 22:13:50 UTC "
                          "unanswered_for=1m43s",
                      }));
  // Read from the result and not the log, so the figure is there for callers that set no log
  // function.
  EXPECT_EQ(run.result.outage.lasted, seconds(103));
  EXPECT_EQ(CulpritsText(run.result.outage), "the service's endpoint could not be reached or did not answer");

  Logged().clear();
  WaitRun paged = Wait({{false, GatewayPage()}, {true, {}}}, [](auto& h) { h.SetLog(Log); });
  EXPECT_FALSE(paged.result.err) << paged.result.err.Message();
  // The error field stops at the body: the advice that follows it in the full message is left out,
  // which keeps the log entry on one line.
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "a poll was answered by a gateway or proxy on the way, not by the service (at 22:13:20 UTC, "
                          "0s into the wait): the wait polls on until the service answers or its time-out of 30m0s "
                          "ends it error=502 Bad Gateway: GET \"https://api/x\" answered with a web page, status code "
                          "502, Body: <html>bad gateway</html>",
                          "the service answers the polls again, after 5s without an answer since 22:13:20 UTC "
                          "unanswered_for=5s",
                      }));
  EXPECT_EQ(paged.result.outage.lasted, seconds(5));

  // A poll that a stop cut short is a stop, not an outage.
  Logged().clear();
  // The step both cancels the context and returns the matching failure, as a real request does
  // when its caller gives up.
  WaitRun stopped = Wait({{false, Unanswered(base::MakeError<base::CanceledError>()), seconds(0), true}},
                         [](auto& h) { h.SetLog(Log); });
  EXPECT_EQ(stopped.result.err.Message(), "the wait was stopped (Ctrl-C or Terraform's stop)");
  // Exactly one line: the failure must not open an outage, so neither the "no answer" line nor the
  // later "answers again" line may appear.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"the operation was stopped during a poll: the wait ends"}));
}

// Who failed an outage's polls, each outage of the wait counted, one still
// open when the wait ends too.
TEST(AsyncActionHandler, AnOutageNamesWhoFailedIt) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::string want_failed;
    seconds want_lasted;
  };
  // Durations run from the first failed poll's start to the end of the poll that got an answer.
  // The token request that takes 2 s still gives 5 s, as the next poll comes at the 5 s tick. The
  // two outages are 0 to 5 s and 10 to 20 s, so 15 s in sum. The last one opens at 5 s and is
  // closed by the time-out at 60 s, giving 55 s.
  const Case cases[] = {
      {"a token endpoint failing", {{false, TokenFailed(503)}, {true, {}}}, "the token endpoint gave no token",
       seconds(5)},
      {"a token request without an answer",
       {{false, Unanswered(runtime::ExchangeFailed("POST", "https://auth/token", base::New("Connection refused"),
                                                   runtime::Delivery::kNotSent)),
         seconds(2)},
        {true, {}}},
       "the token endpoint gave no token", seconds(5)},
      {"an empty 502 and another server's page",
       {{false, GatewayPage(502, "")}, {false, NotTheServicePage()}, {true, {}}},
       "empty replies did not tell who answered and a server that is not the service answered", seconds(10)},
      {"two outages, a page and no answer, summed",
       {{false, GatewayPage()}, {false, {}}, {false, Unanswered()}, {false, Unanswered()}, {true, {}}},
       "the service's endpoint could not be reached or did not answer and a gateway or proxy on the way answered "
       "in the service's place",
       seconds(15)},
      {"an outage open when the wait times out", {{false, {}}, {false, Unanswered()}},
       "the service's endpoint could not be reached or did not answer", seconds(55)},
  };
  for (const Case& c : cases) {
    // Caps the case that never gets an answer again; the others finish well before it.
    WaitRun run = Wait(c.script, [](auto& h) { h.SetTimeout(seconds(60)); });
    EXPECT_EQ(CulpritsText(run.result.outage), c.want_failed) << c.name;
    EXPECT_EQ(run.result.outage.lasted, c.want_lasted) << c.name;
  }
}

// Each poll runs within what is left of the wait; the first after a pause
// longer than the time-out runs unbounded by it.
TEST(AsyncActionHandler, EachPollIsBoundByTheWaitsDeadline) {
  auto clock = std::make_shared<base::FakeClock>();
  std::vector<std::chrono::nanoseconds> left;
  std::vector<bool> unbounded;
  AsyncActionHandler<Record> handler([&](const PollBound& bound) -> AsyncActionResult<Record> {
    // time_point::max() stands for a poll with no deadline from the wait.
    unbounded.push_back(bound.deadline == base::Context::Clock::time_point::max());
    // The bound is on the context's real clock although the handler counts on the fake one,
    // because a request's context can expire only in real time. The handler carries over the time
    // left, not the fake time itself.
    left.push_back(bound.deadline - base::Context::Clock::now());
    // The third call reports done. A null record is accepted here, as this test looks only at the
    // bounds.
    return {left.size() == 3, nullptr, {}};
  });
  handler.SetClock(clock).SetTimeout(seconds(60));
  EXPECT_FALSE(handler.WaitWithContext(base::Context::Background()).err);
  // Guards the indexing below.
  ASSERT_EQ(left.size(), 3u);
  // Polls at 0, 5 and 10 s of the fake clock: 60, 55 and 50 s left.
  EXPECT_LE(left[0], seconds(60));
  // Ten seconds of slack, since real time passes between the handler setting the bound and the
  // check reading the clock.
  EXPECT_GT(left[0], seconds(50));
  EXPECT_LE(left[2], seconds(50));
  EXPECT_GT(left[2], seconds(40));
  EXPECT_EQ(unbounded, (std::vector<bool>{false, false, false}));

  // Both handlers write to this vector, so the first one's entries have to go.
  unbounded.clear();
  AsyncActionHandler<Record> late([&](const PollBound& bound) -> AsyncActionResult<Record> {
    unbounded.push_back(bound.deadline == base::Context::Clock::time_point::max());
    return {false, nullptr, {}};
  });
  // The 1 s time-out has run out before the 10 s pause ends. A bound taken from it would kill the
  // one poll that is still owed, so that poll gets none, and the wait times out right after it.
  late.SetClock(clock).SetSleepBeforeWait(seconds(10)).SetTimeout(seconds(1));
  EXPECT_EQ(late.WaitWithContext(base::Context::Background()).err.Message(), "WaitWithContext() has timed out");
  EXPECT_EQ(unbounded, (std::vector<bool>{true}));
}

// Polls sent over a loopback connection, as a wait's reads send them: the
// first is answered as the case says, the later ones with the record. What
// is not the service's whole answer passes, and so does its own "try again
// later"; its refusal ends the wait; a poll that never ends is cut at the
// wait's deadline, and one that an inner bound cut is a poll without an
// answer.
TEST(AsyncActionHandler, PollsOnTheWire) {
  using Write = runtime::testutil::RawServer::Write;
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::function<void(const Write&)> first;
    // The cases that should pass allow 120 s, far more than they need, so a time-out there means
    // the wait did not recover.
    seconds timeout;  // the wait's
    std::string want_error;
    size_t want_polls;
    seconds client_timeout{0};  // the HTTP client's own bound; 0 for none
  };
  // Copies the bytes into the returned function, which runs later, when the server gets the
  // request.
  auto send = [](std::string bytes) { return [bytes](const Write& write) { write(bytes); }; };
  // Sends `bytes` a byte each 100 ms while the connection lasts: far longer
  // than the waits that meet it.
  auto trickle = [](std::string bytes) {
    // At 100 ms a byte the slow head of 225 bytes would take about 22 s, so a wait of 1 s has to
    // cut the exchange while it is still running.
    return [bytes](const Write& write) {
      for (char c : bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A failed write means that the client has hung up; going on would only keep the server's
        // handler busy after the wait has ended.
        if (!write(std::string(1, c))) {
          return;
        }
      }
    };
  };
  // Content-Length matches the 22 bytes of the body, so the reply is complete and passes for being
  // a web page, not for being cut short.
  const std::string page = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 22\r\n"
                           "\r\n<html>try later</html>";
  // The two 503 cases differ in who speaks: one is an HTML page, the other JSON that names its
  // code and so counts as the service's own reply. The body that is cut short promises 40 bytes
  // and sends 7. Two polls mean that the first was passed over and the second got the record; one
  // poll means that the first settled the wait.
  const Case cases[] = {
      {"a gateway's 503 page passes", send(page), seconds(120), "", 2},
      {"a head cut after its status line passes", send("HTTP/1.1 200 OK\r\n" + json), seconds(120), "", 2},
      {"a body cut short passes",
       send("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 40\r\n\r\n{\"n\": 1"), seconds(120), "", 2},
      {"the service's own 503 passes",
       send("HTTP/1.1 503 Service Unavailable\r\n" + json + "Content-Length: 12\r\n\r\n{\"code\":503}"),
       seconds(120), "", 2},
      {"the service's own refusal ends the wait",
       send("HTTP/1.1 403 Forbidden\r\n" + json + "Content-Length: 12\r\n\r\n{\"code\":403}"), seconds(120),
       "403 Forbidden, status code 403, Body: {\"code\":403}\n", 1},
      {"a poll that the client's own bound cut passes",
       trickle("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 200\r\n\r\n{\"n\": " + std::string(190, ' ')),
       seconds(120), "", 2, seconds(1)},
      {"a head that trickles on is cut at the wait's deadline",
       trickle("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'a')), seconds(1),
       "WaitWithContext() has timed out", 1},
      {"a body that trickles on is cut at the wait's deadline",
       trickle("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 200\r\n\r\n{\"n\": " + std::string(190, ' ')),
       seconds(1), "WaitWithContext() has timed out", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Atomic because the reply function runs on the server's side, not on the test's thread.
    std::atomic<int> requests = 0;
    runtime::testutil::RawServer server(
        runtime::testutil::RawServer::Speak([&](const runtime::testutil::RawServer::Request&, const Write& write) {
          // The old value is compared, so the first request alone gets the case's reply.
          if (requests++ == 0) {
            c.first(write);
            return;
          }
          write("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 2\r\n\r\n{}");
        }));
    config::Configuration cfg;
    // The option returns an error, which is false when the endpoint was accepted.
    ASSERT_FALSE(config::WithEndpoint(server.URL())(cfg));
    // Without a bound of its own the case leaves cfg.HTTPClient as the configuration has it.
    if (c.client_timeout > seconds(0)) {
      cfg.HTTPClient = std::make_shared<runtime::HTTPClient>(nullptr, c.client_timeout);
    }
    operation::Operation op;
    op.key = "DefaultAPIService.GetThingRequest";
    op.method = "GET";
    op.path = "/thing";
    // The service's error record: one that names its code.
    const operation::internal::ModelReader record = [](const runtime::Response& r, std::any& model, std::string&) {
      // Sets the model only for a body with a "code" key. The HTML page leaves it empty, which
      // marks that reply as not the service's, and so does the plain {} of the later polls, which
      // succeed all the same.
      if (r.body.find("\"code\"") != std::string::npos) {
        model = r.body;
      }
      return base::Error();
    };
    const auto start = std::chrono::steady_clock::now();
    auto handler = New<Record>([&](const PollBound& bound) -> AsyncActionResult<Record> {
      // Within() puts the poll's deadline into the context of the call. Without it the wait could
      // not interrupt an exchange in progress and would notice its time-out only after the reply
      // had ended.
      auto sent = operation::internal::Send(cfg, op, operation::Call{bound.Within(base::Context::Background()), {}, {}},
                                            std::nullopt, record, record, nullptr);
      if (!sent.ok()) {
        return {false, nullptr, sent.error()};
      }
      return {true, std::make_shared<Record>(), {}};
    });
    // This handler runs on the real clock, so the default 5 s between polls would be spent for
    // real in each case that needs a second one.
    handler.SetThrottle(std::chrono::milliseconds(10)).SetTimeout(c.timeout);
    WaitResult<Record> result = handler.WaitWithContext(base::Context::Background());
    if (c.want_error.empty()) {
      EXPECT_FALSE(result.err) << result.err.Message();
      EXPECT_NE(result.record, nullptr);
    } else {
      EXPECT_EQ(result.err.Message(), c.want_error);
    }
    // Tells a wait that passed over the first reply from one that wrongly accepted it, as both
    // would end without an error.
    EXPECT_EQ(server.Seen().size(), c.want_polls);
    // The cut poll ended with the wait, long before any stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(60));
  }
}

TEST(AsyncActionHandler, ThrottleZeroIsRefused) {
  // The scripted check would finish at once, so the error can only come from the wait refusing to
  // start. The setter takes the zero without complaint, and the refusal comes from
  // WaitWithContext.
  WaitRun run = Wait({{true, {}}}, [](auto& h) { h.SetThrottle(seconds(0)); });
  EXPECT_EQ(run.result.err.Message(), "throttle can't be 0");
  EXPECT_EQ(run.result.record, nullptr);
  EXPECT_TRUE(run.started.empty());
}

TEST(AsyncActionHandler, Timing) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::function<void(AsyncActionHandler<Record>&)> configure;
    bool canceled;  // the caller's context has ended before the wait
    std::vector<seconds> want_started;
    std::string want_error;
    // Needed where the start times cannot show the end: after a single check at 0 s the wait may
    // have returned at once or at its deadline.
    seconds want_ended{-1};  // when the wait returned; -1: not asked
  };
  const std::string timed_out = "WaitWithContext() has timed out";
  const std::string canceled = "the wait was stopped (Ctrl-C or Terraform's stop)";
  auto pause = [](auto& h) { h.SetSleepBeforeWait(seconds(90)); };
  // A check that runs from 0 to 12 s misses the ticks at 5 and 10 s; they bring one check at 12 s,
  // and the next follows at the regular 15 s. Retry-After can only lengthen a gap: "20" moves the
  // next poll to 20 s, while the "2" that follows is shorter than the period and leaves it at 25
  // s. A value past the deadline, or too large to parse, makes the wait sleep to the deadline and
  // end there without another poll.
  const Case cases[] = {
      {"ticks every throttle until the timeout",
       {{false, {}}},
       [](auto& h) { h.SetTimeout(seconds(12)); },
       false,
       {seconds(0), seconds(5), seconds(10)},
       timed_out},
      {"a slow check is followed at once, passed ticks are not made up",
       {{false, {}, seconds(12)}, {false, {}}, {true, {}}},
       nullptr,
       false,
       {seconds(0), seconds(12), seconds(15)},
       ""},
      {"the first check follows the pause", {{true, {}}}, pause, false, {seconds(90)}, ""},
      {"a cancelled context ends the pause, and no check runs", {{true, {}}}, pause, true, {}, canceled},
      {"a cancelled context runs no check, even without a pause", {{true, {}}}, nullptr, true, {}, canceled},
      {"a timeout shorter than the pause still gets one check",
       {{false, {}}},
       [](auto& h) { h.SetSleepBeforeWait(seconds(10)).SetTimeout(seconds(1)); },
       false,
       {seconds(10)},
       timed_out},
      {"a context cancelled during a check ends the wait before the next",
       {{false, {}}, {false, {}, seconds(0), true}},
       nullptr,
       false,
       {seconds(0), seconds(5)},
       canceled},
      {"a check that fails once cancelled reports the cancellation",
       {{false, base::New("Get \"/users/1\": context canceled"), seconds(0), true}},
       nullptr,
       false,
       {seconds(0)},
       canceled},
      {"a check that finishes despite the cancellation ends the wait well",
       {{true, {}, seconds(0), true}},
       nullptr,
       false,
       {seconds(0)},
       ""},
      // A reply that asks to be left alone (Retry-After) delays the next
      // poll, never past the wait's deadline.
      {"a 503's Retry-After delays the next poll",
       {{false, ApiRetryAfter(503, "20")}, {false, ApiRetryAfter(429, "2")}, {true, {}}},
       nullptr,
       false,
       {seconds(0), seconds(20), seconds(25)},
       ""},
      {"a gateway's page asks so too", {{false, GatewayPage(503, "<html>busy</html>", "20")}, {true, {}}}, nullptr, false,
       {seconds(0), seconds(20)}, ""},
      {"a Retry-After past the deadline ends the wait at the deadline",
       {{false, ApiRetryAfter(429, "600")}},
       [](auto& h) { h.SetTimeout(seconds(60)); },
       false,
       {seconds(0)},
       timed_out + "; its last poll was answered so: 429, status code 429\n",
       seconds(60)},
      {"a Retry-After of more digits than fit", {{false, ApiRetryAfter(503, std::string(40, '9'))}},
       [](auto& h) { h.SetTimeout(seconds(60)); }, false, {seconds(0)},
       timed_out + "; its last poll was answered so: 503, status code 503\n", seconds(60)},
      {"only a 429 or 503 asks", {{false, ApiRetryAfter(502, "20")}, {true, {}}}, nullptr, false,
       {seconds(0), seconds(5)}, ""},
  };
  for (const auto& c : cases) {
    WaitRun run = Wait(c.script, c.configure, c.canceled);
    EXPECT_EQ(run.started, c.want_started) << c.name;
    EXPECT_EQ(run.result.err.Message(), c.want_error) << c.name;
    // Zero would be a valid end time, so a negative value marks the cases that do not ask.
    if (c.want_ended >= seconds(0)) {
      EXPECT_EQ(run.ended, c.want_ended) << c.name;
    }
    if (c.want_error == canceled) {
      EXPECT_NE(base::IsA<StoppedError>(run.result.err), nullptr) << c.name;
      // The stop has its own type but still carries the cancellation, so callers that test for a
      // cancelled context recognise it.
      EXPECT_NE(base::As<base::CanceledError>(run.result.err), nullptr) << c.name;
    }
    // No check ran, so there is no record to compare.
    if (c.want_started.empty()) {
      EXPECT_EQ(run.result.record, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(run.result.record, nullptr) << c.name;
    EXPECT_EQ(run.result.record->n, static_cast<int>(c.want_started.size())) << c.name << ": last check's record";
  }
}

// With the process clock: a wait cancelled during its pause returns at once.
TEST(AsyncActionHandler, CancellationEndsAPauseInProgress) {
  struct SignallingClock : base::Clock {
    // Must be set before the wait starts and must outlive it, as the clock does not own the
    // promise.
    std::promise<void>* sleeping;
    time_point Now() const override { return base::DefaultClock().Now(); }
    bool Sleep(const base::Context& ctx, duration d) const override {
      // Tells the test that the pause has begun. A promise can be set only once, so this clock
      // serves a wait that sleeps a single time, which holds here because the cancellation ends it
      // during the pause.
      sleeping->set_value();
      // Hands on the caller's context, which is what lets the cancellation interrupt the real
      // sleep.
      return base::DefaultClock().Sleep(ctx, d);
    }
  };
  std::promise<void> sleeping;
  auto clock = std::make_shared<SignallingClock>();
  clock->sleeping = &sleeping;
  bool checked = false;
  auto handler = New<Record>([&](const PollBound&) -> AsyncActionResult<Record> {
    checked = true;
    return {true, nullptr, {}};
  });
  handler.SetSleepBeforeWait(std::chrono::minutes(2)).SetClock(clock);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // On its own thread, because the call blocks for the length of the pause and this thread has to
  // cancel it meanwhile.
  auto waited = std::async(std::launch::async, [&] { return handler.WaitWithContext(ctx); });
  // Without this the cancellation could come before the pause, and the test would pass without
  // having interrupted one.
  sleeping.get_future().wait();
  cancel();
  // Bounds a failure only: the pause left would be two minutes.
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // get() also orders the two threads, so reading the plain bool below is no data race.
  WaitResult<Record> result = waited.get();
  EXPECT_EQ(result.err.Message(), "the wait was stopped (Ctrl-C or Terraform's stop)");
  EXPECT_FALSE(checked);
}

}  // namespace
}  // namespace sdk::core::wait
