#pragma once

// What the protocol-level end-to-end tests share: the stand-in as a child
// process (STANDIN_PY names its script), and values packed the way Terraform
// sends them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "framework/proto/tfplugin6.pb.h"
#include "framework/value/msgpack.h"
#include "framework/value/type_json.h"
#include "framework/value/value.h"
#include "testing/protoclient/protoclient.h"

namespace e2e {

namespace value = framework::value;
using value::Type;
using value::Value;

// The stand-in as a child process; its URL is the first line it prints.
class StandinProcess {
 public:
  // Waits for the child's first line. `token_` is set before the fork, as the child passes it on
  // its command line. If anything fails, `url()` is empty and the caller has to check it.
  explicit StandinProcess(std::string token) : token_(std::move(token)) {
    FILE* out = nullptr;
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl("/usr/bin/python3", "python3", STANDIN_PY, "--token", token_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's copy of the write end closed, a child that exits early ends the fgets
    // below instead of leaving it waiting.
    close(fds[1]);
    out = fdopen(fds[0], "r");
    char line[256] = {};
    if (out != nullptr && fgets(line, sizeof line, out) != nullptr) {
      url_ = line;
      url_.erase(url_.find_last_not_of("\r\n") + 1);
    }
    if (out != nullptr) {
      fclose(out);
    }
  }
  ~StandinProcess() {
    // Only a real child is signalled; a `pid_` of -1 would address every process within reach.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }

  // A service call as the provider would make it.
  nlohmann::json Post(const std::string& path, const nlohmann::json& body) {
    httplib::Client c(url_);
    httplib::Headers headers{{"Authorization", "Bearer " + token_},
                             {"User-Agent", "quorvex-terraform-provider/identity-test"},
                             {"Accept", "application/json"}};
    auto r = c.Post(path, headers, body.dump(), "application/json");
    // A transport error becomes an object with an "error" key, so a caller that looks for "id"
    // finds none and can print the reason.
    if (!r) { return nlohmann::json{{"error", httplib::to_string(r.error())}}; }
    // With exceptions turned off, a body that is not JSON gives a discarded value rather than a
    // throw.
    return nlohmann::json::parse(r->body, nullptr, false);
  }
  nlohmann::json Admin(const std::string& route) {
    httplib::Client c(url_);
    auto r = c.Get("/__admin/" + route);
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }

 private:
  std::string token_;
  pid_t pid_ = -1;
  std::string url_;
};

// Attributes missing from `set` become typed nulls, and names the type does not have are ignored.
inline Value With(const Type& type, const std::map<std::string, Value>& set) {
  std::map<std::string, Value> attrs;
  for (const auto& [name, t] : type.Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it == set.end() ? Value::Null(t) : it->second);
  }
  return Value::Object(type, std::move(attrs));
}

// Encodes against the value's own type, so a null must carry the resource type, as
// Value::Null(type) does.
inline tfplugin6::DynamicValue Packed(const Value& v) {
  tfplugin6::DynamicValue out;
  auto bytes = value::EncodeMsgpack(v, v.type());
  EXPECT_TRUE(bytes.ok()) << bytes.error().Message();
  out.set_msgpack(bytes.ok() ? *bytes : std::string());
  return out;
}

inline Value Unpacked(const tfplugin6::DynamicValue& d, const Type& t) {
  auto v = value::DecodeMsgpack(d.msgpack(), t);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? *v : Value::Null(t);
}

template <typename Response>
std::string Problems(const Response& resp) {
  std::string out;
  for (const auto& d : resp.diagnostics()) {
    out += d.summary() + ": " + d.detail() + "\n";
  }
  return out;
}

inline Type BlockType(const tfplugin6::Schema::Block& block) {
  std::map<std::string, Type> attrs;
  for (const auto& a : block.attributes()) {
    auto t = value::ParseTypeJSON(a.type());
    EXPECT_TRUE(t.ok()) << a.name();
    // The test has already failed here; the string type is a filler that lets the loop finish.
    attrs.emplace(a.name(), t.ok() ? *t : Type::String());
  }
  return Type::Object(attrs);
}

// Terraform's proposed new state: the configuration, with the prior value
// where a top-level attribute is null in it.
inline Value ProposedNewState(const Value& prior, const Value& config) {
  if (prior.IsNull()) {
    return config;
  }
  std::map<std::string, Value> attrs = config.Attributes();
  // With a prior id of "a", a null id in the config becomes "a", while a config id of "b" stays
  // "b". Both values must have the same attributes, as `at` throws on a missing name.
  for (auto& [name, v] : attrs) {
    if (v.IsNull()) {
      v = prior.Attributes().at(name);
    }
  }
  return Value::Object(config.type(), attrs);
}

// The provider process (PROVIDER_BINARY names it), its schemas, and its
// configure step run with the given provider block attributes, the way
// Terraform 1.12 sends them. On failure `provider` is empty and the test has
// failed.
struct ConfiguredProvider {
  std::unique_ptr<protoclient::Provider> provider;
  tfplugin6::GetProviderSchema::Response schemas;
};
inline ConfiguredProvider StartConfigured(const std::map<std::string, Value>& block,
                                          std::vector<std::pair<std::string, std::string>> env = {}) {
  ConfiguredProvider out;
  protoclient::Options options;
  options.binary = PROVIDER_BINARY;
  options.env = std::move(env);
  auto started = protoclient::Provider::Start(options);
  if (!started.ok()) {
    // ADD_FAILURE with a return stands in for ASSERT, which works only in functions returning
    // void.
    ADD_FAILURE() << started.error().Message();
    return out;
  }
  grpc::ClientContext sctx;
  if (!started.value()->provider().GetProviderSchema(&sctx, {}, &out.schemas).ok()) {
    ADD_FAILURE() << "GetProviderSchema failed";
    return out;
  }
  grpc::ClientContext cctx;
  tfplugin6::ConfigureProvider::Request creq;
  creq.set_terraform_version("1.12.0");
  *creq.mutable_config() = Packed(With(BlockType(out.schemas.provider().block()), block));
  tfplugin6::ConfigureProvider::Response cresp;
  // Diagnostics of any severity, warnings included, count as a failure here.
  if (!started.value()->provider().ConfigureProvider(&cctx, creq, &cresp).ok() || cresp.diagnostics_size() != 0) {
    ADD_FAILURE() << "ConfigureProvider failed: " << Problems(cresp);
    return out;
  }
  // Set last, so a non-null `provider` means that every step before it succeeded.
  out.provider = std::move(started).value();
  return out;
}

}  // namespace e2e
