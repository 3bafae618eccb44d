#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base {

// Go's context.Context: an immutable chain carrying cancellation, a
// deadline, typed values and log fields. Copies are cheap and share state.
class Context {
 public:
  using Clock = std::chrono::steady_clock;
  struct Node;
  struct CancelState;

  // The empty root: never cancelled, no deadline, no values.
  static Context Background();

  // Whether the context was cancelled or its deadline passed.
  bool Done() const;
  // Empty while running; CanceledError or DeadlineExceededError once done.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks for up to `d`; returns false when the context ended first.
  bool SleepFor(std::chrono::nanoseconds d) const;
  // Blocks until the context ends: for ever when nothing can end it (Background).
  void Wait() const;

  Context WithValue(std::string key, std::any value) const;
  // The value stored under `key` as T, or nullptr (missing or another type).
  template <typename T>
  const T* Value(std::string_view key) const {
    const std::any* v = FindValue(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // Log fields: every log line written under this context carries them.
  Context WithField(std::string key, nlohmann::json value) const;
  // All fields, innermost last; a later field replaces an earlier one of the same key.
  std::vector<std::pair<std::string, nlohmann::json>> Fields() const;

  const std::shared_ptr<const Node>& node() const { return node_; }

 private:
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const std::any* FindValue(std::string_view key) const;
  std::shared_ptr<CancelState> State() const;

  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                Clock::time_point deadline);
  friend Context WithoutCancel(const Context& parent);
  static Context Derive(const Context& parent, std::shared_ptr<CancelState> state, bool detach);

  std::shared_ptr<const Node> node_;
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
// Keeps values and fields, drops cancellation and deadline (Go's context.WithoutCancel).
Context WithoutCancel(const Context& parent);

}  // namespace base
