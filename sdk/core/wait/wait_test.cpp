#include "sdk/core/wait/wait.h"

#include <gtest/gtest.h>

#include "sdk/core/operation/operation.h"
#include "sdk/core/runtime/http.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

#include <atomic>
#include <future>
#include <vector>

namespace sdk::core::wait {
namespace {

using std::chrono::seconds;

struct Record {
  int n = 0;
};

base::Error Api(int64_t status) {
  return oapierror::NewGenericOpenAPIError(oapierror::Answerer::kService, status, "", std::to_string(status));
}

// A poll that got no answer: its exchange failed with `cause`.
base::Error Unanswered(base::Error cause = base::New("Connection refused")) {
  return runtime::ExchangeFailed("GET", "https://api/x", std::move(cause), runtime::Delivery::kNotSent);
}
// A token request refused by the token endpoint, or failing there, before the poll went out.
base::Error TokenFailed(int64_t status) { return Unanswered(base::Wrap(Api(status), "get new access token: %w")); }

// One scripted check result; `takes` is how long the check runs on the fake
// clock; `cancels` ends the caller's context while it runs.
struct Step {
  bool done = false;
  base::Error err;
  seconds takes{0};
  bool cancels = false;
  base::Error passed{};  // what the check itself let pass
};

// A gateway's page of 502, as the operation makes it.
base::Error GatewayPage() {
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(
      oapierror::Answerer::kGateway, 502, "<html>bad gateway</html>",
      "502 Bad Gateway: GET \"https://api/x\" answered with a web page", std::any{});
  err->Advice = "A gateway or proxy on the way answered, not the service: the service or the way to it is failing.";
  err->RetryLater = true;
  return base::Error(std::move(err));
}

struct WaitRun {
  WaitResult<Record> result;
  std::vector<seconds> started;  // when each check started, from the call
};

WaitRun Wait(const std::vector<Step>& script, std::function<void(AsyncActionHandler<Record>&)> configure = nullptr,
             bool canceled = false) {
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  if (canceled) {
    cancel();
  }
  const auto start = clock->Now();
  WaitRun run;
  size_t i = 0;
  auto handler = New<Record>([&]() -> AsyncActionResult<Record> {
    run.started.push_back(std::chrono::duration_cast<seconds>(clock->Now() - start));
    const Step& step = script[std::min(i, script.size() - 1)];
    clock->Advance(step.takes);
    if (step.cancels) {
      cancel();
    }
    ++i;
    return {step.done, std::make_shared<Record>(Record{static_cast<int>(i)}), step.err, step.passed};
  });
  handler.SetClock(clock);
  if (configure) {
    configure(handler);
  }
  run.result = handler.WaitWithContext(ctx);
  return run;
}

TEST(AsyncActionHandler, ErrorRules) {
  const std::string timed_out = "WaitWithContext() has timed out";
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::string want_error;  // "" for success
    int want_checks;
    std::function<void(AsyncActionHandler<Record>&)> configure = nullptr;
  };
  const std::string refused = "Get \"https://api/x\": Connection refused";
  const Step unanswered{false, Unanswered()};
  const Step not_found{false, Api(404)};
  auto twelve_seconds = [](auto& h) { h.SetWaitThroughNotFound(seconds(12)); };
  auto one_minute = [](auto& h) { h.SetTimeout(seconds(60)); };
  const Case cases[] = {
      {"done wins over a first 502", {{true, Api(502)}}, "", 1},
      {"done with 404 ends with the 404", {{true, Api(404)}}, "404, status code 404\n", 1},
      {"fifth temporary error ends it, successes between do not reset",
       {{false, Api(502)}, {false, Api(502)}, {false, Api(504)}, {false, Api(502)}, {false, {}}, {false, Api(504)}},
       "temporary error was found and the retry limit was reached: 504, status code 504\n", 6},
      {"wrapped 502 is not temporary",
       {{false, base::Wrap(Api(502), "reading instance: %w")}},
       "found non-GenericOpenApiError: reading instance: 502, status code 502\n", 1},
      {"plain error", {{false, base::New("boom")}}, "found non-GenericOpenApiError: boom", 1},
      {"finished after polling", {{false, {}}, {false, {}}, {true, {}}}, "", 3},
      {"polls without an answer pass", {unanswered, unanswered, {true, {}}}, "", 3},
      {"a wrapped poll without an answer passes too",
       {{false, base::Wrap(Unanswered(), "could not convert error: %w")}, {true, {}}}, "", 2},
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
      {"the time-out names who answered the last poll, not to ask again",
       {{false, {}, seconds(0), false, GatewayPage()}},
       timed_out + "; its last poll was answered so: 502 Bad Gateway: GET \"https://api/x\" answered with a web "
                   "page, status code 502, Body: <html>bad gateway</html>\nA gateway or proxy on the way answered, "
                   "not the service: the service or the way to it is failing.\n",
       3, [](auto& h) { h.SetTimeout(seconds(12)); }},
      {"a clean poll after it times out plainly", {{false, {}, seconds(0), false, GatewayPage()}, {false, {}}},
       timed_out, 3, [](auto& h) { h.SetTimeout(seconds(12)); }},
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
      {"a 404 passes while the handler lets it", {not_found, not_found, {true, {}}}, "", 3, twelve_seconds},
      {"a 404 past that ends it", {not_found}, "404, status code 404\n", 4, twelve_seconds},
      {"done with a 404 ends with the 404 while the handler lets it", {{true, Api(404)}}, "404, status code 404\n", 1,
       twelve_seconds},
  };
  for (const auto& c : cases) {
    WaitRun run = Wait(c.script, c.configure);
    EXPECT_EQ(run.result.err.Message(), c.want_error) << c.name;
    ASSERT_NE(run.result.record, nullptr) << c.name;
    EXPECT_EQ(run.result.record->n, c.want_checks) << c.name;
  }
  // A GenericOpenAPIError of another status comes back unchanged, not wrapped.
  WaitRun unchanged = Wait({not_found});
  EXPECT_NE(base::IsA<oapierror::GenericOpenAPIError>(unchanged.result.err), nullptr);
}

std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}
void Log(const base::Context&, std::string_view message,
         const std::vector<std::pair<std::string, nlohmann::json>>& fields) {
  std::string line(message);
  for (const auto& [key, value] : fields) {
    line += " " + key + "=" + value.get<std::string>();
  }
  Logged().push_back(line);
}

