#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/core/oapierror/oapierror.h"

namespace sdk::core::wait {

// What a 404 of the service's own means to one of a wait's reads.
enum class NotFound : unsigned char {
  kEnds,    // the object is gone while the wait needs it
  kNotYet,  // a new object not visible yet: passes for Policy::notYetFor from the wait's start
  kGone,    // what the wait awaits (a delete): the wait is done
};

// What one read of a wait's check may meet, and what each reply of the
// service's own means. A poll without an answer and a reply that is not the
// service's own (a gateway's or proxy's page or text, an empty 5xx) are
// judged before any row: they pass in every wait until its own time-out.
// The service's own "try again later" (kRetryHTTPErrorStatusCodes) passes
// in every row until the wait's limit'th, counted over the whole wait.
struct ReadRule {
  NotFound notFound = NotFound::kEnds;
  // The service's own statuses from passFrom to passTo pass for the whole
  // wait, uncounted.
  int64_t passFrom = 0;
  int64_t passTo = -1;
  // The error a reply of the service's ends the wait with, made of it and
  // its status; none: the reply itself.
  base::Error (*ends)(const base::Error& reply, int64_t status) = nullptr;
  // Put around a failure that is no reply at all (a token endpoint's
  // refusal, a request that could not be made here): "...: %w"; empty: none.
  std::string_view noReply;

  // ReadRule{}.NotFoundIs(NotFound::kNotYet).Passing(500, 599): each setting
  // on a copy.
  constexpr ReadRule NotFoundIs(NotFound n) const { return Set(&ReadRule::notFound, n); }
  constexpr ReadRule Passing(int64_t from, int64_t to) const {
    return Set(&ReadRule::passFrom, from).Set(&ReadRule::passTo, to);
  }
  constexpr ReadRule EndingAs(base::Error (*e)(const base::Error&, int64_t)) const { return Set(&ReadRule::ends, e); }
  constexpr ReadRule NoReplyAs(std::string_view text) const { return Set(&ReadRule::noReply, text); }

 private:
  template <typename M, typename V>
  constexpr ReadRule Set(M ReadRule::*member, V value) const {
    ReadRule copy = *this;
    copy.*member = value;
    return copy;
  }
};

// One wait's judgement of its polls, read by HandleError alone.
struct Policy {
  // The check's reads, by the index a check reports (AsyncActionResult::read).
  std::vector<ReadRule> reads;
  // How long from the wait's start a kNotYet 404 passes.
  std::chrono::nanoseconds notYetFor{0};
  int tempErrRetryLimit = 5;
};

// A check's error that is its own verdict, not what a read met: judged by
// the plain rule, ReadRule{}.
inline constexpr size_t kOwnVerdict = std::numeric_limits<size_t>::max();

// What one check reports: whether the action is finished, the latest record
// (may be null) and an error, with the read it came from.
template <typename T>
struct AsyncActionResult {
  AsyncActionResult() = default;
  AsyncActionResult(bool d, std::shared_ptr<T> r, base::Error e, size_t from = kOwnVerdict)
      : done(d), record(std::move(r)), err(std::move(e)), read(from) {}

  bool done = false;
  std::shared_ptr<T> record;
  base::Error err;
  size_t read = kOwnVerdict;
};

// What bounds one poll: the wait's own deadline, on the context's clock. A
// check sends its requests under Within(ctx), so that none outlasts the wait.
struct PollBound {
  base::Context::Clock::time_point deadline;
  base::Context Within(const base::Context& ctx) const { return base::WithDeadline(ctx, deadline).first; }
};

template <typename T>
using AsyncActionCheck = std::function<AsyncActionResult<T>(const PollBound& bound)>;

// Who kept a poll from the service's answer.
enum class Culprit : unsigned char {
  kUnreached,      // the service's endpoint: not reached, no reply, a reply cut short
  kTokenEndpoint,  // the token request the poll needed first: no answer, busy or failing
  kGateway,        // a gateway or proxy on the way, answering in the service's place
  kEmptyReply,     // an empty reply of 500 or more, which names nobody
  kNotTheService,  // a server that is not the service: a page below 500, a portal's reply
};

// What a wait's polls rode out without the service's answer: how long, each
// outage from the start of its first poll without an answer to the end of
// the poll that was answered (or the wait's end), summed; and who failed
// them.
struct Outage {
  std::chrono::nanoseconds lasted{0};
  unsigned culprits = 0;  // a bit for each Culprit met

