#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"

// The provider log: hclog JSON lines on stderr that Terraform reads into its
// own log. Every line carries the context's fields plus the extra ones.
namespace framework::log {

using Fields = std::vector<std::pair<std::string, nlohmann::json>>;

enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kOff };

void Trace(const base::Context& ctx, std::string_view message, const Fields& extra = {});
void Debug(const base::Context& ctx, std::string_view message, const Fields& extra = {});
void Info(const base::Context& ctx, std::string_view message, const Fields& extra = {});
void Warn(const base::Context& ctx, std::string_view message, const Fields& extra = {});
void Error(const base::Context& ctx, std::string_view message, const Fields& extra = {});

// The process-wide logger on stderr, for lines written outside any request
// (the plan-modifier reader's warnings, the fatal line of a failure to serve).
void ProcessWarn(std::string_view message);
void ProcessFatal(std::string_view message);

// The level in force, from TF_LOG_PROVIDER, else TF_LOG (read once).
Level CurrentLevel();
// The rule CurrentLevel applies to the two variables' values (nullptr = unset):
// the first non-empty one decides; "JSON" means trace, "off" nothing, and an
// unrecognised level trace, as Terraform itself treats it.
Level LevelFromEnv(const char* tf_log_provider, const char* tf_log);

// Tests capture lines instead of writing to stderr; nullptr restores stderr.
using Sink = void (*)(std::string_view line);
void SetSinkForTesting(Sink sink);
void SetLevelForTesting(Level level);

}  // namespace framework::log
