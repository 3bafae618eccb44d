/*
 * Keeps simulated time under a mutex in state that copies of the clock share, so moving a copy
 * moves the original too.
 */
#include "base/clock.h"

#include <mutex>

namespace base {

struct FakeClock::State {
  mutable std::mutex mu;
  time_point now;
  duration slept{0};
};

FakeClock::FakeClock(time_point start) : state_(std::make_shared<State>()) { state_->now = start; }

Clock::time_point FakeClock::Now() const {
  std::lock_guard lock(state_->mu);
  return state_->now;
}

bool FakeClock::Sleep(const Context& ctx, duration d) const {
  if (ctx.Done()) {
    return false;
  }
  std::lock_guard lock(state_->mu);
  state_->now += d;
  state_->slept += d;
  return true;
}

// Moves the time without counting as sleep: after a Sleep of 5 minutes and an Advance of 1, Now is
// 6 minutes on and Slept gives 5.
void FakeClock::Advance(duration d) {
  std::lock_guard lock(state_->mu);
  state_->now += d;
}

Clock::duration FakeClock::Slept() const {
  std::lock_guard lock(state_->mu);
  return state_->slept;
}

}  // namespace base
