// Plan and apply throughput of many fwtest_item instances in one provider
// process, several RPCs in flight at once; reports the provider's own CPU
// per RPC (from /proc/<pid>/stat) besides wall-clock rates.
//   fwtest_bench [--provider PATH] [--instances N] [--threads N]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "framework/server/server.h"
#include "framework/value/msgpack.h"
#include "fwtest.h"
#include "testing/protoclient/protoclient.h"

namespace {

using namespace framework;

// Adds whole seconds and leftover microseconds of both times: 1 s 200000 us user and 300000 us
// system give 1500000. RUSAGE_SELF covers all threads of the process, so work done in the Run
// callbacks is counted too.
double OwnCpuMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// User plus system CPU of the process, in microseconds.
double CpuMicros(pid_t pid) {
  // Pid 0 stands for this process; the phases that call the server directly pass it.
  if (pid == 0) {
    return OwnCpuMicros();
  }
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, which may itself hold spaces or
  // parentheses. Splitting after the last ')' avoids that, and the 2 skips the parenthesis and the
  // space behind it, so the next word is field 3.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // `i` is the field number as /proc counts it: 14 is user time and 15 system time, both in clock
  // ticks.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) {
      utime = std::stoull(field);
    } else if (i == 15) {
      stime = std::stoull(field);
    }
  }
  // At 100 ticks per second, 250 ticks become 2500000 us. One tick is then 10000 us, so a phase
  // has to run for many ticks before the per-RPC figure means much.
  return (utime + stime) * 1e6 / sysconf(_SC_CLK_TCK);
}

// Encodes the value against its own type, which it must fit: the result is unwrapped directly.
tfplugin6::DynamicValue DV(const value::Value& v) {
  tfplugin6::DynamicValue dv;
  dv.set_msgpack(*value::EncodeMsgpack(v, v.type()));
  return dv;
}

// Walks the type, not `set`, so the object gets every attribute the type has. With only "name"
// given, "size", "tags" and the others become nulls of their own types; a name in `set` that the
// type lacks is dropped.
value::Value Item(const value::Type& type, std::map<std::string, value::Value> set) {
  std::map<std::string, value::Value> attrs;
  for (const auto& [name, t] : type.Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it != set.end() ? it->second : value::Value::Null(t));
  }
  return value::Value::Object(type, std::move(attrs));
}

// Totals of one phase; the division by `calls` happens when they are printed. `errors` counts the
// callbacks that returned false.
struct Phase {
  const char* name;
  double cpu_us;
  double wall_s;
  int calls;
  int errors;
};

// Runs `call(i)` for every instance on `threads` threads.
template <typename Call>
Phase Run(const char* name, pid_t pid, int instances, int threads, Call call) {
  std::atomic<int> next{0}, errors{0};
  double cpu0 = CpuMicros(pid);
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // The atomic increment hands each index to exactly one thread. With 3 instances and 2
      // threads, 0, 1 and 2 are given out once, then the threads draw 3 and 4 and stop. That is
      // why callbacks may write element `i` of a shared vector without a lock.
      for (int i; (i = next++) < instances;) {
        if (!call(i)) {
          ++errors;
        }
      }
    });
  }
  // The threads use this function's locals by reference, so they must end before it returns; the
  // clock and the error count are also read only after the last call is done.
  for (auto& t : pool) {
    t.join();
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {name, CpuMicros(pid) - cpu0, wall, instances, errors.load()};
}

}  // namespace

