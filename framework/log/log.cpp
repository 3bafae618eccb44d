/*
 * Formats log records as single JSON lines and writes them to stderr or to a test sink. The level
 * functions pass through a threshold check before anything is formatted; the fatal line goes
 * straight to formatting. The threshold comes from a forced level if one is set, else from the
 * environment. Formatting needs no lock, because each line is built in a local string and the
 * shared mutex is taken just for the write.
 */
#include "framework/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "base/strings.h"

namespace framework::log {
namespace {

// Held for the whole of one line, whether it goes to stderr or to the sink.
std::mutex write_mu;
std::atomic<Sink> sink{nullptr};
// -1: not yet read from the environment.
std::atomic<int> forced_level{-1};

const char* LevelName(Level level) {
  switch (level) {
    case Level::kTrace: return "trace";
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
    case Level::kOff: break;
  }
  return "off";
}

// hclog's timestamp layout: UTC with exactly six fractional digits.
std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Splits one reading of the clock so that seconds and fraction agree: 1500000 microseconds give
  // second 1 and the fraction .500000.
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros % 1000000));
  return buf;
}

std::string JSONString(std::string_view s) {
  // Repairs the text first, because dump() in its default mode throws on invalid UTF-8.
  return nlohmann::json(base::RepairUTF8(s)).dump();
}

// Invalid UTF-8 inside field values is replaced rather than thrown on.
std::string JSONValue(const nlohmann::json& v) {
  // An indent of -1 keeps nested values on one line, and dump() escapes line breaks inside
  // strings, so a value cannot split the record.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// These keys are written by Emit itself; a field with one of these names is dropped so that the
// key does not appear twice.
bool Reserved(const std::string& key) {
  return key == "@level" || key == "@message" || key == "@module" || key == "@timestamp";
}

void WriteLine(const std::string& line) {
  std::lock_guard lock(write_mu);
  // The sink runs with the mutex held, so it must not log: the mutex is not recursive.
  if (Sink s = sink.load()) {
    s(line);
    return;
  }
  // One write per line; the mutex keeps lines longer than PIPE_BUF whole too.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      // A signal arrived before any byte was written, so the same bytes are tried again. Any other
      // error gives up on the rest of the line without telling the caller.
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // write() may accept only part of the line; the loop goes on from the first unwritten byte.
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The line is put together by hand to fix the key order: level, message, module and timestamp come
// first, then context fields, then extra ones.
void Emit(Level level, std::string_view message, const Fields& context_fields, const Fields& extra) {
  std::string line = "{\"@level\":\"";
  line += LevelName(level);
  line += "\",\"@message\":";
  line += JSONString(message);
  line += ",\"@module\":\"provider\",\"@timestamp\":\"";
  line += Timestamp();
  line += '"';
  // Extra fields win over context fields of the same key.
  auto append = [&](const Fields& fields, const Fields* overriding) {
    for (const auto& [key, value] : fields) {
      if (Reserved(key)) {
        continue;
      }
      // Set only for the context pass: a context field is left out when an extra field has the
      // same key, so context id=1 with extra id="x" writes just "x".
      if (overriding != nullptr) {
        bool replaced = false;
        for (const auto& o : *overriding) {
          replaced = replaced || o.first == key;
        }
        if (replaced) {
          continue;
        }
      }
      line += ',';
      line += JSONString(key);
      line += ':';
      line += JSONValue(value);
    }
  };
  append(context_fields, &extra);
  append(extra, nullptr);
  line += "}\n";
  WriteLine(line);
}

bool Enabled(Level level) {
  Level current = CurrentLevel();
  // Depends on the enumerators running from most to least verbose: with kInfo (2) in force, kDebug
  // (1) is dropped and kWarn (3) passes.
  return current != Level::kOff && level >= current;
}

void Log(Level level, const base::Context& ctx, std::string_view message, const Fields& extra) {
  if (Enabled(level)) {
    Emit(level, message, ctx.Fields(), extra);
  }
}

std::optional<Level> ParseName(std::string_view v) {
  std::string s = base::ToLowerASCII(base::TrimSpace(v));
  if (s == "trace" || s == "json") return Level::kTrace;
  if (s == "debug") return Level::kDebug;
  if (s == "info") return Level::kInfo;
  if (s == "warn") return Level::kWarn;
  if (s == "error") return Level::kError;
  if (s == "off") return Level::kOff;
  return std::nullopt;
}

}  // namespace

Level LevelFromEnv(const char* tf_log_provider, const char* tf_log) {
  for (const char* v : {tf_log_provider, tf_log}) {
    // Emptiness is tested before trimming, so a value of one space counts as set, matches no name
    // and yields trace.
    if (v != nullptr && *v != '\0') {
      return ParseName(v).value_or(Level::kTrace);
    }
  }
  return Level::kOff;
}

Level CurrentLevel() {
  // A value of -1 means that no level has been forced. The environment's level is kept in the
  // static below and is not stored here.
  int forced = forced_level.load(std::memory_order_relaxed);
  if (forced >= 0) {
    return static_cast<Level>(forced);
  }
  // Initialised once, on the first call that finds no forced level; later changes to the variables
  // have no effect.
  static const Level from_env = LevelFromEnv(std::getenv("TF_LOG_PROVIDER"), std::getenv("TF_LOG"));
  return from_env;
}

void Trace(const base::Context& ctx, std::string_view message, const Fields& extra) {
  Log(Level::kTrace, ctx, message, extra);
}
void Debug(const base::Context& ctx, std::string_view message, const Fields& extra) {
  Log(Level::kDebug, ctx, message, extra);
}
void Info(const base::Context& ctx, std::string_view message, const Fields& extra) {
  Log(Level::kInfo, ctx, message, extra);
}
void Warn(const base::Context& ctx, std::string_view message, const Fields& extra) {
  Log(Level::kWarn, ctx, message, extra);
}
void Error(const base::Context& ctx, std::string_view message, const Fields& extra) {
  Log(Level::kError, ctx, message, extra);
}

void ProcessWarn(std::string_view message) {
  if (Enabled(Level::kWarn)) {
    Emit(Level::kWarn, message, {}, {});
  }
}

// Always written: it is the last word of a process that fails to serve.
void ProcessFatal(std::string_view message) { Emit(Level::kError, message, {}, {}); }

void SetSinkForTesting(Sink s) { sink.store(s); }

// Stays in force until the next call. No enumerator equals -1, so this cannot bring back the
// environment's level.
void SetLevelForTesting(Level level) { forced_level.store(static_cast<int>(level)); }

}  // namespace framework::log
