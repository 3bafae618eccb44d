#pragma once

// What every fuzz target shares: a failed property is a crash, so libFuzzer
// keeps the input that shows it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, ...)                                                    \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", #cond, __FILE__, \
                   __LINE__);                                                    \
      std::fprintf(stderr, "" __VA_ARGS__);                                      \
      std::abort();                                                              \
    }                                                                            \
  } while (false)

namespace fuzz {

inline std::string_view Input(const unsigned char* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input's first byte picks a case (of `count`); the rest is the document.
inline size_t Pick(std::string_view& in, size_t count) {
  if (in.empty()) return 0;
  size_t pick = static_cast<unsigned char>(in.front()) % count;
  in.remove_prefix(1);
  return pick;
}

}  // namespace fuzz
