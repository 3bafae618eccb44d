/*
 * Gives the process the real clock: sleeps end early with their context, and one static instance
 * backs both accessors, so the reference outlives the call.
 */
#include "base/clock.h"

namespace base {
namespace {

class SystemClock : public Clock {
 public:
  time_point Now() const override { return std::chrono::system_clock::now(); }
  bool Sleep(const Context& ctx, duration d) const override { return ctx.SleepFor(d); }
};

}  // namespace

std::shared_ptr<const Clock> DefaultClockPtr() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}
const Clock& DefaultClock() { return *DefaultClockPtr(); }

}  // namespace base
