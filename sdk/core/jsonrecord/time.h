#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sdk::core::jsonrecord {

// A point in time with the zone offset it was given in, as RFC 3339 text
// carries it. The zero value is 0001-01-01T00:00:00Z, the zero time of the
// service's own clients.
struct Time {
  std::chrono::sys_seconds seconds{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};
  std::int32_t nanoseconds = 0;      // 0 to 999999999
  std::int32_t offset_seconds = 0;   // east of UTC

  bool operator==(const Time&) const = default;

  // RFC 3339 with as many fraction digits as needed (none for whole seconds)
  // and "Z" for a zero offset.
  std::string Format() const;
  // Format, refusing years that RFC 3339 cannot write.
  base::Result<std::string> FormatChecked() const;
  static base::Result<Time> Parse(std::string_view text);
};

}  // namespace sdk::core::jsonrecord
