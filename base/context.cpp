/*
 * Implements contexts as immutable nodes linked from child to parent, with the mutable part,
 * cancellation, held apart in states that each have a mutex. A node that adds a value or field
 * shares its parent's state; a cancellable one gets a new state, which the parent's state lists
 * weakly. Cancelling therefore runs down through states, while value and field lookups run up
 * through nodes. Deadlines are not pushed down: a new state copies the earlier one when it is
 * made, and a passed deadline is noticed by comparing it with the clock.
 */
#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {

struct Context::CancelState {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<CancelState>> children;

  // Caller holds mu. Long-lived parents (the provider's stop context) see
  // many short-lived children, so expired entries are dropped as we go.
  void AddChild(const std::shared_ptr<CancelState>& child) {
    if (children.size() >= 32) {
      std::erase_if(children, [](const auto& w) { return w.expired(); });
    }
    children.push_back(child);
  }

  void Cancel() {
    std::vector<std::weak_ptr<CancelState>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) {
        return;
      }
      canceled = true;
      // The list is taken out under the lock and walked after its release, so a parent's mutex is
      // not held while a child's is locked. A second Cancel finds the flag set and returns early.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) {
        kid->Cancel();
      }
    }
  }
};

struct Context::Node {
  std::shared_ptr<const Node> parent;
  // The nearest cancellation state, shared with descendants; null = never done.
  std::shared_ptr<CancelState> state;
  enum class Kind { kRoot, kCancel, kValue, kField } kind = Kind::kRoot;
  std::string key;
  std::any value;
  nlohmann::json field;
};

Context Context::Background() {
  static const auto root = std::make_shared<const Node>();
  return Context(root);
}

std::shared_ptr<Context::CancelState> Context::State() const { return node_->state; }

bool Context::Done() const { return static_cast<bool>(Err()); }

Error Context::Err() const {
  auto state = State();
  if (!state) {
    return {};
  }
  std::lock_guard lock(state->mu);
  // Cancellation is tested first, so a context that was cancelled and is also past its deadline
  // reports CanceledError.
  if (state->canceled) {
    return MakeError<CanceledError>();
  }
  if (state->deadline && Clock::now() >= *state->deadline) {
    return MakeError<DeadlineExceededError>(*state->deadline);
  }
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  auto state = State();
  if (!state) {
    return std::nullopt;
  }
  std::lock_guard lock(state->mu);
  return state->deadline;
}

bool Context::SleepFor(std::chrono::nanoseconds d) const {
  auto until = Clock::now() + d;
  auto state = State();
  if (!state) {
    std::this_thread::sleep_until(until);
    return true;
  }
  std::unique_lock lock(state->mu);
  auto limit = until;
  if (state->deadline && *state->deadline < limit) {
    limit = *state->deadline;
  }
  bool canceled = state->cv.wait_until(lock, limit, [&] { return state->canceled; });
  if (canceled) {
    return false;
  }
  // Reached without a cancel: either the full time passed or the deadline cut it short. With d = 5
  // s and a deadline in 20 ms, the wait ends at 20 ms, now is still before until, and the result
  // is false.
  return Clock::now() >= until || !(state->deadline && *state->deadline <= until);
}

void Context::Wait() const {
  auto state = State();
  if (!state) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(24));
    }
  }
  std::unique_lock lock(state->mu);
  auto ended = [&] { return state->canceled; };
  if (state->deadline) {
    state->cv.wait_until(lock, *state->deadline, ended);
  } else {
    state->cv.wait(lock, ended);
  }
}

const std::any* Context::FindValue(std::string_view key) const {
  // Walks from the innermost node outwards, so a newer value hides an older one of the same key.
  // The pointer leads into the node and lasts only while some context keeps that node.
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->kind == Node::Kind::kValue && n->key == key) {
      return &n->value;
    }
  }
  return nullptr;
}

Context Context::WithValue(std::string key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->state = node_->state;
  n->kind = Node::Kind::kValue;
  n->key = std::move(key);
  n->value = std::move(value);
  return Context(std::move(n));
}

Context Context::WithField(std::string key, nlohmann::json value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->state = node_->state;
  n->kind = Node::Kind::kField;
  n->key = std::move(key);
  n->field = std::move(value);
  return Context(std::move(n));
}

std::vector<std::pair<std::string, nlohmann::json>> Context::Fields() const {
  std::vector<const Node*> chain;
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->kind == Node::Kind::kField) {
      chain.push_back(n);
    }
  }
  std::vector<std::pair<std::string, nlohmann::json>> out;
  // Runs from the root inwards, so a repeated key takes the newest value but keeps the place of
  // its first use.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto existing = std::find_if(out.begin(), out.end(),
                                 [&](const auto& f) { return f.first == (*it)->key; });
    if (existing != out.end()) {
      existing->second = (*it)->field;
    } else {
      out.emplace_back((*it)->key, (*it)->field);
    }
  }
  return out;
}

Context Context::Derive(const Context& parent, std::shared_ptr<CancelState> state, bool /*detach*/) {
  auto n = std::make_shared<Node>();
  n->parent = parent.node_;
  n->kind = Node::Kind::kCancel;
  n->state = std::move(state);
  return Context(std::move(n));
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto state = std::make_shared<Context::CancelState>();
  state->deadline = deadline;
  if (auto up = parent.State()) {
    // Held while the parent is checked and the child is added: a cancel between the two steps
    // would otherwise miss the child.
    std::lock_guard lock(up->mu);
    // A child can't outlast its parent's deadline: asking for 10 s under a parent with 5 s left
    // gives 5 s.
    if (up->deadline && *up->deadline < deadline) {
      state->deadline = up->deadline;
    }
    if (up->canceled) {
      // A cancelled parent has already emptied its list, so the child starts out cancelled instead
      // of being added.
      state->canceled = true;
    } else {
      up->AddChild(state);
    }
  }
  Context ctx = Context::Derive(parent, state, false);
  // The function holds the state itself, so it works after the context is gone and may be called
  // repeatedly.
  return {ctx, [state] { state->Cancel(); }};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<Context::CancelState>();
  if (auto up = parent.State()) {
    std::lock_guard lock(up->mu);
    state->deadline = up->deadline;
    if (up->canceled) {
      state->canceled = true;
    } else {
      up->AddChild(state);
    }
  }
  Context ctx = Context::Derive(parent, state, false);
  return {ctx, [state] { state->Cancel(); }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Context WithoutCancel(const Context& parent) { return Context::Derive(parent, nullptr, true); }

}  // namespace base
