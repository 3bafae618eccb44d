#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "framework/diag/diag.h"
#include "framework/schema/schema.h"
#include "framework/tfsdk/tfsdk.h"

// The data source contract: a new object per RPC, Configure (when
// implemented) with the provider's data, then the operation.
namespace framework::datasource {

struct MetadataRequest {
  std::string ProviderTypeName{};
};
struct MetadataResponse {
  std::string TypeName{};
};

struct SchemaRequest {};
struct SchemaResponse {
  schema::Schema Schema{};
  diag::Diagnostics Diagnostics{};
};

struct ConfigureRequest {
  std::any ProviderData{};  // the provider's DataSourceData; empty before configure
};
struct ConfigureResponse {
  diag::Diagnostics Diagnostics{};
};

struct ReadRequest {
  tfsdk::Config Config{};
};
struct ReadResponse {
  tfsdk::State State{};  // starts as the configuration
  diag::Diagnostics Diagnostics{};
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual void Metadata(const base::Context& ctx, const MetadataRequest& req, MetadataResponse& resp) = 0;
  virtual void Schema(const base::Context& ctx, const SchemaRequest& req, SchemaResponse& resp) = 0;
  virtual void Read(const base::Context& ctx, const ReadRequest& req, ReadResponse& resp) = 0;
};

class DataSourceWithConfigure {
 public:
  virtual ~DataSourceWithConfigure() = default;
  virtual void Configure(const base::Context& ctx, const ConfigureRequest& req, ConfigureResponse& resp) = 0;
};

using Factory = std::function<std::unique_ptr<DataSource>()>;

}  // namespace framework::datasource