// Each poll without an answer says for how long polls have had none, from
// the start of the first, and what the wait does.
TEST(AsyncActionHandler, EachPollWithoutAnAnswerIsLogged) {
  Logged().clear();
  WaitRun run = Wait({{false, Unanswered(), seconds(10)}, {false, Unanswered()}, {false, Unanswered()}, {true, {}}},
                     [](auto& h) { h.SetLog(Log).SetTimeout(std::chrono::minutes(90)); });
  EXPECT_FALSE(run.result.err) << run.result.err.Message();
  auto line = [](const char* none_for) {
    return std::string("the poll got no answer, and polls have had none for ") + none_for +
           ": the wait polls on until the service answers or its time-out of 1h30m0s ends it error=Get "
           "\"https://api/x\": Connection refused unanswered_for=" + none_for;
  };
  EXPECT_EQ(Logged(), (std::vector<std::string>{line("10s"), line("10s"), line("15s")}));
}

// A server that takes the poll and sends nothing: the transport ends the
// exchange at its stall limit, a poll without an answer, and the wait goes on.
TEST(AsyncActionHandler, APollThatHangsEndsAtTheStallLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> requests = 0;
  runtime::testutil::RawServer server([&](const auto&) -> std::string {
    if (requests++ == 0) {
      released.wait();
      return "";
    }
    return runtime::testutil::RawServer::Reply("200 OK", "application/json", "{}");
  });
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } releaser{release};
  std::vector<base::Error> failed;
  auto handler = New<Record>([&]() -> AsyncActionResult<Record> {
    runtime::Request req;
    req.url = server.URL("/x");
    req.stall_limit = seconds(1);
    auto got = runtime::HTTPClient().Do(std::move(req));
    if (!got.ok()) {
      failed.push_back(got.error());
      return {false, nullptr, got.error()};
    }
    return {true, std::make_shared<Record>(), {}};
  });
  handler.SetThrottle(std::chrono::milliseconds(10)).SetTimeout(runtime::testutil::kWaitBound);
  WaitResult<Record> result = handler.WaitWithContext(base::Context::Background());
  EXPECT_FALSE(result.err) << result.err.Message();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Message(),
            "Get \"" + server.URL("/x") + "\": the exchange stalled: less than 1 byte a second came for 1 s");
  EXPECT_TRUE(operation::NoAnswer(failed[0]));
  EXPECT_EQ(operation::OutcomeOf(failed[0]), operation::Outcome::kUnanswered);
  EXPECT_EQ(server.Seen().size(), 2u);
}

TEST(AsyncActionHandler, ThrottleZeroIsRefused) {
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
  };
  const std::string timed_out = "WaitWithContext() has timed out";
  const std::string canceled = "context canceled";
  auto pause = [](auto& h) { h.SetSleepBeforeWait(seconds(90)); };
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
  };
  for (const auto& c : cases) {
    WaitRun run = Wait(c.script, c.configure, c.canceled);
    EXPECT_EQ(run.started, c.want_started) << c.name;
    EXPECT_EQ(run.result.err.Message(), c.want_error) << c.name;
    if (c.want_error == canceled) {
      EXPECT_NE(base::IsA<base::CanceledError>(run.result.err), nullptr) << c.name;
    }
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
    std::promise<void>* sleeping;
    time_point Now() const override { return base::DefaultClock().Now(); }
    bool Sleep(const base::Context& ctx, duration d) const override {
      sleeping->set_value();
      return base::DefaultClock().Sleep(ctx, d);
    }
  };
  std::promise<void> sleeping;
  auto clock = std::make_shared<SignallingClock>();
  clock->sleeping = &sleeping;
  bool checked = false;
  auto handler = New<Record>([&]() -> AsyncActionResult<Record> {
    checked = true;
    return {true, nullptr, {}};
  });
  handler.SetSleepBeforeWait(std::chrono::minutes(2)).SetClock(clock);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto waited = std::async(std::launch::async, [&] { return handler.WaitWithContext(ctx); });
  sleeping.get_future().wait();
  cancel();
  // Bounds a failure only: the pause left would be two minutes.
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  WaitResult<Record> result = waited.get();
  EXPECT_EQ(result.err.Message(), "context canceled");
  EXPECT_FALSE(checked);
}

}  // namespace
}  // namespace sdk::core::wait
