/*
 * Offers text helpers that read strings as UTF-8 or as plain bytes. DecodeRune is the base of
 * quoting, validation, repair and trimming: it reports one rune and its length, or -1 with length
 * 1, so a loop that adds the length moves past bad input byte by byte. Splitting, joining and case
 * folding work on bytes instead, and folding touches ASCII letters alone.
 */
#include "base/strings.h"

#include <algorithm>
#include <cstdio>

namespace base {

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string JSONErrorText(std::string message) {
  // nlohmann/json puts a tag in front of its messages and may quote the input behind them; these
  // cuts take off both. "[json.exception.out_of_range.406] number overflow parsing '1e999'" ends
  // as "number overflow".
  if (auto pos = message.find("] "); message.starts_with("[json.exception") && pos != std::string::npos) {
    message.erase(0, pos + 2);
  }
  if (auto pos = message.find("; last read: "); pos != std::string::npos) {
    message.erase(pos);
  }
  constexpr std::string_view kOverflow = "number overflow";
  if (auto pos = message.find(kOverflow); pos != std::string::npos) {
    message.erase(pos + kOverflow.size());
  }
  constexpr std::string_view kControl = "control character";
  if (auto pos = message.find(kControl); pos != std::string::npos) {
    message.replace(pos, std::string::npos, "control character must be escaped");
  }
  return message;
}

// i must be below s.size(), as the first byte is read unchecked.
int DecodeRune(std::string_view s, size_t i, size_t& len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) {
    return b0;
  }
  int need;
  int rune;
  int min;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and nothing above 0xF4 starts a rune
  // up to U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; rune = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; rune = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; rune = b0 & 0x07; min = 0x10000;
  } else {
    return -1;
  }
  if (i + need >= s.size()) {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return -1;
    }
    // Each step adds six bits: E2 80 8B goes from 0x2 to 0x80 and then to 0x200B.
    rune = (rune << 6) | (b & 0x3F);
  }
  // min rejects overlong forms that the first byte lets through, such as E0 80 80; surrogates are
  // refused too.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return -1;
  }
  len = need + 1;
  return rune;
}

// Picks the length from the rune's size and checks nothing, so the caller must pass a valid rune,
// not DecodeRune's -1. 0xE9 becomes C3 A9.
void AppendRune(std::string& out, int r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

// An approximation of Go's unicode.IsPrint for runes outside ASCII: controls,
// surrogates, private use, non-characters and a few format runes are not printable.
bool IsPrint(int r) {
  if (r < 0x20 || r == 0x7F) {
    return false;
  }
  if (r < 0x7F) {
    return true;
  }
  if (r >= 0x80 && r < 0xA0) {
    return false;
  }
  if (r == 0xAD || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0xFEFF || r == 0x3000) {
    return false;
  }
  // The mask matches the last two code points of each plane, such as U+1FFFE, but leaves U+FFFD
  // printable.
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000 || (r & 0xFFFE) == 0xFFFE ||
      (r >= 0xFDD0 && r <= 0xFDEF)) {
    return false;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int r = DecodeRune(s, i, len);
    if (r < 0) {
      // The cast keeps a byte above 0x7f from being sign-extended, so 0xff prints as ff.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i += 1;
      continue;
    }
    // Named escapes come first, as the quote and backslash are printable and would otherwise be
    // copied bare.
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (IsPrint(r)) {
          out.append(s.substr(i, len));
        } else if (r < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", r);
          out += buf;
        } else if (r < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", r);
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", r);
          out += buf;
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (DecodeRune(s, i, len) < 0) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string RepairUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (DecodeRune(s, i, len) < 0) {
      // One mark for each bad byte: E2 80 at the end of the text gives two.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

namespace {
bool IsSpaceAt(std::string_view s, size_t i, size_t& len) {
  int r = DecodeRune(s, i, len);
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  size_t len;
  while (start < s.size() && IsSpaceAt(s, start, len)) {
    start += len;
  }
  size_t end = start;
  size_t last_non_space = start;
  // Scans forwards because runes decode from their first byte. For "  404 Not Found \n" start is 2
  // and last_non_space ends at 15; text of spaces alone gives an empty view.
  while (end < s.size()) {
    if (!IsSpaceAt(s, end, len)) {
      last_non_space = end + len;
    }
    end += len;
  }
  return s.substr(start, last_non_space - start);
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // Splits into bytes, not runes. The loop below can't serve an empty separator, since find would
  // match at the same place for ever.
  if (sep.empty()) {
    for (char c : s) {
      out.emplace_back(1, c);
    }
    return out;
  }
  size_t pos = 0;
  while (true) {
    size_t next = s.find(sep, pos);
    if (next == std::string_view::npos) {
      // The rest is added even when empty, so "" gives one empty part and "a," split at "," gives
      // "a" and "".
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out.append(sep);
    }
    out += parts[i];
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Compared in place: the mask calls it for every word that follows a secret
// name.
bool EqualFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Sizes are compared first, because std::equal reads as many elements of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace base
