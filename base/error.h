#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error;

// One immutable node of an error chain. Typed errors derive from it; the
// chain is walked through Unwrap() as Go's errors.As does.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  virtual const Error* Unwrap() const { return nullptr; }
};

// A cheap, copyable handle to an immutable error; the empty handle means
// success, like Go's nil error.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The error's text; empty for success.
  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  const ErrorNode* node() const { return node_.get(); }
  // The wrapped cause, or nullptr.
  const Error* Cause() const { return node_ ? node_->Unwrap() : nullptr; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A plain error with a message, Go's errors.New.
Error New(std::string message);

// Go's fmt.Errorf with one %w: `format` holds "%w" once, replaced by the
// cause's text; the cause stays reachable through the chain.
Error Wrap(const Error& cause, std::string_view format);

// Builds a typed error node: MakeError<MyError>(args...).
template <typename T, typename... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// Go's errors.As: the first node of type T anywhere in the chain.
template <typename T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    if (auto* typed = dynamic_cast<const T*>(e->node())) {
      return typed;
    }
  }
  return nullptr;
}

// An error node whose text ends with what to do about it, on a line of its
// own. All advice is given so, and once: Advise gives none to an error
// whose chain holds some already, so the advice of the cause that knows
// best (a proxy's refusal inside a token request) is the one shown.
class AdvisedNode : public ErrorNode {
 public:
  // Text(), then the advice on a line of its own (a text that ends its line
  // keeps ending so); Text() alone without advice.
  std::string Message() const final;
  virtual std::string Text() const = 0;
  // A sentence; empty for none.
  virtual std::string advice() const = 0;
  // The advice without its "try again later", for a text whose own words
  // say what to do next (a wait that ran out, an object left tainted).
  virtual std::string advice_without_retry() const { return advice(); }

 protected:
  // `text`, then `advice` on a line of its own.
  static std::string Joined(std::string text, std::string_view advice);
};

// `err` with `advice` after its text, unless its chain holds advice already;
// `without_retry` is that advice where the text says what to do instead of
// trying again later (WithoutRetry), empty where it is the same.
Error Advise(const Error& err, std::string advice, std::string without_retry = {});

// `err`'s text with each advice of its chain said without "try again later".
std::string WithoutRetry(const Error& err);

// Whether a node of `err`'s chain gives advice.
bool HoldsAdvice(const Error& err);

// `err` without the advice Advise put on it: for a caller whose own words
// say what that advice would.
Error Unadvised(const Error& err);

// Whether the error itself (not its causes) is of type T.
template <typename T>
const T* IsA(const Error& err) {
  return dynamic_cast<const T*>(err.node());
}

// Context cancellation errors, so callers can tell them apart.
class CanceledError : public ErrorNode {
 public:
  std::string Message() const override { return "context canceled"; }
};
class DeadlineExceededError : public ErrorNode {
 public:
  DeadlineExceededError() = default;
  explicit DeadlineExceededError(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
  std::string Message() const override { return "context deadline exceeded"; }
  // The deadline that passed, where whoever ended the work knew it: a wait
  // tells its own deadline from an inner one (a token request's) by it.
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace base
