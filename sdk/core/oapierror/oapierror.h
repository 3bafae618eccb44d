#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/strings.h"
#include "sdk/core/jsonrecord/mask.h"

namespace sdk::core::oapierror {

// Who gave a reply, as its status, type and body tell. Every error says it
// where it is made: none is taken for the service's answer by default.
enum class Answerer : unsigned char {
  // No reply existed: the error was made before anything was sent (a server
  // URL that does not resolve, status 0).
  kNobody,
  // The server asked for, as itself: the service, or a token endpoint.
  kService,
  // Something other than the service, in its place: a web page below 500
  // (a server at a mistyped endpoint, a captive portal), a 404 without the
  // service's error record, a success body the service would not send.
  kNotTheService,
  // A gateway or proxy on the way, which failed or could not reach the
  // service: a status of 500 or more without the service's error record (a
  // page, a text). It counts by its status as the service's own would, but
  // says nothing of what the service did.
  kGateway,
};

// What a service said when it refused a request. Operations return it as the
// error itself (base::IsA finds it); callers that wrap it keep it reachable
// for base::As. Immutable once made, so any thread may read it.
class GenericOpenAPIError : public base::AdvisedNode {
 public:
  // `secrets` name what the text must not show of the body, besides the
  // token members and assertions that no body shows.
  GenericOpenAPIError(Answerer answered_by, int64_t status_code, std::string body, std::string error_message,
                      std::any model, const jsonrecord::Secrets& secrets = {});

  // 0 when no reply existed (an unresolvable server URL).
  int64_t StatusCode = 0;
  // The raw reply body, exactly as read; never shown.
  std::string Body;
  std::string ErrorMessage;
  // The decoded error record held by value (std::any_cast<T>(&Model)), or empty.
  std::any Model;
  // Who answered: only the service's own answer says anything of the
  // object asked for (operation::ServiceError).
  Answerer AnsweredBy;
  // What to check or do about it, as a sentence: the text ends with it,
  // after the body, on a line of its own (base::AdvisedNode).
  std::string Advice;
  // Whether the advice goes on to try again later ("...; try again
  // later."): a gateway's failure of a request that may be asked again
  // (never a POST, which could be carried out twice).
  bool RetryLater = false;
  // Why the body did not read, where that made this error: the reader's
  // own error, reachable by unwrapping.
  base::Error ReadFailure;
  // The reply's Retry-After header, "" when none: how long a 429 or 503
  // asked to be left alone (runtime::AskedWait reads it).
  std::string RetryAfter;

  // Text(), then the advice on a line of its own.
  std::string Error() const { return Message(); }
  // "%s, status code %d, Body: %s\n" of the masked body (jsonrecord::MaskBody),
  // without an empty message or a body of only white space, whatever its
  // length, and its separator ("status code 429, Body: ...", "..., status
  // code 201\n"); a masked body over 500 bytes is cut to its first and last
  // 250 bytes, fewer where a character would be split, around "[...truncated
  // %d characters...]" (the bytes left out).
  std::string Text() const override;
  std::string advice() const override;
  std::string advice_without_retry() const override { return Advice; }
  const base::Error* Unwrap() const override { return ReadFailure ? &ReadFailure : nullptr; }

 private:
  // The masked body, or only the ends of it that the text shows.
  std::string shown_head_;
  std::string shown_tail_;
  size_t left_out_ = 0;
};

// Makes a GenericOpenAPIError as a base::Error.
base::Error NewGenericOpenAPIError(Answerer answered_by, int64_t status_code, std::string body,
                                   std::string error_message = {}, std::any model = {},
                                   const jsonrecord::Secrets& secrets = {});

namespace internal {
template <typename T>
std::string MemberText(const T& v) {
  if constexpr (requires { std::string(v); }) {
    return std::string(v);
  } else if constexpr (requires { v.has_value(); *v; }) {
    return v.has_value() ? MemberText(*v) : std::string();
  } else if constexpr (std::is_pointer_v<T> || requires { v.get(); }) {
    return v ? MemberText(*v) : std::string();
  } else {
    return std::to_string(v);
  }
}
template <typename T>
concept MapLike = requires { typename T::key_type; typename T::mapped_type; };
template <typename T>
concept JsonLike = requires(const T& t) { t.is_object(); t.dump(); };
}  // namespace internal

// The message of a decoded error reply: the status text followed by the
// record's `Title` and "(`Detail`)" members where it has them, trimmed. A
// map (or a JSON value) is not a record: the status text comes back as is.
// This system's error records have neither member, so the result is the
// trimmed status text.
template <typename T>
std::string FormatErrorMessage(std::string_view status, const T* record) {
  if (record == nullptr) {
    return std::string(status);
  }
  if constexpr (internal::MapLike<T> || internal::JsonLike<T> || !std::is_class_v<T>) {
    return std::string(status);
  } else {
    std::string addition;
    if constexpr (requires { record->Title; }) {
      addition = internal::MemberText(record->Title);
    }
    if constexpr (requires { record->Detail; }) {
      addition = addition + " (" + internal::MemberText(record->Detail) + ")";
    }
    std::string text = std::string(status) + " " + addition;
    return std::string(base::TrimSpace(text));
  }
}

}  // namespace sdk::core::oapierror
