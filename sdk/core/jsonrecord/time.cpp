/*
 * Converts between RFC 3339 text and a point in time held as UTC seconds, nanoseconds and a zone
 * offset. Parsing subtracts the offset from the written clock time, and formatting adds it back,
 * so the text keeps its own zone. Parsing reports malformed input as an error quoting the text;
 * the checked formatter refuses years that four digits cannot hold before handing over to the
 * plain one.
 */
#include "sdk/core/jsonrecord/time.h"

#include <charconv>

#include <fmt/format.h>

#include "base/strings.h"

namespace sdk::core::jsonrecord {
namespace {

using namespace std::chrono;

// The bounds check comes before any indexing, so callers may probe short text. On failure `out`
// may hold a partial number.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) {
    return false;
  }
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string Time::Format() const {
  auto local = seconds + std::chrono::seconds(offset_seconds);
  // Floor, not truncation, keeps the time of day non-negative before 1970: a local time of -1 s
  // gives 1969-12-31 and 23:59:59.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<std::chrono::seconds> hms{local - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (nanoseconds != 0) {
    std::string frac = fmt::format("{:09d}", nanoseconds);
    // 120000000 ns is written as ".12".
    while (!frac.empty() && frac.back() == '0') {
      frac.pop_back();
    }
    out += "." + frac;
  }
  if (offset_seconds == 0) {
    out += "Z";
  } else {
    // The sign is taken off first so that division and remainder stay non-negative: -5400 gives 90
    // minutes, written "-01:30".
    int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    out += fmt::format("{}{:02d}:{:02d}", offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

base::Result<std::string> Time::FormatChecked() const {
  // The year is judged in local time, as it will be printed: 9999-12-31T23:30:00 UTC at +01:00
  // falls in year 10000 and is refused.
  auto y = static_cast<int>(year_month_day{floor<days>(seconds + std::chrono::seconds(offset_seconds))}.year());
  if (y < 0 || y > 9999) {
    return base::New("Time.MarshalJSON: year outside of range [0,9999]");
  }
  return Format();
}

base::Result<Time> Time::Parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return base::New(fmt::format("parsing time {} as RFC 3339: {}", base::Quote(text), why));
  };
  int y, mo, d, h, mi, s;
  // The size test must precede the fixed-position indexing that follows it.
  if (!Digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, h) ||
      text[13] != ':' || !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
    return fail("malformed date or time");
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) {
    return fail("day out of range");
  }
  // A leap second written as 60 is refused.
  if (h > 23 || mi > 59 || s > 59) {
    return fail("time out of range");
  }
  size_t pos = 19;
  Time t;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ++pos;
    }
    if (pos == start) {
      return fail("missing fraction digits");
    }
    // Digits past the ninth are dropped, not rounded; shorter fractions are padded on the right,
    // so ".5" becomes 500000000 ns.
    std::string frac(text.substr(start, std::min<size_t>(pos - start, 9)));
    frac.resize(9, '0');
    std::from_chars(frac.data(), frac.data() + frac.size(), t.nanoseconds);
  }
  if (pos >= text.size()) {
    return fail("missing zone offset");
  }
  // Both zone forms must end the text, so trailing characters are refused.
  if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
    t.offset_seconds = 0;
  } else if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() && text[pos + 3] == ':') {
    int oh, om;
    if (!Digits(text, pos + 1, 2, oh) || !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return fail("zone offset out of range");
    }
    t.offset_seconds = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
  } else {
    return fail("malformed zone offset");
  }
  sys_seconds local = sys_days{ymd} + hours{h} + minutes{mi} + std::chrono::seconds{s};
  // 01:30 at +02:00 is stored as 23:30 UTC of the previous day.
  t.seconds = local - std::chrono::seconds(t.offset_seconds);
  return t;
}

}  // namespace sdk::core::jsonrecord
