#include "sdk/core/wait/wait.h"

#include <ctime>

#include <fmt/format.h>

#include "base/strings.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::wait {

std::string DurationText(std::chrono::nanoseconds d) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const auto hours = total / 3600;
  const auto minutes = total % 3600 / 60;
  const auto seconds = total % 60;
  if (hours > 0) {
    return fmt::format("{}h{}m{}s", hours, minutes, seconds);
  }
  if (minutes > 0) {
    return fmt::format("{}m{}s", minutes, seconds);
  }
  return fmt::format("{}s", seconds);
}

namespace internal {
namespace {

// A reply that came from somewhere other than the service: a gateway's or
// proxy's page or text, an empty 5xx, a success the service would not send.
const oapierror::GenericOpenAPIError* NotTheServices(const base::Error& err) {
  const auto* reply = operation::ReplyError(err);
  return reply != nullptr && reply->AnsweredBy != oapierror::Answerer::kService ? reply : nullptr;
}

}  // namespace
}  // namespace internal

bool NoServiceAnswer(const base::Error& err) {
  return operation::NoAnswer(err) || internal::NotTheServices(err) != nullptr;
}

namespace internal {
namespace {

constexpr std::string_view kTimedOut = "WaitWithContext() has timed out";

// Who failed a poll that got no answer of the service (NoServiceAnswer).
Culprit CulpritOf(const base::Error& err) {
  if (const auto* reply = NotTheServices(err)) {
    if (reply->AnsweredBy != oapierror::Answerer::kGateway) {
      return Culprit::kNotTheService;
    }
    return base::TrimSpace(reply->Body).empty() ? Culprit::kEmptyReply : Culprit::kGateway;
  }
  return operation::TokenFailed(err) ? Culprit::kTokenEndpoint : Culprit::kUnreached;
}

// A culprit in the log's words (what the poll met) and in a warning's (who failed).
struct Words {
  std::string_view met;
  std::string_view failed;
};
Words WordsOf(Culprit culprit) {
  switch (culprit) {
    case Culprit::kUnreached:
      return {"got no answer", "the service's endpoint could not be reached or did not answer"};
    case Culprit::kTokenEndpoint:
      return {"got no token from the token endpoint", "the token endpoint gave no token"};
    case Culprit::kGateway:
      return {"was answered by a gateway or proxy on the way, not by the service",
              "a gateway or proxy on the way answered in the service's place"};
    case Culprit::kEmptyReply:
      return {"got an empty reply that does not tell who answered", "empty replies did not tell who answered"};
    case Culprit::kNotTheService:
      return {"got a reply that did not come from the service", "a server that is not the service answered"};
  }
  return {};
}

// What a poll that got no answer of the service met, in the log's words.
std::string Met(const base::Error& err) { return std::string(WordsOf(CulpritOf(err)).met); }

// The poll's failure as the log shows it: a reply's own text, without the
// advice that the log's words give.
std::string Shown(const base::Error& err) {
  if (const auto* reply = base::IsA<oapierror::GenericOpenAPIError>(err)) {
    std::string text = reply->Text();
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }
  return err.Message();
}

// The last poll's text as a time-out names it: who answered stays, the
// advice to try again does not (the caller's words say what to do).
std::string Named(const base::Error& err) { return base::WithoutRetry(err); }

// 22:13:50 UTC: when an outage began, as the wait's clock has it.
std::string WallTime(base::Clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:02}:{:02}:{:02} UTC", utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string GoesOn(const Judge& judge) {
  return fmt::format("the wait polls on until the service answers or its time-out of {} ends it",
                     DurationText(judge.timeout));
}

// The poll got no answer of the service: the first of an outage is logged,
// then at most one a minute while it lasts.
void NoAnswerYet(const base::Context& ctx, ErrorState& state, const Judge& judge, const Poll& poll) {
  state.last = poll.err;
  state.outage.Add(CulpritOf(poll.err));
  if (!state.unansweredSince) {
    state.unansweredSince = poll.polled;
    state.warned = poll.now;
    if (judge.log != nullptr) {
      judge.log(ctx,
                fmt::format("a poll {} (at {}, {} into the wait): {}", Met(poll.err), WallTime(poll.polled),
                            DurationText(poll.polled - poll.start), GoesOn(judge)),
                {{"error", Shown(poll.err)}});
    }
    return;
  }
  if (poll.now - state.warned < kOutageLogEvery) {
    return;
  }
  state.warned = poll.now;
  if (judge.log != nullptr) {
    const std::string none_for = DurationText(poll.now - *state.unansweredSince);
    judge.log(ctx,
              fmt::format("no poll has had the service's answer since {}, for {} now; the last {}: {}",
                          WallTime(*state.unansweredSince), none_for, Met(poll.err), GoesOn(judge)),
              {{"error", Shown(poll.err)}, {"unanswered_for", none_for}});
  }
}

// The service answered: an outage before it ends, and is said to have. It
// lasted until the answer came, at the end of the poll.
void Answered(const base::Context& ctx, ErrorState& state, const Judge& judge, const Poll& poll) {
  if (!state.unansweredSince) {
    return;
  }
  const auto lasted = poll.now - *state.unansweredSince;
  state.outage.lasted += lasted;
  if (judge.log != nullptr) {
    judge.log(ctx,
              fmt::format("the service answers the polls again, after {} without an answer since {}",
                          DurationText(lasted), WallTime(*state.unansweredSince)),
              {{"unanswered_for", DurationText(lasted)}});
  }
  state.unansweredSince.reset();
}

base::Error NotAServiceError(const base::Error& err) { return base::Wrap(err, "found non-GenericOpenApiError: %w"); }

// How long the reply a poll met asked to be left alone (Retry-After of a
// 429 or 503, whoever sent it); none without one.
std::chrono::nanoseconds AskedOf(const base::Error& err, base::Clock::time_point now) {
  const auto* reply = operation::ReplyError(err);
  if (reply == nullptr) {
    return {};
  }
  const auto asked = runtime::AskedWait(reply->StatusCode, reply->RetryAfter, now);
  if (!asked) {
    return {};
  }
  // Past any wait's time-out, and within what nanoseconds hold.
  constexpr std::chrono::hours kLongest{24 * 365};
  return *asked >= kLongest ? std::chrono::nanoseconds(kLongest) : std::chrono::nanoseconds(*asked);
}

}  // namespace

