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

}  // namespace

Error New(std::string message) { return MakeError<TextError>(std::move(message)); }

Error Wrap(const Error& cause, std::string_view format) {
  std::string text;
  auto pos = format.find("%w");
  if (pos == std::string_view::npos) {
    text = std::string(format);
  } else {
    text.append(format.substr(0, pos));
    text.append(cause ? cause.Message() : std::string("%!w(<nil>)"));
    text.append(format.substr(pos + 2));
  }
  return MakeError<WrapError>(std::move(text), cause);
}

}  // namespace base
