/*
 * Tests the log through its public functions, mostly by capturing lines in memory and parsing them
 * as JSON. The fixture installs the capturing sink and the lowest threshold before each of its
 * tests. The level rule is tested as a plain function of two strings, without touching the
 * environment. The last test removes the sink and points stderr at a temporary file, so that the
 * real write loop runs under several threads.
 */
#include "framework/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace framework::log {
namespace {

std::mutex captured_mu;
std::vector<std::string> captured;

// Copies the line, because the view points into a string that the logger destroys after the call.
void Capture(std::string_view line) {
  std::lock_guard lock(captured_mu);
  captured.emplace_back(line);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vector is global, so lines from an earlier test would otherwise be counted here.
    captured.clear();
    SetSinkForTesting(&Capture);
    SetLevelForTesting(Level::kTrace);
  }
  // Only the sink is restored; the forced level stays, so a test outside the fixture that depends
  // on the level must set its own.
  void TearDown() override { SetSinkForTesting(nullptr); }
};

TEST(LevelFromEnvTest, ProviderVariableFirstThenTfLog) {
  struct Case {
    const char* name;
    const char* provider;
    const char* tf_log;
    Level want;
  };
  const Case cases[] = {
      {"both unset", nullptr, nullptr, Level::kOff},
      {"both empty", "", "", Level::kOff},
      {"tf_log only", nullptr, "DEBUG", Level::kDebug},
      {"provider overrides tf_log", "error", "trace", Level::kError},
      {"provider off silences", "off", "trace", Level::kOff},
      {"empty provider falls through", "", "warn", Level::kWarn},
      {"json means trace", nullptr, "JSON", Level::kTrace},
      {"unknown means trace", nullptr, "loud", Level::kTrace},
      {"info mixed case", "Info", nullptr, Level::kInfo},
  };
  // The case name is printed on failure, since the levels alone would not tell which pair of
  // values was wrong.
  for (const auto& c : cases) {
    EXPECT_EQ(LevelFromEnv(c.provider, c.tf_log), c.want) << c.name;
  }
}

TEST_F(LogTest, LineIsHclogJSONWithContextAndExtraFields) {
  auto ctx = base::Context::Background().WithField("tf_rpc", "ReadResource").WithField("id", 1);
  // The key id is given twice on purpose, as 1 in the context and as "x" here, to show which one
  // wins.
  Info(ctx, "creating instance", {{"id", "x"}, {"attempt", 2}});
  ASSERT_EQ(captured.size(), 1u);
  const std::string& line = captured[0];
  ASSERT_EQ(line.back(), '\n');
  // The first line break must also be the last character, so the record takes up exactly one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.rfind("{\"@level\":\"info\",\"@message\":\"creating instance\",\"@module\":\"provider\","
                       "\"@timestamp\":\"", 0), 0u) << line;
  auto j = nlohmann::json::parse(line);
  EXPECT_TRUE(std::regex_match(j["@timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")))
      << j["@timestamp"];
  EXPECT_EQ(j["tf_rpc"], "ReadResource");
  EXPECT_EQ(j["id"], "x") << "the extra field replaces the context field of the same key";
  EXPECT_EQ(j["attempt"], 2);
  // A parsed object holds each key once and would hide a repeat, so the raw text is searched from
  // both ends and must give the same position.
  EXPECT_EQ(line.find("\"id\""), line.rfind("\"id\"")) << "one key once: " << line;
}

TEST_F(LogTest, ReservedKeysAndInvalidUTF8CannotBreakTheLine) {
  // Puts a bad byte in the message, in a field value and in a field key, since message and keys
  // are repaired by one helper and values by another.
  Warn(base::Context::Background(), "bad \xff byte", {{"@level", "error"}, {"detail", "x\xc3"}, {"ok\xfe", true}});
  ASSERT_EQ(captured.size(), 1u);
  auto j = nlohmann::json::parse(captured[0]);  // throws on invalid UTF-8
  // The field named @level is dropped, so the level of the call stands.
  EXPECT_EQ(j["@level"], "warn");
  EXPECT_EQ(j["@message"], "bad \xef\xbf\xbd byte");
  EXPECT_EQ(j["detail"], "x\xef\xbf\xbd");
  EXPECT_TRUE(j.contains("ok\xef\xbf\xbd"));
}