bool CutAtDeadline(const base::Error& err, const PollBound& bound, base::Clock::time_point now,
                   base::Clock::time_point deadline) {
  if (!operation::NoAnswer(err)) {
    return false;
  }
  if (now >= deadline) {
    return true;
  }
  const auto* passed = base::As<base::DeadlineExceededError>(err);
  return passed != nullptr && passed->deadline() && *passed->deadline() >= bound.deadline;
}

PollBound BoundOf(base::Clock::time_point now, base::Clock::time_point deadline) {
  if (deadline <= now) {
    return {base::Context::Clock::time_point::max()};
  }
  return {base::Context::Clock::now() + (deadline - now)};
}

Verdict HandleError(const base::Context& ctx, ErrorState& state, const Judge& judge, const Poll& poll) {
  const base::Error& err = poll.err;
  if (!err) {
    Answered(ctx, state, judge, poll);
    state.last = {};
    return {poll.done, {}};
  }
  // The wait goes on: after a reply, not before the time it asked for.
  auto goes_on = [&] { return Verdict{poll.done, {}, poll.done ? std::chrono::nanoseconds(0) : AskedOf(err, poll.now)}; };
  // Asked of the whole chain, before any rule: an outage, or a reply that
  // is not the service's, says nothing of the object, in every wait.
  if (NoServiceAnswer(err)) {
    NoAnswerYet(ctx, state, judge, poll);
    return goes_on();
  }
  Answered(ctx, state, judge, poll);
  state.last = err;
  static const ReadRule kPlain{};
  const Policy& policy = judge.policy;
  const ReadRule& rule = poll.read < policy.reads.size() ? policy.reads[poll.read] : kPlain;
  // Only the error itself is judged by its status: a check that wrapped a
  // reply has judged it already.
  const auto* reply = base::IsA<oapierror::GenericOpenAPIError>(err);
  if (reply == nullptr) {
    const bool none = operation::ReplyError(err) == nullptr;
    return {false, NotAServiceError(none && !rule.noReply.empty() ? base::Wrap(err, rule.noReply) : err)};
  }
  const int64_t status = reply->StatusCode;
  if (status == 404) {
    switch (rule.notFound) {
      case NotFound::kGone:
        return {true, {}};
      case NotFound::kNotYet:
        // A check that reports done says the object is there: a 404 with it
        // is no object on its way.
        if (!poll.done && poll.polled - poll.start < policy.notYetFor) {
          return goes_on();
        }
        return {false, err};
      case NotFound::kEnds:
        break;
    }
  }
  if (status >= rule.passFrom && status <= rule.passTo) {
    return goes_on();
  }
  for (int64_t code : kRetryHTTPErrorStatusCodes) {
    if (status != code) {
      continue;
    }
    if (++state.temporary == policy.tempErrRetryLimit) {
      return {false, base::Wrap(err, "temporary error was found and the retry limit was reached: %w")};
    }
    return goes_on();
  }
  if (rule.ends != nullptr) {
    base::Error ended = rule.ends(err, status);
    return {false, base::IsA<oapierror::GenericOpenAPIError>(ended) != nullptr ? ended : NotAServiceError(ended)};
  }
  return {false, err};
}

