// Terraform may hold any number of calls open at once (-parallelism), most
// of them waiting on the service: the plugin server takes them all. Drives
// the test provider, whose "fake_block" read waits until its context ends.

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/protoclient/protoclient.h"

namespace {

using namespace std::chrono_literals;

size_t Count(const std::string& haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ParallelCallsTest, TwoHundredWaitingCallsAreAllServedAndStopped) {
  constexpr size_t kCalls = 200;  // well past the 64 threads the server was once capped at
  protoclient::Options opts;
  opts.binary = FAKE_PROVIDER;
  opts.env = {{"TF_LOG", "info"}};
  auto started = protoclient::Provider::Start(opts);
  ASSERT_TRUE(started.ok()) << started.error().Message();
  auto& p = **started;

  std::vector<std::future<std::pair<grpc::Status, tfplugin6::ReadResource::Response>>> calls;
  for (size_t i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&p] {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + 60s);
      tfplugin6::ReadResource::Request req;
      req.set_type_name("fake_block");
      tfplugin6::ReadResource::Response resp;
      grpc::Status st = p.provider().ReadResource(&ctx, req, &resp);
      return std::make_pair(st, resp);
    }));
  }
  // Every call is inside the provider at once; a refused one ends early.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (Count(p.Stderr(), "\"read blocking\"") < kCalls && std::chrono::steady_clock::now() < until) {
    for (auto& call : calls) {
      if (call.wait_for(0s) == std::future_status::ready) {
        auto [st, resp] = call.get();
        FAIL() << "a call ended before the stop: " << st.error_code() << " " << st.error_message();
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(Count(p.Stderr(), "\"read blocking\""), kCalls);

  grpc::ClientContext stop_ctx;
  stop_ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  tfplugin6::StopProvider::Response stop;
  ASSERT_TRUE(p.provider().StopProvider(&stop_ctx, {}, &stop).ok());
  for (auto& call : calls) {
    auto [st, resp] = call.get();
    ASSERT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).detail(), "context canceled");
  }
  auto code = p.Shutdown(10s);
  ASSERT_TRUE(code.ok()) << code.error().Message();
  EXPECT_EQ(*code, 0);
}

}  // namespace