// Measures the same three phases twice, first in this process and then over gRPC against a
// provider process. Within a series the order is fixed: apply needs the plans, and the no-change
// plan needs the applied states. Exits with 1 when the provider does not start or a call in any
// phase failed.
int main(int argc, char** argv) {
  std::string provider = FWTEST_PROVIDER;
  int instances = 2000;
  int threads = 8;
  // Arguments are read as flag and value pairs. A pair with an unknown flag is skipped, and so is
  // a last flag without a value: in "--threads 4 --instances" only the thread count is taken.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--provider")) {
      provider = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--instances")) {
      instances = std::atoi(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--threads")) {
      threads = std::atoi(argv[i + 1]);
    }
  }
  // The framework alone: the same RPCs called in this process, without gRPC.
  const value::Type item_type = fwtest::ItemSchema().Type();
  std::vector<Phase> direct;
  {
    auto server = server::NewProtocol6(fwtest::New);
    const auto ctx = base::Context::Background();
    // Sized before the threads start, so a callback assigns to its own element and the vector
    // never reallocates under the others.
    std::vector<tfprotov6::PlanResourceChangeResponse> planned(instances);
    std::vector<tfprotov6::DynamicValue> cfg(instances), state(instances);
    for (int i = 0; i < instances; ++i) {
      cfg[i].msgpack = DV(Item(item_type, {{"name", value::Value::String("n" + std::to_string(i))}})).msgpack();
    }
    // A null prior state is how the protocol says that the resource does not exist yet, which
    // makes the plan and apply below a create.
    tfprotov6::DynamicValue null_state{.msgpack = *value::EncodeMsgpack(value::Value::Null(item_type), item_type),
                                       .json = {}};
    direct.push_back(Run("plan create", 0, instances, threads, [&](int i) {
      tfprotov6::PlanResourceChangeRequest req;
      req.type_name = "fwtest_item";
      req.prior_state = null_state;
      req.proposed_new_state = req.config = cfg[i];
      planned[i] = server->PlanResourceChange(ctx, req);
      return planned[i].diagnostics.empty();
    }));
    direct.push_back(Run("apply create", 0, instances, threads, [&](int i) {
      tfprotov6::ApplyResourceChangeRequest req;
      req.type_name = "fwtest_item";
      req.prior_state = null_state;
      req.planned_state = planned[i].planned_state;
      req.config = cfg[i];
      auto resp = server->ApplyResourceChange(ctx, req);
      // Kept as the prior state of the "plan no change" phase.
      state[i] = resp.new_state;
      return resp.diagnostics.empty();
    }));
    direct.push_back(Run("plan no change", 0, instances, threads, [&](int i) {
      tfprotov6::PlanResourceChangeRequest req;
      req.type_name = "fwtest_item";
      // Prior and proposed state are the same and the config is the one that was applied, so there
      // is no difference to plan.
      req.prior_state = req.proposed_new_state = state[i];
      req.config = cfg[i];
      return server->PlanResourceChange(ctx, req).diagnostics.empty();
    }));
  }

  protoclient::Options opts;
  opts.binary = provider;
  opts.env = {{"FWTEST_STORE", ""}};
  unsetenv("FWTEST_STORE");
  auto started = protoclient::Provider::Start(opts);
  if (!started.ok()) {
    std::fprintf(stderr, "fwtest_bench: %s\n", started.error().Message().c_str());
    return 1;
  }
  auto p = std::move(started).value();
  auto& stub = p->provider();
  const value::Type type = fwtest::ItemSchema().Type();
  {
    // The provider is configured once before any resource call, as Terraform does. The null label
    // makes its Configure fall back to "fwtest".
    grpc::ClientContext ctx;
    tfplugin6::ConfigureProvider::Request req;
    *req.mutable_config() = DV(value::Value::Object(value::Type::Object({{"label", value::Type::String()}}),
                                                    {{"label", value::Value::Null(value::Type::String())}}));
    tfplugin6::ConfigureProvider::Response resp;
    stub.ConfigureProvider(&ctx, req, &resp);
  }

  std::vector<tfplugin6::PlanResourceChange::Response> plans(instances);
  std::vector<tfplugin6::DynamicValue> states(instances);
  std::vector<tfplugin6::DynamicValue> configs(instances);
  for (int i = 0; i < instances; ++i) {
    configs[i] = DV(Item(type, {{"name", value::Value::String("n" + std::to_string(i))},
                                {"tags", value::Value::List(value::Type::String(), {value::Value::String("a")})}}));
  }
  const tfplugin6::DynamicValue null_state = DV(value::Value::Null(type));

  std::vector<Phase> phases;
  // Passing the child's pid makes Run charge only the provider's CPU; the client's own encoding
  // and gRPC work in this process stays out of the figure.
  phases.push_back(Run("plan create", p->pid(), instances, threads, [&](int i) {
    // A ClientContext serves one RPC only, so each call makes its own.
    grpc::ClientContext ctx;
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name("fwtest_item");
    *req.mutable_prior_state() = null_state;
    *req.mutable_proposed_new_state() = configs[i];
    *req.mutable_config() = configs[i];
    // A transport failure and a diagnostic both count as an error, and a warning is enough, since
    // the list must be empty.
    return stub.PlanResourceChange(&ctx, req, &plans[i]).ok() && plans[i].diagnostics_size() == 0;
  }));
  phases.push_back(Run("apply create", p->pid(), instances, threads, [&](int i) {
    grpc::ClientContext ctx;
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("fwtest_item");
    *req.mutable_prior_state() = null_state;
    *req.mutable_planned_state() = plans[i].planned_state();
    *req.mutable_config() = configs[i];
    tfplugin6::ApplyResourceChange::Response resp;
    bool ok = stub.ApplyResourceChange(&ctx, req, &resp).ok() && resp.diagnostics_size() == 0;
    states[i] = resp.new_state();
    return ok;
  }));
  phases.push_back(Run("plan no change", p->pid(), instances, threads, [&](int i) {
    grpc::ClientContext ctx;
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name("fwtest_item");
    *req.mutable_prior_state() = states[i];
    *req.mutable_proposed_new_state() = states[i];
    *req.mutable_config() = configs[i];
    tfplugin6::PlanResourceChange::Response resp;
    return stub.PlanResourceChange(&ctx, req, &resp).ok() && resp.diagnostics_size() == 0;
  }));
  (void)p->Shutdown();

  int failed = 0;
  for (const Phase& ph : direct) {
    std::printf("framework only  %-15s %6d RPCs on %d threads: CPU %.1f us/RPC\n", ph.name, ph.calls, threads,
                ph.cpu_us / ph.calls);
    failed += ph.errors;
  }
  for (const Phase& ph : phases) {
    // The two rates measure different things: 2000 calls in 0.5 s are 4000 RPC/s, while 600000 us
    // of CPU for them are 300 us/RPC. The first depends on how many threads are in flight.
    std::printf("over gRPC       %-15s %6d RPCs on %d threads: provider CPU %.1f us/RPC, %.0f RPC/s wall%s\n", ph.name, ph.calls,
                threads, ph.cpu_us / ph.calls, ph.calls / ph.wall_s, ph.errors ? " (ERRORS)" : "");
    failed += ph.errors;
  }
  return failed ? 1 : 0;
}
