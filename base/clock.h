#pragma once

#include <chrono>
#include <memory>

#include "base/context.h"

namespace base {

// The wall clock and sleeper that code which waits or reads the time takes,
// so tests can replace it and never sleep for real.
class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  using duration = std::chrono::nanoseconds;
  virtual ~Clock() = default;
  virtual time_point Now() const = 0;
  // Waits for `d` or until ctx ends; false when ctx ended first.
  virtual bool Sleep(const Context& ctx, duration d) const = 0;
};

// The process clock. The shipped binary links the real one
// (base_system_clock); test builds may link base_scaled_clock, whose sleeps
// are short and move the sleeping thread's clock on by their full length, so
// that waits of minutes take seconds.
const Clock& DefaultClock();
std::shared_ptr<const Clock> DefaultClockPtr();

// A clock that only moves when slept on or advanced; for tests.
class FakeClock : public Clock {
 public:
  explicit FakeClock(time_point start = time_point(std::chrono::seconds(1700000000)));
  time_point Now() const override;
  bool Sleep(const Context& ctx, duration d) const override;
  void Advance(duration d);
  // Total time slept through Sleep().
  duration Slept() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace base
