#pragma once

// Test-only helpers for the provider frame's tests: capture provider log
// lines, and a context whose captured response carries a trace id.
//
//   core::testing::LogCapture logs;               // captures at trace level until destroyed
//   base::Context ctx = core::testing::ContextWithTraceId("abc");
//   core::LogAndAddError(ctx, diags, "s", "d");
//   EXPECT_EQ(logs.Lines()[0]["@message"], "s | d\nTrace ID: \"abc\"");

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "sdk/core/runtime/capture.h"

namespace quorvex::internal::core::testing {

class LogCapture {
 public:
  LogCapture() {
    Reset();
    framework::log::SetSinkForTesting(&Capture);
    framework::log::SetLevelForTesting(framework::log::Level::kTrace);
  }
  ~LogCapture() { framework::log::SetSinkForTesting(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every captured line, parsed.
  std::vector<nlohmann::json> Lines() const {
    std::vector<nlohmann::json> out;
    for (const std::string& raw : Raw()) {
      out.push_back(nlohmann::json::parse(raw));
    }
    return out;
  }
  std::vector<std::string> Raw() const {
    std::lock_guard lock(State().mu);
    return State().lines;
  }
  void Reset() {
    std::lock_guard lock(State().mu);
    State().lines.clear();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  static Shared& State() {
    static Shared s;
    return s;
  }
  static void Capture(std::string_view line) {
    std::lock_guard lock(State().mu);
    State().lines.emplace_back(line);
  }
};

// A context prepared by InitProviderContext whose slot holds a response with
// the given "x-trace-id" header (none when empty).
inline base::Context ContextWithTraceId(const std::string& trace_id) {
  base::Context ctx = InitProviderContext(base::Context::Background());
  auto response = std::make_shared<sdk::core::runtime::Response>();
  response->status_code = 200;
  if (!trace_id.empty()) {
    response->header.Set("X-Trace-Id", trace_id);
  }
  sdk::core::runtime::StoreHTTPResponse(ctx, response);
  return ctx;
}

}  // namespace quorvex::internal::core::testing
