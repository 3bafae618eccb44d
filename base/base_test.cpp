/*
 * Checks error chains, Result, contexts, string helpers and the fake clock, mostly by comparing
 * exact output. The error tests build chains from the inside out and then search them from the
 * outermost node. The context tests use real threads and short real timeouts, while the clock test
 * moves simulated time only.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/strings.h"

namespace base {
namespace {

// Carries a code beside its text, so a test can tell that As returned the original typed node and
// not only a matching message.
class CodedError : public ErrorNode {
 public:
  explicit CodedError(int code) : code(code) {}
  std::string Message() const override { return "coded " + std::to_string(code); }
  int code;
};

TEST(Error, WrapKeepsCauseReachable) {
  Error inner = MakeError<CodedError>(502);
  Error outer = Wrap(Wrap(inner, "get new access token: %w"), "setting up: %w");
  EXPECT_EQ(outer.Message(), "setting up: get new access token: coded 502");
  ASSERT_NE(As<CodedError>(outer), nullptr);
  EXPECT_EQ(As<CodedError>(outer)->code, 502);
  // IsA looks at the outermost node alone, here a wrapper, so it finds nothing where As walked
  // down to the cause.
  EXPECT_EQ(IsA<CodedError>(outer), nullptr);
  EXPECT_NE(IsA<CodedError>(inner), nullptr);
  EXPECT_TRUE(Error().ok());
}

// Advice ends the text on a line of its own, once: an error that holds some
// takes no other, however deep it holds it.
TEST(Error, AdviceIsGivenOnceAndLast) {
  const Error proxy = Advise(New("CONNECT tunnel failed, response 407"), "Check https_proxy.");
  EXPECT_EQ(proxy.Message(), "CONNECT tunnel failed, response 407\nCheck https_proxy.");
  const Error exchange = Wrap(proxy, "Post \"https://x/token\": %w");
  EXPECT_TRUE(HoldsAdvice(exchange));
  // The advice sits one level down, under the Wrap, and still makes Advise return the error
  // unchanged.
  EXPECT_EQ(Advise(exchange, "Check the token endpoint.").Message(),
            "Post \"https://x/token\": CONNECT tunnel failed, response 407\nCheck https_proxy.");
  EXPECT_FALSE(HoldsAdvice(New("boom")));
  EXPECT_FALSE(HoldsAdvice(Advise(New("boom"), "")));
  // A text that ends its line keeps ending so.
  EXPECT_EQ(Advise(New("status code 400\n"), "Check the key.").Message(), "status code 400\nCheck the key.\n");
  const Error advised = Advise(MakeError<CodedError>(400), "Check the key.");
  EXPECT_EQ(Unadvised(advised).Message(), "coded 400");
  EXPECT_NE(IsA<CodedError>(Unadvised(advised)), nullptr);
  // Only advice put on the error itself comes off.
  EXPECT_EQ(Unadvised(exchange).Message(), exchange.Message());
}

// Where a text says what to do itself, an advice deep in its chain is said
// without "try again later", its own words kept; other advice stays whole.
TEST(Error, WithoutRetrySaysTheAdviceWithoutTryingAgain) {
  // The body itself says "try again later", which shows that only the full advice sentence is
  // replaced and the server's words survive.
  const Error busy = Advise(New("status code 503, Body: try again later"),
                            "The token endpoint is busy or failing; try again later.",
                            "The token endpoint is busy or failing.");
  const Error poll = Wrap(Wrap(busy, "get new access token: %w"), "Get \"https://x/i\": %w");
  EXPECT_EQ(poll.Message(),
            "Get \"https://x/i\": get new access token: status code 503, Body: try again later\nThe token endpoint "
            "is busy or failing; try again later.");
  EXPECT_EQ(WithoutRetry(poll),
            "Get \"https://x/i\": get new access token: status code 503, Body: try again later\nThe token endpoint "
            "is busy or failing.");
  const Error proxy = Wrap(Advise(New("CONNECT refused"), "Check https_proxy."), "Get \"https://x/i\": %w");
  EXPECT_EQ(WithoutRetry(proxy), proxy.Message());
  EXPECT_EQ(WithoutRetry(New("boom")), "boom");
}

TEST(Result, ValueOrError) {
  Result<int> good = 7;
  Result<int> bad = New("boom");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "boom");
}

TEST(Context, CancelReachesDescendantsNotAncestors) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  // The value must be a std::string: a bare literal would be held as const char*, and the lookup
  // by std::string below would give nullptr.
  auto valued = parent.WithValue("k", std::string("v")).WithField("project_id", "p");
  auto [child, cancel_child] = WithCancel(valued);
  auto detached = WithoutCancel(child);

  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());

  auto [child2, cancel2] = WithCancel(valued);
  // The cancel may run before or after the sleep starts; both orders give false, since the sleep
  // tests the flag before it waits.
  std::thread t([&, c = cancel_parent] { c(); });
  EXPECT_FALSE(child2.SleepFor(std::chrono::seconds(10)));
  t.join();
  EXPECT_NE(IsA<CanceledError>(child2.Err()), nullptr);
  // Detaching dropped the state, so neither the child's cancel nor the parent's shows here, though
  // value and field remain.
  EXPECT_FALSE(detached.Done());
  ASSERT_NE(detached.Value<std::string>("k"), nullptr);
  EXPECT_EQ(*detached.Value<std::string>("k"), "v");
  EXPECT_EQ(detached.Value<int>("k"), nullptr);
  ASSERT_EQ(detached.Fields().size(), 1u);
}

TEST(Context, DeadlineEndsSleepAndFieldsOverride) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  // The deadline at 20 ms comes before the 5 s end, so the sleep stops early and reports false.
  EXPECT_FALSE(ctx.SleepFor(std::chrono::seconds(5)));
  EXPECT_NE(IsA<DeadlineExceededError>(ctx.Err()), nullptr);
  // From the root the fields are a=1, b=2, a=3: the last replaces the first in its place, giving
  // a=3, b=2.
  auto f = Context::Background().WithField("a", 1).WithField("b", 2).WithField("a", 3).Fields();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].first, "a");
  EXPECT_EQ(f[0].second, 3);
}

TEST(Context, WaitEndsWithACancelledAncestorOrTheDeadline) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  std::thread t([c = cancel_parent] { c(); });
  // Wait has no time limit here, so a cancel that failed to reach the child would hang the test.
  child.Wait();
  t.join();
  EXPECT_NE(IsA<CanceledError>(child.Err()), nullptr);
  auto [timed, cancel_timed] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  timed.Wait();
  EXPECT_NE(IsA<DeadlineExceededError>(timed.Err()), nullptr);
}

TEST(Strings, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01", "\"\\n\\t\\x01\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

TEST(Strings, RepairAndTrim) {
  // The literals are split because a hex escape takes every hex digit after it, and b is one. The
  // lone 0xff and the cut-off 0xc3 each become U+FFFD.
  EXPECT_EQ(RepairUTF8("a\xff" "b\xc3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_TRUE(IsValidUTF8("\xf0\x9f\x98\x80"));
  // These bytes would decode to U+D800, a surrogate, which UTF-8 may not hold.
  EXPECT_FALSE(IsValidUTF8("\xed\xa0\x80"));
  EXPECT_EQ(TrimSpace("  404 Not Found \n"), "404 Not Found");
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_TRUE(EqualFold("TraceId", "traceid"));
}

TEST(Clock, FakeClockAdvancesOnSleep) {
  FakeClock clock;
  auto start = clock.Now();
  // Returns at once in real time; only the fake time moves.
  EXPECT_TRUE(clock.Sleep(Context::Background(), std::chrono::minutes(5)));
  EXPECT_EQ(clock.Now() - start, std::chrono::minutes(5));
}

}  // namespace
}  // namespace base
