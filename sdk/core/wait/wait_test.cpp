#include "sdk/core/wait/wait.h"

#include <gtest/gtest.h>

#include "sdk/core/runtime/http.h"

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
};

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
    return {step.done, std::make_shared<Record>(Record{static_cast<int>(i)}), step.err};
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
      // Polls every 5 s from 0 s: the one at 125 s is the first past 2 minutes.
      {"polls without an answer for more than 2 minutes end it", {unanswered},
       "found non-GenericOpenApiError: the polls had no answer for more than 2 minutes: " + refused, 26},
      {"an answer starts the count again",
       [&] {
         std::vector<Step> script(30, unanswered);
         script[12] = {false, Api(502)};
         script.push_back({true, {}});
         return script;
       }(),
       "", 31},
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