TEST_F(LogTest, LevelFiltersLines) {
  struct Case {
    Level threshold;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {Level::kTrace, {"trace", "debug", "info", "warn", "error"}},
      {Level::kInfo, {"info", "warn", "error"}},
      {Level::kError, {"error"}},
      {Level::kOff, {}},
  };
  auto ctx = base::Context::Background();
  for (const auto& c : cases) {
    // The four cases share one fixture run, so lines of the previous threshold must be removed
    // first.
    captured.clear();
    SetLevelForTesting(c.threshold);
    Trace(ctx, "m");
    Debug(ctx, "m");
    Info(ctx, "m");
    Warn(ctx, "m");
    Error(ctx, "m");
    // Lines are captured in call order, so the names can be compared as a sequence: a threshold of
    // kInfo leaves info, warn, error.
    std::vector<std::string> got;
    for (const auto& line : captured) {
      got.push_back(nlohmann::json::parse(line)["@level"]);
    }
    EXPECT_EQ(got, c.want) << "threshold " << static_cast<int>(c.threshold);
  }
}

TEST_F(LogTest, ProcessLinesAreOrdinaryProviderLines) {
  // ProcessWarn obeys the threshold and needs kWarn or lower to appear, unlike the fatal line
  // below.
  SetLevelForTesting(Level::kWarn);
  ProcessWarn("plan modifiers: unknown key");
  SetLevelForTesting(Level::kOff);
  ProcessFatal("serve: listen failed");  // written even with logging off
  ASSERT_EQ(captured.size(), 2u);
  auto warn = nlohmann::json::parse(captured[0]);
  auto fatal = nlohmann::json::parse(captured[1]);
  EXPECT_EQ(warn["@level"], "warn");
  EXPECT_EQ(warn["@module"], "provider");
  EXPECT_EQ(fatal["@level"], "error");
  EXPECT_EQ(fatal["@message"], "serve: listen failed");
  EXPECT_NE(captured[1].rfind("panic: ", 0), 0u);
}

// Lines longer than a pipe's atomic write size, from many threads, must
// still arrive whole on the real stderr.
TEST(LogStderrTest, ConcurrentLongLinesDoNotInterleave) {
  // With no sink set, lines take the path through write() on the real descriptor.
  SetSinkForTesting(nullptr);
  SetLevelForTesting(Level::kTrace);
  char path[] = "/tmp/logtestXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Flushes buffered text first, so that earlier output does not end up in the file.
  std::fflush(stderr);
  // Keeps the original stderr for the second dup2. A fatal assertion between the two would return
  // early and leave stderr pointing at the file.
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  const std::string big(10000, 'a');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Info(base::Context::Background(), big, {{"thread", t}, {"i", i}});
      }
    });
  }
  // All writers must finish before stderr is switched back, or late lines would miss the file.
  for (auto& th : threads) {
    th.join();
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  FILE* f = fdopen(fd, "r");
  // The duplicated descriptor shares its offset with fd, which the writes have left at the end of
  // the file.
  std::fseek(f, 0, SEEK_SET);
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    all.append(buf, n);
  }
  // Closes fd as well, since fdopen handed it over to the stream.
  std::fclose(f);
  unlink(path);
  size_t lines = 0;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // Mixed lines would fail to parse here or give a message of the wrong length below.
    auto j = nlohmann::json::parse(all.substr(start, end - start));
    EXPECT_EQ(j["@message"].get<std::string>().size(), big.size());
    ++lines;
    start = end + 1;
  }
  // 8 threads with 50 lines each make 400, so no line was lost or split.
  EXPECT_EQ(lines, 400u);
}

}  // namespace
}  // namespace framework::log
