#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sdk/core/jsonrecord/reader.h"
#include "sdk/core/jsonrecord/table.h"

namespace sdk::core::jsonrecord {

// Base of the generated enumerations over text: a checked string wrapper.
// D provides `static const EnumInfo& Info()`.
template <typename D>
class TextEnum {
 public:
  using value_type = std::string;

  TextEnum() = default;
  explicit TextEnum(std::string value) : value_(std::move(value)) {}

  const std::string& value() const { return value_; }
  // The text a query parameter carries.
  const std::string& String() const { return value_; }
  bool IsValid() const { return EnumIsValid(D::Info(), value_); }
  std::optional<D> Ptr() const { return static_cast<const D&>(*this); }
  base::Error UnmarshalJSON(std::string_view text) { return ReadEnum(text, kTypeOps<D>, static_cast<D*>(this)); }

  bool operator==(const TextEnum&) const = default;

 private:
  std::string value_;
};

// Base of the generated enumerations over an integer type B.
template <typename D, typename B>
class NumberEnum {
 public:
  using value_type = B;

  NumberEnum() = default;
  explicit NumberEnum(Exact<B> value) : value_(value) {}

  B value() const { return value_; }
  std::string String() const { return std::to_string(value_); }
  bool IsValid() const { return EnumIsValid(D::Info(), static_cast<std::int64_t>(value_)); }
  std::optional<D> Ptr() const { return static_cast<const D&>(*this); }
  base::Error UnmarshalJSON(std::string_view text) { return ReadEnum(text, kTypeOps<D>, static_cast<D*>(this)); }

  bool operator==(const NumberEnum&) const = default;

 private:
  B value_ = 0;
};

}  // namespace sdk::core::jsonrecord
