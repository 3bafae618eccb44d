#include "base/clock.h"

#ifndef QV_CLOCK_SCALE
#define QV_CLOCK_SCALE 600
#endif

namespace base {
namespace {

// Test builds only: time runs QV_CLOCK_SCALE times faster than the wall clock.
class ScaledClock : public Clock {
 public:
  ScaledClock() : start_(std::chrono::system_clock::now()) {}
  time_point Now() const override {
    auto real = std::chrono::system_clock::now() - start_;
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(real * QV_CLOCK_SCALE);
  }
  bool Sleep(const Context& ctx, duration d) const override { return ctx.SleepFor(d / QV_CLOCK_SCALE); }

 private:
  time_point start_;
};

}  // namespace

std::shared_ptr<const Clock> DefaultClockPtr() {
  static const auto clock = std::make_shared<const ScaledClock>();
  return clock;
}
const Clock& DefaultClock() { return *DefaultClockPtr(); }

}  // namespace base
