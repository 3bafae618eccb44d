#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "framework/datasource/datasource.h"
#include "framework/diag/diag.h"
#include "framework/resource/resource.h"
#include "framework/schema/schema.h"
#include "framework/tfsdk/tfsdk.h"

// The provider contract. The server makes one provider object per process and
// calls it from many threads; it must not change after construction.
namespace framework::provider {

struct MetadataRequest {};
struct MetadataResponse {
  std::string TypeName{};
  std::string Version{};
};

struct SchemaRequest {};
struct SchemaResponse {
  schema::Schema Schema{};
  diag::Diagnostics Diagnostics{};
};

struct ConfigureRequest {
  std::string TerraformVersion{};
  tfsdk::Config Config{};
};
struct ConfigureResponse {
  diag::Diagnostics Diagnostics{};
  // Handed to every later data source's and resource's Configure; read-only
  // from then on, and shared by concurrent operations.
  std::any DataSourceData{};
  std::any ResourceData{};
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual void Metadata(const base::Context& ctx, const MetadataRequest& req, MetadataResponse& resp) = 0;
  virtual void Schema(const base::Context& ctx, const SchemaRequest& req, SchemaResponse& resp) = 0;
  virtual void Configure(const base::Context& ctx, const ConfigureRequest& req, ConfigureResponse& resp) = 0;
  virtual std::vector<datasource::Factory> DataSources(const base::Context& ctx) = 0;
  virtual std::vector<resource::Factory> Resources(const base::Context& ctx) = 0;
};

using Factory = std::function<std::unique_ptr<Provider>()>;

}  // namespace framework::provider