base::Error TimedOut(const ErrorState& state, base::Clock::time_point now) {
  if (!state.last) {
    return base::MakeError<TimedOutError>(std::string(kTimedOut));
  }
  if (!state.unansweredSince) {
    return base::MakeError<TimedOutError>(
        fmt::format("{}; its last poll was answered so: {}", kTimedOut, Named(state.last)));
  }
  const std::string lasted = DurationText(now - *state.unansweredSince);
  if (NotTheServices(state.last) != nullptr && !operation::NoAnswer(state.last)) {
    return base::MakeError<TimedOutError>(
        fmt::format("{}: its polls had no answer of the service for the last {}, so the service may have finished "
                    "meanwhile; the last was answered so: {}",
                    kTimedOut, lasted, Named(state.last)));
  }
  return base::MakeError<TimedOutError>(
      fmt::format("{}: its polls had no answer for the last {}, so the service may have finished meanwhile: {}",
                  kTimedOut, lasted, Named(state.last)));
}

base::Error Ended(const base::Context& ctx) {
  base::Error err = ctx.Err();
  if (base::IsA<base::CanceledError>(err) != nullptr) {
    return base::MakeError<StoppedError>(std::move(err));
  }
  return err;
}

void Stopped(const base::Context& ctx, const Judge& judge) {
  if (judge.log != nullptr) {
    judge.log(ctx, "the operation was stopped during a poll: the wait ends", {});
  }
}

Outage Unanswered(const ErrorState& state, base::Clock::time_point now) {
  Outage outage = state.outage;
  if (state.unansweredSince) {
    outage.lasted += now - *state.unansweredSince;
  }
  return outage;
}

}  // namespace internal

std::string CulpritsText(const Outage& outage) {
  std::vector<std::string_view> failed;
  for (Culprit c : {Culprit::kTokenEndpoint, Culprit::kUnreached, Culprit::kGateway, Culprit::kEmptyReply,
                    Culprit::kNotTheService}) {
    if (outage.Met(c)) {
      failed.push_back(internal::WordsOf(c).failed);
    }
  }
  std::string text;
  for (size_t i = 0; i < failed.size(); ++i) {
    if (i > 0) {
      text += i + 1 < failed.size() ? ", " : failed.size() == 2 ? " and " : ", and ";
    }
    text += failed[i];
  }
  return text;
}

}  // namespace sdk::core::wait