  void Add(Culprit c) { culprits |= 1u << static_cast<unsigned>(c); }
  bool Met(Culprit c) const { return (culprits & (1u << static_cast<unsigned>(c))) != 0; }
};

// Who failed the polls of an outage, as a warning says it: "the token
// endpoint gave no token, and a gateway or proxy on the way answered in the
// service's place".
std::string CulpritsText(const Outage& outage);

// What WaitWithContext hands back: the last check's record and the error,
// if any, and what its polls rode out.
template <typename T>
struct WaitResult {
  std::shared_ptr<T> record;
  base::Error err;
  Outage outage;
};

// Statuses of the service's own replies that say "try again later": they
// pass in every wait, counted, until the limit'th ends it.
inline constexpr std::array<int64_t, 4> kRetryHTTPErrorStatusCodes = {429, 502, 503, 504};

// How long after its create the service's 404 may mean only that a new
// object is not visible yet; later it means the object is gone.
inline constexpr std::chrono::minutes kNewObjectVisibleWithin{5};

// The most often a lasting outage is logged: its first poll, then once a
// minute, then when the service answers again.
inline constexpr std::chrono::minutes kOutageLogEvery{1};

// Where a wait writes its warnings: the provider log's Warn.
using Log = void (*)(const base::Context& ctx, std::string_view message,
                     const std::vector<std::pair<std::string, nlohmann::json>>& fields);

// The wait ran out of its own time ("WaitWithContext() has timed out", with
// what its last polls met). A text of its own: nothing judges it as the last
// poll's answer.
class TimedOutError : public base::ErrorNode {
 public:
  explicit TimedOutError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

// The caller stopped the wait (Ctrl-C, or Terraform's stop): its
// cancellation, reachable by unwrapping.
class StoppedError : public base::ErrorNode {
 public:
  explicit StoppedError(base::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return "the wait was stopped (Ctrl-C or Terraform's stop)"; }
  const base::Error* Unwrap() const override { return &cause_; }

 private:
  base::Error cause_;
};

// 1h30m0s, 2m5s, 45s: a duration as the log and the texts write it.
std::string DurationText(std::chrono::nanoseconds d);

// Whether a poll that failed so got no answer of the service: no answer at
// all (operation::NoAnswer), or a reply that is not the service's own. Such a
// poll passes in every wait until its time-out.
bool NoServiceAnswer(const base::Error& err);

namespace internal {

// What one wait keeps across its polls.
struct ErrorState {
  int temporary = 0;
  // When the first of the polls in a row without the service's answer began.
  std::optional<base::Clock::time_point> unansweredSince;
  // When that outage was last logged.
  base::Clock::time_point warned;
  // Outages that ended, summed, and who failed every outage's polls.
  Outage outage;
  // What the last poll met and let pass, for the time-out to name.
  base::Error last;
};
// What one check said, and when.
struct Poll {
  bool done;
  const base::Error& err;
  size_t read;
  base::Clock::time_point start;   // of the wait
  base::Clock::time_point polled;  // when the check began
  base::Clock::time_point now;     // when it ended
};
// What a poll comes to: the wait ends well (done), ends with err, or goes
// on, its next poll not before `asked` from now where a reply asked so
// (Retry-After).
struct Verdict {
  bool done = false;
  base::Error err;
  std::chrono::nanoseconds asked{0};
};
struct Judge {
  const Policy& policy;
  std::chrono::nanoseconds timeout;
  Log log;
};
Verdict HandleError(const base::Context& ctx, ErrorState& state, const Judge& judge, const Poll& poll);
// "WaitWithContext() has timed out", with what the last poll met where it
// let something pass: polls without the service's answer for a while, a
// status of the service's own that passes.
base::Error TimedOut(const ErrorState& state, base::Clock::time_point now);
// What a wait that its caller's context ended ends with: a stop
// (StoppedError), or the context's deadline.
base::Error Ended(const base::Context& ctx);
// A poll that a stop ended: logged as a stop, not as a poll without an answer.
void Stopped(const base::Context& ctx, const Judge& judge);
// The wait's outages, one still open at `now` (the wait's end) included.
Outage Unanswered(const ErrorState& state, base::Clock::time_point now);

// What bounds a poll that starts at `now` of a wait that ends at
// `deadline`, on the context's clock. A poll that starts past it (the first,
// after a pause longer than the time-out) runs unbounded by it.
PollBound BoundOf(base::Clock::time_point now, base::Clock::time_point deadline);
// Whether the wait's own deadline ended a poll that got no answer (`now`,
// on the wait's clock, when the poll ended). A transport may end the
// exchange a little before the clock reads the deadline, so the deadline the
// error names tells as well; an inner bound that ran out (a token request's
// own, a request's total) names an earlier one, and the wait goes on.
bool CutAtDeadline(const base::Error& err, const PollBound& bound, base::Clock::time_point now,
                   base::Clock::time_point deadline);

}  // namespace internal

// Polls a check until it reports done, an error ends the wait, the time runs
// out ("WaitWithContext() has timed out") or the caller's context ends (its
// Err). Made, configured and waited on once, on the caller's thread.
template <typename T>
class AsyncActionHandler {
 public:
  using duration = std::chrono::nanoseconds;

