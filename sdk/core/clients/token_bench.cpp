// How many token requests the fetching flows make when many calls need a
// token at once. Callers come in waves, as Terraform's reads do at
// -parallelism=200: each wave asks for the token at once, then holds its call
// for a while (the service's answer). A loopback token endpoint issues tokens
// that expire 8 s after issue, so with the flows' 5 s of leeway each is
// usable for about 3 s. Prints the calls, the token requests, the most at the
// endpoint at once and the token lifetimes the run covered; fails when the
// requests exceed kMostPerLifetime per lifetime. scripts/bench runs it.
//   token_bench [--waves N] [--callers N]
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/core/clients/clients_test_util.h"
#include "sdk/core/clients/key_flow.h"
#include "sdk/core/clients/workload_identity_flow.h"

namespace clients = sdk::core::clients;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto kIssuedFor = seconds(8);
constexpr auto kUsableFor = seconds(3);
constexpr double kMostPerLifetime = 2;

int64_t EpochSeconds() {
  return std::chrono::duration_cast<seconds>(base::DefaultClock().Now().time_since_epoch()).count();
}

// A token endpoint on 127.0.0.1 that answers every post after `delay` and
// counts the posts, and the most it held at once.
class Endpoint {
 public:
  explicit Endpoint(milliseconds delay) : delay_(delay) {
    // Enough workers that the endpoint never caps the requests in flight.
    server_.new_task_queue = [] { return new httplib::ThreadPool(512); };
    server_.set_keep_alive_max_count(1);
    server_.Post("/token", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++posts_;
      most_ = std::max(most_, ++held_);
      stop_.wait_for(lock, delay_, [&] { return stopping_; });
      --held_;
      lock.unlock();
      const int64_t now = EpochSeconds();
      res.set_content(
          clients::testutil::TokenEndpoint::Tokens(clients::testutil::TokenWithExp(now + kIssuedFor.count(), "a"),
                                                   clients::testutil::TokenWithExp(now + 60, "r")),
          "application/json");
    });
    int fd = -1;
    server_.set_socket_options([&fd](socket_t sock) { fd = sock; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Its backlog of 5 would keep most of a wave's connections waiting for SYN retries.
    ::listen(fd, 1024);
    // Bound and listening already: posts queue until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Endpoint() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    stop_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }
  // The posts so far, and the most held at once.
  std::pair<int, int> Posts() {
    std::lock_guard lock(mu_);
    return {posts_, most_};
  }

 private:
  const milliseconds delay_;
  std::mutex mu_;
  std::condition_variable stop_;
  int posts_ = 0, held_ = 0, most_ = 0;  // guarded by mu_
  bool stopping_ = false;                // guarded by mu_
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::shared_ptr<clients::AuthFlow> KeyFlow(const std::string& url) {
  auto key = clients::ParseServiceAccountKey(clients::testutil::KeyDocument(false).dump());
  auto flow = std::make_shared<clients::KeyFlow>();
  base::Error err = key.ok() ? flow->Init({std::make_shared<const clients::ServiceAccountKeyResponse>(*key),
                                           clients::testutil::Key().pkcs1_pem, url})
                             : key.error();
  if (err) {
    std::fprintf(stderr, "token_bench: key flow: %s\n", err.Message().c_str());
    std::exit(1);
  }
  return flow;
}

std::shared_ptr<clients::AuthFlow> FederationFlow(const std::string& url) {
  auto flow = std::make_shared<clients::WorkloadIdentityFederationFlow>();
  const std::string federated = clients::testutil::TokenWithExp(EpochSeconds() + 3600, "federated");
  base::Error err = flow->Init({url, "sa@example.invalid",
                                [federated](const base::Context&) -> base::Result<std::string> { return federated; }});
  if (err) {
    std::fprintf(stderr, "token_bench: federation flow: %s\n", err.Message().c_str());
    std::exit(1);
  }
  return flow;
}

struct Case {
  const char* name;
  std::shared_ptr<clients::AuthFlow> (*make)(const std::string& url);
  milliseconds answer;  // how long the endpoint takes
  int waves;
  milliseconds hold;  // how long each call lasts once it has its token
};

struct Outcome {
  int calls = 0, failed = 0, posts = 0, most = 0;
  double seconds = 0;
  std::string error;  // the first failure's
};

Outcome Run(const Case& c, int callers) {
  Endpoint endpoint(c.answer);
  auto flow = c.make(endpoint.URL());
  std::mutex mu;
  std::condition_variable wave_cv;
  int wave = 0, arrived = 0;  // guarded by mu
  Outcome out;
  const auto start = Steady::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&] {
      for (int w = 0; w < c.waves; ++w) {
        {
          // Every caller of a wave starts once the last one of it has arrived.
          std::unique_lock lock(mu);
          if (++arrived == callers) {
            arrived = 0;
            ++wave;
            wave_cv.notify_all();
          } else {
            wave_cv.wait(lock, [&, w] { return wave > w; });
          }
        }
        auto token = flow->GetAccessToken(base::Context::Background());
        base::Context::Background().SleepFor(c.hold);
        std::lock_guard lock(mu);
        ++out.calls;
        if (!token.ok() && out.failed++ == 0) {
          out.error = token.error().Message();
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  out.seconds = std::chrono::duration<double>(Steady::now() - start).count();
  std::tie(out.posts, out.most) = endpoint.Posts();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int waves = 6;
  int callers = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--waves") == 0) {
      waves = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--callers") == 0) {
      callers = std::atoi(argv[i + 1]);
    }
  }
  const Case cases[] = {
      {"key flow, first calls", KeyFlow, milliseconds(0), 1, milliseconds(0)},
      {"key flow", KeyFlow, milliseconds(0), waves, milliseconds(2000)},
      {"key flow, endpoint answers in 2 s", KeyFlow, milliseconds(2000), waves, milliseconds(2000)},
      {"workload identity federation flow", FederationFlow, milliseconds(0), waves, milliseconds(2000)},
  };
  std::printf(
      "Token requests for waves of %d callers, each call held 2 s once it has its token; tokens usable ~%lld s:\n",
      callers, static_cast<long long>(kUsableFor.count()));
  bool many = false;
  for (const Case& c : cases) {
    const Outcome o = Run(c, callers);
    const int lifetimes = std::max(1, static_cast<int>(std::ceil(o.seconds / static_cast<double>(kUsableFor.count()))));
    const bool over = o.posts > kMostPerLifetime * lifetimes;
    std::printf("  %-36s %5d calls %4d failed  %4d token requests  %3d at once  %5.1f s, %2d lifetimes%s\n", c.name,
                o.calls, o.failed, o.posts, o.most, o.seconds, lifetimes, over ? "  TOO MANY" : "");
    if (o.failed > 0) {
      std::printf("    first failure: %s\n", o.error.c_str());
    }
    many = many || over || o.failed > 0;
  }
  if (many) {
    std::printf("token_bench: more than %.0f token requests per token lifetime, or failed calls\n", kMostPerLifetime);
    return 1;
  }
  return 0;
}
