#include "base/clock.h"

#ifndef QV_CLOCK_SCALE
#define QV_CLOCK_SCALE 600
#endif

namespace base {
namespace {

// Test builds only: a sleep of d takes d / QV_CLOCK_SCALE of real time, and
// the sleeping thread's clock then moves on by the whole of d. Time passes by
// waiting, never faster than the wall clock otherwise, so a wait of minutes
// makes the same checks before its time-out however loaded the machine is.
// Each thread keeps its own lead: waits side by side never use up each
// other's time.
class ScaledClock : public Clock {
 public:
  time_point Now() const override { return std::chrono::system_clock::now() + lead_; }
  bool Sleep(const Context& ctx, duration d) const override {
    if (!ctx.SleepFor(d / QV_CLOCK_SCALE)) {
      return false;
    }
    lead_ += d - d / QV_CLOCK_SCALE;
    return true;
  }

 private:
  static thread_local duration lead_;
};

thread_local Clock::duration ScaledClock::lead_{0};

}  // namespace

std::shared_ptr<const Clock> DefaultClockPtr() {
  static const auto clock = std::make_shared<const ScaledClock>();
  return clock;
}
const Clock& DefaultClock() { return *DefaultClockPtr(); }

}  // namespace base