  // The plain policy: one read, its 502 and 504 temporary, any other reply
  // of the service's ending the wait unchanged.
  explicit AsyncActionHandler(AsyncActionCheck<T> check, Policy p = {{ReadRule{}}})
      : checkFn(std::move(check)), policy(std::move(p)) {}

  AsyncActionHandler& SetThrottle(duration d) { throttle = d; return *this; }
  AsyncActionHandler& SetTimeout(duration d) { timeout = d; return *this; }
  AsyncActionHandler& SetSleepBeforeWait(duration d) { sleepBeforeWait = d; return *this; }
  AsyncActionHandler& SetTempErrRetryLimit(int limit) { policy.tempErrRetryLimit = limit; return *this; }
  // For this long from the wait's start, a read whose 404 means that its
  // object is not there yet passes it; later the 404 ends the wait.
  AsyncActionHandler& SetWaitThroughNotFound(duration d) { policy.notYetFor = d; return *this; }
  // Tests replace the clock; the default is the process clock.
  AsyncActionHandler& SetClock(std::shared_ptr<const base::Clock> c) { clock = std::move(c); return *this; }
  // An outage is logged there; nowhere by default.
  AsyncActionHandler& SetLog(Log l) { log = l; return *this; }

  const Policy& GetPolicy() const { return policy; }
  duration GetTimeout() const { return timeout; }

  WaitResult<T> WaitWithContext(const base::Context& ctx) const;

 private:
  AsyncActionCheck<T> checkFn;
  Policy policy;
  duration sleepBeforeWait{0};
  duration throttle = std::chrono::seconds(5);
  duration timeout = std::chrono::minutes(30);
  std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr();
  Log log = nullptr;
};

template <typename T>
AsyncActionHandler<T> New(AsyncActionCheck<T> check) {
  return AsyncActionHandler<T>(std::move(check));
}

template <typename T>
WaitResult<T> AsyncActionHandler<T>::WaitWithContext(const base::Context& ctx) const {
  if (throttle == duration(0)) {
    return {nullptr, base::New("throttle can't be 0"), {}};
  }
  const auto start = clock->Now();
  const auto deadline = start + timeout;
  // Every sleep ends with the caller's context, the pause too: pauses run to
  // a minute and more, and a call that Terraform stopped must return while it
  // can still hand back what was created. The timeout never cuts it short.
  if (!clock->Sleep(ctx, sleepBeforeWait)) {
    return {nullptr, internal::Ended(ctx), {}};
  }

  const auto ticker_start = clock->Now();
  auto next_tick = ticker_start + throttle;
  internal::ErrorState errors;
  const internal::Judge judge{policy, timeout, log};
  auto ended = [&](std::shared_ptr<T> record, base::Error err) {
    return WaitResult<T>{std::move(record), std::move(err), internal::Unanswered(errors, clock->Now())};
  };
  while (true) {
    const auto polled = clock->Now();
    const PollBound bound = internal::BoundOf(polled, deadline);
    AsyncActionResult<T> result = checkFn(bound);
    const auto now = clock->Now();
    // Once the caller has gone the wait ends; a check that failed then was
    // most likely cut short by it, so the stop is what to report.
    if (ctx.Err()) {
      if (result.done && !result.err) {
        return ended(result.record, {});
      }
      internal::Stopped(ctx, judge);
      return ended(result.record, internal::Ended(ctx));
    }
    // A poll that the wait's own deadline cut short met no answer of its own.
    if (result.err && internal::CutAtDeadline(result.err, bound, now, deadline)) {
      return ended(result.record, internal::TimedOut(errors, now));
    }
    const internal::Verdict verdict =
        internal::HandleError(ctx, errors, judge, {result.done, result.err, result.read, start, polled, now});
    if (verdict.done) {
      return ended(result.record, {});
    }
    if (verdict.err) {
      return ended(result.record, verdict.err);
    }
    // The next poll: at the next tick; at once after a check that outlasted
    // the period (the one pending tick fires, the ones that passed meanwhile
    // are dropped); later where a reply asked to be left alone for a while,
    // but never past the deadline.
    auto due = next_tick;
    if (now >= next_tick) {
      due = now;
    }
    if (verdict.asked > duration(0)) {
      due = verdict.asked >= deadline - now ? deadline : std::max(due, now + verdict.asked);
    }
    if (due >= deadline) {
      if (deadline > now && !clock->Sleep(ctx, deadline - now)) {
        return ended(result.record, internal::Ended(ctx));
      }
      return ended(result.record, internal::TimedOut(errors, clock->Now()));
    }
    if (due > now && !clock->Sleep(ctx, due - now)) {
      return ended(result.record, internal::Ended(ctx));
    }
    next_tick = ticker_start + ((due - ticker_start) / throttle + 1) * throttle;
  }
}

}  // namespace sdk::core::wait
