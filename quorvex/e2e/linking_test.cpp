// How the provider binaries are linked, as a user's machine sees them: they
// need nothing but glibc and export nothing of their own, and libcurl is
// opened by the first request, never by a start that sends none.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/protocol_support.h"
#include "testing/protoclient/protoclient.h"

namespace {

using namespace e2e;

// What glibc's own objects are called; everything else would be a shared library the
// binary brought along.
bool IsGlibc(const std::string& soname) {
  static const std::set<std::string> kGlibc = {"linux-vdso.so.1", "libc.so.6",       "libm.so.6",
                                               "ld-linux-x86-64.so.2", "libdl.so.2", "libpthread.so.0",
                                               "librt.so.1"};
  return kGlibc.count(soname) != 0;
}

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The output of a command, or "" with a failure recorded.
std::string Output(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
    out.append(buf, n);
  }
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

const char* const kBinaries[] = {PROVIDER_BINARY, SCALED_PROVIDER_BINARY};

TEST(LinkingTest, BinariesNeedOnlyGlibc) {
  for (const char* binary : kBinaries) {
    size_t seen = 0;
    for (const std::string& line : Lines(Output(std::string("ldd ") + binary))) {
      std::istringstream fields(line);
      std::string object;
      fields >> object;
      EXPECT_TRUE(IsGlibc(Basename(object))) << binary << " needs " << line;
      ++seen;
    }
    EXPECT_GE(seen, 2u) << binary;
  }
}

// The executable's own OpenSSL (and everything else it holds) stays its
// own: were a symbol exported, the libssl that libcurl brings would bind to it.
TEST(LinkingTest, BinariesExportNothingButGlibcsCopyRelocations) {
  for (const char* binary : kBinaries) {
    size_t defined = 0;
    for (const std::string& line : Lines(Output(std::string("readelf --dyn-syms --wide ") + binary))) {
      // "  Num: Value Size Type Bind Vis Ndx Name"
      std::istringstream in(line);
      std::vector<std::string> f;
      for (std::string w; in >> w;) {
        f.push_back(w);
      }
      if (f.size() < 8 || f[0].back() != ':' || f[6] == "UND" || f[6] == "Ndx") {
        continue;
      }
      ++defined;
      EXPECT_NE(f[7].find("@GLIBC_"), std::string::npos) << binary << " exports " << f[7];
    }
    EXPECT_LT(defined, 10u) << binary;
  }
}

// The shared objects mapped into a running process.
std::set<std::string> MappedLibraries(pid_t pid) {
  std::set<std::string> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_TRUE(maps.is_open()) << pid;
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) {
      continue;
    }
    const std::string name = Basename(line.substr(slash));
    if (name.find(".so") != std::string::npos) {
      out.insert(name);
    }
  }
  return out;
}

constexpr char kToken[] = "linking-test-token";
constexpr char kProject[] = "3c9e1f4a-7d2b-4e8c-b5a6-0f1d2c3b4a59";

TEST(LinkingTest, LibcurlIsOpenedByTheFirstRequest) {
  // Schema and validate: Terraform's most frequent starts, which neither
  // configure nor send.
  {
    protoclient::Options options;
    options.binary = PROVIDER_BINARY;
    auto started = protoclient::Provider::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    protoclient::Provider& provider = *started.value();
    grpc::ClientContext sctx;
    tfplugin6::GetProviderSchema::Response schemas;
    ASSERT_TRUE(provider.provider().GetProviderSchema(&sctx, {}, &schemas).ok());
    grpc::ClientContext vctx;
    tfplugin6::ValidateProviderConfig::Request vreq;
    *vreq.mutable_config() = Packed(With(BlockType(schemas.provider().block()), {}));
    tfplugin6::ValidateProviderConfig::Response vresp;
    ASSERT_TRUE(provider.provider().ValidateProviderConfig(&vctx, vreq, &vresp).ok());
    ASSERT_EQ(Problems(vresp), "");
    for (const std::string& name : MappedLibraries(provider.pid())) {
      EXPECT_TRUE(IsGlibc(name)) << "mapped by schema or validate: " << name;
    }
    EXPECT_EQ(provider.Shutdown().value(), 0);
  }

  // Configure with a static token: what a plan of new objects only starts,
  // which sends nothing.
  StandinProcess api{kToken};
  ASSERT_FALSE(api.url().empty());
  auto started = StartConfigured({{"postgrestarn_custom_endpoint", Value::String(api.url())},
                                  {"service_account_token", Value::String(kToken)}},
                                 {{"QUORVEX_SERVICE_ACCOUNT_KEY", ""}, {"QUORVEX_SERVICE_ACCOUNT_KEY_PATH", ""},
                                  {"QUORVEX_PRIVATE_KEY", ""}, {"QUORVEX_PRIVATE_KEY_PATH", ""},
                                  {"QUORVEX_CREDENTIALS_PATH", ""}});
  ASSERT_NE(started.provider, nullptr);
  protoclient::Provider& provider = *started.provider;
  for (const std::string& name : MappedLibraries(provider.pid())) {
    EXPECT_TRUE(IsGlibc(name)) << "mapped by the configure step: " << name;
  }

  // A database read, the object made beforehand at the stand-in itself.
  const std::string path = std::string("/v3alpha1/projects/") + kProject + "/regions/eu01/instances";
  const nlohmann::json instance =
      api.Post(path, {{"backupSchedule", "0 2 * * *"}, {"flavorId", "c2m4-single"}, {"name", "linking"},
                      {"network", {{"acl", nlohmann::json::array({"192.0.2.0/24"})}}}, {"replicas", 1},
                      {"retentionDays", 32}, {"storage", {{"performanceClass", "premium-perf2"}, {"size", 10}}},
                      {"version", "16"}});
  ASSERT_TRUE(instance.contains("id")) << instance.dump();
  const nlohmann::json database =
      api.Post(path + "/" + instance["id"].get<std::string>() + "/databases", {{"name", "linking"}});
  ASSERT_TRUE(database.contains("id")) << database.dump();

  const std::string kind = "quorvexprivatepreview_postgrestarnalpha_database";
  const Type type = BlockType(started.schemas.data_source_schemas().at(kind).block());
  grpc::ClientContext ctx;
  tfplugin6::ReadDataSource::Request req;
  req.set_type_name(kind);
  *req.mutable_config() = Packed(With(type, {{"project_id", Value::String(kProject)},
                                             {"region", Value::String("eu01")},
                                             {"instance_id", Value::String(instance["id"].get<std::string>())},
                                             {"database_id", Value::Int(database["id"].get<int64_t>())}}));
  tfplugin6::ReadDataSource::Response resp;
  ASSERT_TRUE(provider.provider().ReadDataSource(&ctx, req, &resp).ok());
  ASSERT_EQ(Problems(resp), "");
  EXPECT_EQ(Unpacked(resp.state(), type).Attributes().at("name"), Value::String("linking"));
  // The file behind the soname, e.g. libcurl.so.4.8.0.
  const std::set<std::string> mapped = MappedLibraries(provider.pid());
  EXPECT_TRUE(std::any_of(mapped.begin(), mapped.end(),
                          [](const std::string& name) { return name.rfind("libcurl.so.4", 0) == 0; }))
      << "libcurl not mapped after a request";
  EXPECT_EQ(provider.Shutdown().value(), 0);
}

}  // namespace
