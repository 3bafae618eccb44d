#include "sdk/core/oapierror/oapierror.h"

#include <fmt/format.h>

namespace sdk::core::oapierror {
namespace {
constexpr size_t kBodyLimit = 500;
constexpr size_t kBodyEnd = kBodyLimit / 2;
}  // namespace

GenericOpenAPIError::GenericOpenAPIError(Answerer answered_by, int64_t status_code, std::string body,
                                         std::string error_message, std::any model,
                                         const jsonrecord::Secrets& secrets)
    : StatusCode(status_code),
      Body(std::move(body)),
      ErrorMessage(std::move(error_message)),
      Model(std::move(model)),
      AnsweredBy(answered_by) {
  // Cut after masking, so that no cut shows part of a secret; only the ends
  // are kept, whatever the body's size. White space alone shows nothing.
  std::string shown = jsonrecord::MaskBody(Body, secrets);
  if (base::TrimSpace(shown).empty()) {
    return;
  }
  if (shown.size() <= kBodyLimit) {
    shown_head_ = std::move(shown);
    return;
  }
  // Each end is cut on a character boundary, at most 250 bytes.
  auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  size_t head = kBodyEnd;
  while (head > 0 && continues(shown[head])) {
    --head;
  }
  size_t tail = shown.size() - kBodyEnd;
  while (tail < shown.size() && continues(shown[tail])) {
    ++tail;
  }
  shown_head_ = shown.substr(0, head);
  shown_tail_ = shown.substr(tail);
  left_out_ = tail - head;
}

std::string GenericOpenAPIError::advice() const {
  if (!RetryLater || Advice.empty()) {
    return Advice;
  }
  std::string_view said = Advice;
  if (said.ends_with('.')) {
    said.remove_suffix(1);
  }
  return std::string(said) + "; try again later.";
}

std::string GenericOpenAPIError::Text() const {
  // An empty message or body is left out with its separator.
  std::string text = ErrorMessage.empty() ? "" : ErrorMessage + ", ";
  text += fmt::format("status code {}", StatusCode);
  if (!shown_tail_.empty()) {
    return text + fmt::format(", Body: {} [...truncated {} characters...] {}", shown_head_, left_out_, shown_tail_);
  }
  return text + (shown_head_.empty() ? "" : ", Body: " + shown_head_) + "\n";
}

base::Error NewGenericOpenAPIError(Answerer answered_by, int64_t status_code, std::string body,
                                   std::string error_message, std::any model, const jsonrecord::Secrets& secrets) {
  return base::MakeError<GenericOpenAPIError>(answered_by, status_code, std::move(body), std::move(error_message),
                                              std::move(model), secrets);
}

}  // namespace sdk::core::oapierror
