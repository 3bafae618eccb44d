/*
 * Builds error chains in which a node holds its cause and the text is formed from the inside out.
 * A wrapped text is fixed when Wrap runs, while an advised text is put together each time Message
 * is called. The advice helpers walk the chain from the outermost node and stop at an empty
 * handle, which Wrap stores when its cause was success.
 */
#include "base/error.h"

namespace base {
namespace {

class TextError : public ErrorNode {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrapError : public ErrorNode {
 public:
  WrapError(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  const Error* Unwrap() const override { return &cause_; }

 private:
  std::string message_;
  Error cause_;
};

class AdvisedError : public AdvisedNode {
 public:
  AdvisedError(Error cause, std::string advice, std::string without_retry)
      : cause_(std::move(cause)), advice_(std::move(advice)), without_retry_(std::move(without_retry)) {}
  std::string Text() const override { return cause_.Message(); }
  std::string advice() const override { return advice_; }
  // An empty short form falls back to the full advice, which WithoutRetry takes as nothing to
  // replace.
  std::string advice_without_retry() const override { return without_retry_.empty() ? advice_ : without_retry_; }
  const Error* Unwrap() const override { return &cause_; }

 private:
  Error cause_;
  std::string advice_;
  std::string without_retry_;
};

}  // namespace

std::string AdvisedNode::Message() const { return Joined(Text(), advice()); }

std::string AdvisedNode::Joined(std::string text, std::string_view advice) {
  if (advice.empty()) {
    return text;
  }
  // A trailing newline moves behind the advice: "x\n" with "y" gives "x\ny\n", while "x" gives
  // "x\ny".
  return text.ends_with('\n') ? text + std::string(advice) + "\n" : text + "\n" + std::string(advice);
}

Error Advise(const Error& err, std::string advice, std::string without_retry) {
  // Success stays success, so a caller may advise a result without testing it first.
  if (!err || advice.empty() || HoldsAdvice(err)) {
    return err;
  }
  return MakeError<AdvisedError>(err, std::move(advice), std::move(without_retry));
}

std::string WithoutRetry(const Error& err) {
  std::string text = err.Message();
  // An advice's words stand in the text of every error that wraps it, on a
  // line of their own: the last such line is the one the advice gave.
  for (const Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    const auto* advised = dynamic_cast<const AdvisedNode*>(e->node());
    if (advised == nullptr) {
      continue;
    }
    const std::string said = advised->advice();
    const std::string without = advised->advice_without_retry();
    const size_t at = said.empty() || said == without ? std::string::npos : text.rfind(said);
    if (at != std::string::npos) {
      text.replace(at, said.size(), without);
    }
  }
  return text;
}

bool HoldsAdvice(const Error& err) {
  for (const Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    const auto* advised = dynamic_cast<const AdvisedNode*>(e->node());
    if (advised != nullptr && !advised->advice().empty()) {
      return true;
    }
  }
  return false;
}

Error Unadvised(const Error& err) {
  // IsA ensures the node is an AdvisedError, whose Cause is never null, so the dereference holds.
  return IsA<AdvisedError>(err) != nullptr ? *err.Cause() : err;
}

Error New(std::string message) { return MakeError<TextError>(std::move(message)); }

Error Wrap(const Error& cause, std::string_view format) {
  std::string text;
  auto pos = format.find("%w");
  if (pos == std::string_view::npos) {
    // Without %w the cause's text is missing from the message, yet As still finds the cause.
    text = std::string(format);
  } else {
    text.append(format.substr(0, pos));
    // An empty cause gives Go's marker for a nil operand, and the result is still an error, not
    // success.
    text.append(cause ? cause.Message() : std::string("%!w(<nil>)"));
    text.append(format.substr(pos + 2));
  }
  return MakeError<WrapError>(std::move(text), cause);
}

}  // namespace base
