/*
 * Checks that the instance resource and data source of both generations report a missing
 * configuration as an ordinary error. One test walks a table of factories, builds each object
 * without provider data, and hands its operations requests whose attributes are all null. Every
 * operation must answer with exactly one error under its own summary.
 */
#include <any>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/instance.h"
#include "quorvex/internal/services/sqlservertarnbeta/instance/instance.h"

namespace quorvex::internal::services::sqlservertarn::instance {
namespace {

namespace value = framework::value;
using ::testing::HasSubstr;

// Plain function pointers, so that one loop can build the objects of both generations although
// their classes differ.
struct Factories {
  const char* name;
  std::unique_ptr<framework::resource::Resource> (*resource)();
  std::unique_ptr<framework::datasource::DataSource> (*dataSource)();
};
const Factories kGenerations[] = {
    {"alpha", &sqlservertarnalpha::instance::NewInstanceResource, &sqlservertarnalpha::instance::NewInstanceDataSource},
    {"beta", &sqlservertarnbeta::instance::NewInstanceResource, &sqlservertarnbeta::instance::NewInstanceDataSource},
};

// Every attribute null: enough to reach the first service call.
value::Value NullObject(const value::Type& type) {
  // The attributes are null but the object itself is not, so decoding it into a model succeeds and
  // the operation gets as far as its client check.
  std::map<std::string, value::Value> attrs;
  for (const auto& [name, t] : type.Attributes()) {
    attrs.emplace(name, value::Value::Null(t));
  }
  return value::Value::Object(type, std::move(attrs));
}

// The count is asserted first because diags[0] would be out of range on an empty list. A failed
// ASSERT leaves only this helper; the calling test goes on.
void ExpectNotConfigured(const framework::diag::Diagnostics& diags, const std::string& summary) {
  ASSERT_EQ(diags.ErrorsCount(), 1u);
  EXPECT_EQ(diags[0].summary, summary);
  EXPECT_THAT(diags[0].detail, HasSubstr("The provider is not configured"));
}

// Without provider data (no configure step ran) the operations report an
// error instead of calling through a missing client.
TEST(InstanceWithoutProviderData, ReportsInsteadOfCrashing) {
  const base::Context ctx = base::Context::Background();
  for (const Factories& g : kGenerations) {
    SCOPED_TRACE(g.name);
    auto resource = g.resource();
    framework::resource::SchemaResponse schema;
    resource->Schema(ctx, {}, schema);
    ASSERT_FALSE(schema.Diagnostics.HasError());
    const value::Type type = schema.Schema.Type();
    framework::resource::ConfigureResponse configured;
    // Configuring with an empty std::any must stay silent; the error belongs to the operations
    // that follow.
    dynamic_cast<framework::resource::ResourceWithConfigure&>(*resource).Configure(ctx, {std::any()}, configured);
    EXPECT_TRUE(configured.Diagnostics.empty());

    framework::resource::CreateRequest create;
    create.Plan = framework::tfsdk::Plan(type, NullObject(type));
    framework::resource::CreateResponse created;
    // A null state, since nothing exists before a create.
    created.State = framework::tfsdk::State(type, value::Value::Null(type));
    resource->Create(ctx, create, created);
    // The std::string makes this a comparison of text, not of pointers.
    ExpectNotConfigured(created.Diagnostics, g.name == std::string("alpha") ? "[SQL Server Tarn Alpha - Create] error"
                                                                           : "[SQL Server Tarn BETA - Create] error");

    framework::resource::ReadRequest read;
    read.State = framework::tfsdk::State(type, NullObject(type));
    framework::resource::ReadResponse readResp;
    readResp.State = read.State;
    resource->Read(ctx, read, readResp);
    ExpectNotConfigured(readResp.Diagnostics, "Error reading instance");

    framework::resource::DeleteRequest del;
    del.State = framework::tfsdk::State(type, NullObject(type));
    framework::resource::DeleteResponse deleted;
    // The response state is left unset, which works because Delete returns at the client check
    // before it touches it.
    resource->Delete(ctx, del, deleted);
    ExpectNotConfigured(deleted.Diagnostics, "Error deleting instance");

    auto dataSource = g.dataSource();
    framework::datasource::SchemaResponse dataSchema;
    dataSource->Schema(ctx, {}, dataSchema);
    const value::Type dataType = dataSchema.Schema.Type();
    framework::datasource::ReadRequest dataRead;
    dataRead.Config = framework::tfsdk::Config(dataType, NullObject(dataType));
    framework::datasource::ReadResponse dataResp;
    // Configure was not called at all on the data source, and Read must still report the missing
    // client.
    dataSource->Read(ctx, dataRead, dataResp);
    ExpectNotConfigured(dataResp.Diagnostics, "Reading instance");
  }
}

}  // namespace
}  // namespace quorvex::internal::services::sqlservertarn::instance
