#include "sdk/core/oapierror/oapierror.h"

#include <fmt/format.h>

namespace sdk::core::oapierror {
namespace {
constexpr size_t kBodyLimit = 500;
constexpr size_t kBodyEnd = kBodyLimit / 2;
}  // namespace

std::string GenericOpenAPIError::Error() const {
  if (Body.size() <= kBodyLimit) {
    return fmt::format("{}, status code {}, Body: {}\n", ErrorMessage, StatusCode, Body);
  }
  // Cut on bytes, as the text has always done; a character may be split.
  std::string_view body(Body);
  return fmt::format("{}, status code {}, Body: {} [...truncated {} characters...] {}", ErrorMessage, StatusCode,
                     body.substr(0, kBodyEnd), body.size() - kBodyLimit, body.substr(body.size() - kBodyEnd));
}

base::Error NewGenericOpenAPIError(int64_t status_code, std::string body, std::string error_message, std::any model) {
  return base::MakeError<GenericOpenAPIError>(status_code, std::move(body), std::move(error_message),
                                              std::move(model));
}

}  // namespace sdk::core::oapierror
