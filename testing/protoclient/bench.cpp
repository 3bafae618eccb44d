// Measures a provider binary the way Terraform meets it: start to handshake
// line, start to the first GetProviderSchema reply, later round trips,
// resident memory after the schema replies (what a start that serves only
// the schema holds) and after ConfigureProvider. With --baseline, a second binary
// (the test fake provider) runs alternately with it, so that both meet the
// same machine, and the handshake is also given as a ratio to the baseline's.
//   protoclient_bench <provider> [--baseline <binary>] [--runs N] [--calls N]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "testing/protoclient/protoclient.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value Terraform sends for an empty provider block: every attribute
// null, absent blocks empty (or null for single, all-null for group).
void PackNullObject(msgpack::packer<msgpack::sbuffer>& pk, const tfplugin6::Schema::Block& block) {
  pk.pack_map(static_cast<uint32_t>(block.attributes_size() + block.block_types_size()));
  for (const auto& a : block.attributes()) {
    pk.pack(a.name());
    pk.pack_nil();
  }
  for (const auto& b : block.block_types()) {
    pk.pack(b.type_name());
    switch (b.nesting()) {
      case tfplugin6::Schema::NestedBlock::LIST:
      case tfplugin6::Schema::NestedBlock::SET: pk.pack_array(0); break;
      case tfplugin6::Schema::NestedBlock::MAP: pk.pack_map(0); break;
      case tfplugin6::Schema::NestedBlock::GROUP: PackNullObject(pk, b.block()); break;
      default: pk.pack_nil(); break;
    }
  }
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// CPU time of all the process's threads so far: unlike wall time, it does not
// grow when the machine is busy with other work.
double CpuMs(pid_t pid) {
  namespace fs = std::filesystem;
  double ns = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "schedstat");
    double run = 0;
    if (stat >> run) {
      ns += run;
    }
  }
  return ns / 1e6;
}

template <typename F>
double Time(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return Ms(std::chrono::steady_clock::now() - start).count();
}

struct Run {
  double handshake_ms, handshake_cpu_ms, first_reply_ms, schema_ms, schema_rss_mb, rss_mb;
};

base::Result<Run> Measure(const std::string& binary, int calls) {
  protoclient::Options opts;
  opts.binary = binary;
  auto started = protoclient::Provider::Start(opts);
  if (!started.ok()) {
    return started.error();
  }
  auto& p = **started;
  Run run{};
  run.handshake_ms = Ms(p.time_to_handshake()).count();
  run.handshake_cpu_ms = CpuMs(p.pid());

  tfplugin6::GetProviderSchema::Response schema;
  grpc::Status st;
  auto call_schema = [&] {
    grpc::ClientContext ctx;
    schema.Clear();
    st = p.provider().GetProviderSchema(&ctx, {}, &schema);
  };
  call_schema();
  run.first_reply_ms = Ms(std::chrono::steady_clock::now() - p.spawned()).count();
  std::vector<double> warm;
  for (int i = 0; i < calls && st.ok(); ++i) {
    warm.push_back(Time(call_schema));
  }
  if (!st.ok()) {
    return base::New("GetProviderSchema: " + st.error_message());
  }
  run.schema_ms = Median(warm);
  run.schema_rss_mb = static_cast<double>(RssKiB(p.pid())) / 1024.0;

  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer> pk(buf);
  PackNullObject(pk, schema.provider().block());
  tfplugin6::ConfigureProvider::Request req;
  req.set_terraform_version("1.11.4");
  req.mutable_config()->set_msgpack(std::string(buf.data(), buf.size()));
  req.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
  tfplugin6::ConfigureProvider::Response resp;
  grpc::ClientContext ctx;
  if (auto s = p.provider().ConfigureProvider(&ctx, req, &resp); !s.ok()) {
    return base::New("ConfigureProvider: " + s.error_message());
  }
  for (const auto& d : resp.diagnostics()) {
    std::fprintf(stderr, "ConfigureProvider diagnostic: %s: %s\n", d.summary().c_str(), d.detail().c_str());
  }
  run.rss_mb = static_cast<double>(RssKiB(p.pid())) / 1024.0;
  auto code = p.Shutdown();
  if (!code.ok() || *code != 0) {
    return base::New("shutdown: " + (code.ok() ? "exit " + std::to_string(*code) : code.error().Message()));
  }
  return run;
}

struct Series {
  std::vector<double> handshake, cpu, first_reply, schema, schema_rss, rss, configure_growth;
  void Add(const Run& r) {
    handshake.push_back(r.handshake_ms);
    cpu.push_back(r.handshake_cpu_ms);
    first_reply.push_back(r.first_reply_ms);
    schema.push_back(r.schema_ms);
    schema_rss.push_back(r.schema_rss_mb);
    rss.push_back(r.rss_mb);
    configure_growth.push_back(r.rss_mb / r.schema_rss_mb);
  }
};

int missed = 0;

// One line: the median, and the verdict when there is a target.
void Report(const char* what, double value, const char* unit, double target) {
  std::printf("%-34s %9.3f %s", what, value, unit);
  if (target > 0) {
    bool ok = value < target;
    missed += ok ? 0 : 1;
    std::printf("   target < %g %s  %s", target, unit, ok ? "ok" : "MISSED");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary, baseline;
  int runs = 10;
  int calls = 20;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--calls") && i + 1 < argc) {
      calls = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--baseline") && i + 1 < argc) {
      baseline = argv[++i];
    } else {
      binary = argv[i];
    }
  }
  if (binary.empty()) {
    std::fprintf(stderr, "usage: %s <provider binary> [--baseline <binary>] [--runs N] [--calls N]\n", argv[0]);
    return 2;
  }
  Series ours, base;
  for (int i = 0; i < runs; ++i) {
    for (auto [bin, series] : {std::pair{&binary, &ours}, std::pair{&baseline, &base}}) {
      if (bin->empty()) {
        continue;
      }
      auto run = Measure(*bin, calls);
      if (!run.ok()) {
        std::fprintf(stderr, "%s, run %d: %s\n", bin->c_str(), i + 1, run.error().Message().c_str());
        return 1;
      }
      series->Add(*run);
    }
  }
  std::printf("%s, %d runs, medians\n", binary.c_str(), runs);
  double handshake = Median(ours.handshake);
  Report("start to handshake line", handshake, "ms", 0);
  Report("  CPU used by then", Median(ours.cpu), "ms", 0);
  if (!baseline.empty()) {
    double base_handshake = Median(base.handshake);
    std::printf("%s, alternately\n", baseline.c_str());
    Report("  baseline: start to handshake line", base_handshake, "ms", 0);
    Report("  baseline: CPU used by then", Median(base.cpu), "ms", 0);
    Report("handshake / baseline's", handshake / base_handshake, "x", 1.15);
  }
  Report("start to first GetProviderSchema", Median(ours.first_reply), "ms", 20);
  Report("GetProviderSchema, later", Median(ours.schema), "ms", 2);
  Report("VmRSS after the schema replies", Median(ours.schema_rss), "MB", 0);
  Report("VmRSS after configure", Median(ours.rss), "MB", 20);
  // A plan of new objects only configures and sends nothing: it costs no
  // more than a start that serves the schema.
  Report("  after configure / after schema", Median(ours.configure_growth), "x", 1.15);
  std::error_code ec;
  auto size = std::filesystem::file_size(binary, ec);
  if (!ec) {
    Report("binary size", static_cast<double>(size) / 1e6, "MB", 20);
  }
  std::printf("%s\n", missed ? "some targets missed" : "every target met");
  return 0;
}
