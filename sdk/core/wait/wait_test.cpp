#include "sdk/core/wait/wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace sdk::core::wait {
namespace {

using std::chrono::seconds;

struct Record {
  int n = 0;
};

base::Error Api(int64_t status) { return oapierror::NewGenericOpenAPIError(status, "", std::to_string(status)); }

// One scripted check result; `takes` is how long the check runs on the fake clock.
struct Step {
  bool done = false;
  base::Error err;
  seconds takes{0};
};

struct WaitRun {
  WaitResult<Record> result;
  std::vector<seconds> started;  // when each check started, from the call
};

WaitRun Wait(const std::vector<Step>& script, std::function<void(AsyncActionHandler<Record>&)> configure = nullptr,
         base::Context ctx = base::Context::Background()) {
  auto clock = std::make_shared<base::FakeClock>();
  const auto start = clock->Now();
  WaitRun run;
  size_t i = 0;
  auto handler = New<Record>([&]() -> AsyncActionResult<Record> {
    run.started.push_back(std::chrono::duration_cast<seconds>(clock->Now() - start));
    const Step& step = script[std::min(i, script.size() - 1)];
    clock->Advance(step.takes);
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
  };
  const Case cases[] = {
      {"done wins over a first 502", {{true, Api(502)}}, "", 1},
      {"done with 404 ends with the 404", {{true, Api(404)}}, "404, status code 404, Body: \n", 1},
      {"fifth temporary error ends it, successes between do not reset",
       {{false, Api(502)}, {false, Api(502)}, {false, Api(504)}, {false, Api(502)}, {false, {}}, {false, Api(504)}},
       "temporary error was found and the retry limit was reached: 504, status code 504, Body: \n", 6},
      {"wrapped 502 is not temporary",
       {{false, base::Wrap(Api(502), "reading instance: %w")}},
       "found non-GenericOpenApiError: reading instance: 502, status code 502, Body: \n", 1},
      {"plain error", {{false, base::New("boom")}}, "found non-GenericOpenApiError: boom", 1},
      {"finished after polling", {{false, {}}, {false, {}}, {true, {}}}, "", 3},
  };
  for (const auto& c : cases) {
    WaitRun run = Wait(c.script);
    EXPECT_EQ(run.result.err.Message(), c.want_error) << c.name;
    ASSERT_NE(run.result.record, nullptr) << c.name;
    EXPECT_EQ(run.result.record->n, c.want_checks) << c.name;
  }
  // A GenericOpenAPIError of another status comes back unchanged, not wrapped.
  WaitRun not_found = Wait({{false, Api(404)}});
  EXPECT_NE(base::IsA<oapierror::GenericOpenAPIError>(not_found.result.err), nullptr);
}

TEST(AsyncActionHandler, ThrottleZeroIsRefused) {
  WaitRun run = Wait({{true, {}}}, [](auto& h) { h.SetThrottle(seconds(0)); });
  EXPECT_EQ(run.result.err.Message(), "throttle can't be 0");
  EXPECT_EQ(run.result.record, nullptr);
  EXPECT_TRUE(run.started.empty());
}

TEST(AsyncActionHandler, Timing) {
  auto [canceled, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::function<void(AsyncActionHandler<Record>&)> configure;
    base::Context ctx;
    std::vector<seconds> want_started;
    std::string want_error;
  };
  const std::string timed_out = "WaitWithContext() has timed out";
  const Case cases[] = {
      {"ticks every throttle until the timeout",
       {{false, {}}},
       [](auto& h) { h.SetTimeout(seconds(12)); },
       base::Context::Background(),
       {seconds(0), seconds(5), seconds(10)},
       timed_out},
      {"a slow check is followed at once, passed ticks are not made up",
       {{false, {}, seconds(12)}, {false, {}}, {true, {}}},
       nullptr,
       base::Context::Background(),
       {seconds(0), seconds(12), seconds(15)},
       ""},
      {"the pause runs to its end under a cancelled context, then one check",
       {{false, {}}},
       [](auto& h) { h.SetSleepBeforeWait(seconds(10)); },
       canceled,
       {seconds(10)},
       timed_out},
      {"a timeout shorter than the pause still gets one check",
       {{false, {}}},
       [](auto& h) { h.SetSleepBeforeWait(seconds(10)).SetTimeout(seconds(1)); },
       base::Context::Background(),
       {seconds(10)},
       timed_out},
      {"a cancelled context ends the wait after a check that finished nothing",
       {{false, {}}},
       nullptr,
       canceled,
       {seconds(0)},
       timed_out},
  };
  for (const auto& c : cases) {
    WaitRun run = Wait(c.script, c.configure, c.ctx);
    EXPECT_EQ(run.started, c.want_started) << c.name;
    EXPECT_EQ(run.result.err.Message(), c.want_error) << c.name;
    ASSERT_NE(run.result.record, nullptr) << c.name;
    EXPECT_EQ(run.result.record->n, static_cast<int>(c.want_started.size())) << c.name << ": last check's record";
  }
}

}  // namespace
}  // namespace sdk::core::wait
