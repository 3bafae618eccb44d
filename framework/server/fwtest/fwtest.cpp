/*
 * Implements a small provider with one stored resource and one data source that echoes its input.
 * ItemSchema sets defaults, validators and plan modifiers, and the model structs tie attribute
 * names to members through field tables, so schema and tables must name the same attributes. The
 * provider's Configure passes its label on as a Data, which itemResource stamps into new objects.
 * Create and Update write the state as JSON to the process-wide Store, Read takes it from there
 * again and Delete drops it.
 */
#include "fwtest.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "framework/defaults/defaults.h"
#include "framework/planmodifiers/planmodifiers.h"
#include "framework/types/types.h"
#include "framework/validators/validators.h"
#include "framework/value/json.h"

namespace fwtest {

using namespace framework;

namespace {

// The value of the "settings" attribute. Its table must list the same names as the nested
// attributes in ItemSchema. The table is a function-local static, so it is built once, on first
// use.
struct SettingsValue : types::CustomObject<SettingsValue> {
  static constexpr std::string_view kValueName = "SettingsValue";
  static constexpr std::string_view kTypeName = "SettingsType";
  types::String Mode;
  types::Int64 Level;
  static const types::FieldTable<SettingsValue>& Fields() {
    static const types::FieldTable<SettingsValue> table{
        {"level", &SettingsValue::Level},
        {"mode", &SettingsValue::Mode},
    };
    return table;
  }
};

// One fwtest_item as typed members. They are framework types rather than plain strings and numbers
// because a planned value can also be null or unknown.
struct ItemModel {
  types::String Id;
  types::String Name;
  types::String Zone;
  types::Int64 Size;
  types::List Tags;
  SettingsValue Settings;
  types::String Status;
  types::String Created;
  types::Bool FailCreate;
  static const types::FieldTable<ItemModel>& Fields() {
    static const types::FieldTable<ItemModel> table{
        {"created", &ItemModel::Created}, {"fail_create", &ItemModel::FailCreate},
        {"id", &ItemModel::Id},           {"name", &ItemModel::Name},
        {"settings", &ItemModel::Settings}, {"size", &ItemModel::Size},
        {"status", &ItemModel::Status},   {"tags", &ItemModel::Tags},
        {"zone", &ItemModel::Zone},
    };
    return table;
  }
};

// Mirrors the one attribute that itemResource::IdentitySchema declares; Create and Read write it,
// ImportState reads it.
struct IdentityModel {
  types::String Id;
  static const types::FieldTable<IdentityModel>& Fields() {
    static const types::FieldTable<IdentityModel> table{{"id", &IdentityModel::Id}};
    return table;
  }
};

struct ProviderModel {
  types::String Label;
  static const types::FieldTable<ProviderModel>& Fields() {
    static const types::FieldTable<ProviderModel> table{{"label", &ProviderModel::Label}};
    return table;
  }
};

// What Configure hands out.
struct Data {
  // Becomes the first part of the "created" attribute.
  std::string label;
};

// The objects, as their state JSON: files under $FWTEST_STORE, or a map.
class Store {
 public:
  // One store for the whole process: the factories build a new resource object on each call, so
  // the objects cannot live in its members. The environment is read on the first call, and later
  // changes to it have no effect.
  static Store& Get() {
    static Store store;
    return store;
  }
  // Replaces what the id held before, which is what Update relies on. The lock covers only the
  // map; in file mode each id has a file of its own.
  void Put(const std::string& id, const std::string& json) {
    if (dir_.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      memory_[id] = json;
      return;
    }
    // The temporary stream closes at the end of this statement, so the file is written out before
    // Put returns.
    std::ofstream(dir_ + "/" + id + ".json") << json;
  }
  // An id missing from the map or a file that does not open gives nullopt, which Read takes to
  // mean that the object is gone.
  std::optional<std::string> Find(const std::string& id) {
    if (dir_.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = memory_.find(id);
      return it == memory_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::ifstream in(dir_ + "/" + id + ".json");
    if (!in) {
      return std::nullopt;
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // An id that is already gone is no error in either mode, so Delete also succeeds for an object a
  // test removed first.
  void Remove(const std::string& id) {
    if (dir_.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      memory_.erase(id);
      return;
    }
    ::unlink((dir_ + "/" + id + ".json").c_str());
  }

 private:
  // Without the variable dir_ stays empty, and that selects the map in Put, Find and Remove.
  Store() {
    if (const char* d = std::getenv("FWTEST_STORE")) {
      dir_ = d;
    }
  }
  std::string dir_;
  std::mutex mu_;
  std::map<std::string, std::string> memory_;
};

// The pid keeps apart provider processes that share one store directory, the counter the objects
// of one process: pid 4321 gives "it-4321-1", then "it-4321-2".
std::string NewId() {
  static std::atomic<int> counter{0};
  return "it-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

class itemResource : public resource::Resource,
                     public resource::ResourceWithConfigure,
                     public resource::ResourceWithImportState,
                     public resource::ResourceWithIdentity {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + "_item";
  }
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    resp.Schema = ItemSchema();
  }
  void IdentitySchema(const base::Context&, const resource::IdentitySchemaRequest&,
                      resource::IdentitySchemaResponse& resp) override {
    resp.IdentitySchema = schema::IdentitySchema{.Attributes = {{"id", {.RequiredForImport = true}}}};
  }
  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse&) override {
    // The pointer form of any_cast gives nullptr instead of throwing when no Data is held; label_
    // then keeps its default.
    if (const Data* d = std::any_cast<Data>(&req.ProviderData)) {
      label_ = d->label;
    }
  }

  void Create(const base::Context&, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    ItemModel m;
    resp.Diagnostics.Append(req.Plan.Get(&m));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The computed id, created and status have no value in a create plan, and Terraform wants all
    // of them known after apply. For the first object of pid 4321 and the default label, created
    // is "fwtest:it-4321-1".
    m.Id = types::StringValue(NewId());
    m.Created = types::StringValue(label_ + ":" + m.Id.ValueString());
    m.Status = types::StringValue(m.FailCreate.ValueBool() ? "broken" : "ready");
    // An unknown value may be planned but not stored in state, so settings still unknown here are
    // replaced by a default-constructed value.
    if (m.Settings.IsUnknown()) {
      m.Settings = SettingsValue();
    }
    resp.Diagnostics.Append(resp.Identity.Set(IdentityModel{m.Id}));
    // Has to come before the error below: Save returns early once the diagnostics hold an error,
    // and the object would then never reach the store.
    Save(m, resp.State, resp.Diagnostics);
    // Terraform marks an object that comes back with a create error as tainted and plans its
    // replacement.
    if (m.FailCreate.ValueBool()) {
      // The object exists; its state goes back with the error.
      resp.Diagnostics.AddError("Error creating item", "The item was created but did not become ready.");
    }
  }

  // Takes only the id from the prior state and everything else from the store, so it also works
  // right after an import, when nothing but the id is set.
  void Read(const base::Context&, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    types::String id;
    resp.Diagnostics.Append(req.State.GetAttribute(path::Root("id"), &id));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    std::optional<std::string> stored = Store::Get().Find(id.ValueString());
    if (!stored) {
      // Dropping the state without an error tells Terraform that the object vanished, and the next
      // plan creates it again.
      resp.State.RemoveResource();
      return;
    }
    // Save encoded this JSON with the type of the state, so it is decoded with the same one.
    base::Result<value::Value> v = value::DecodeJSON(*stored, resp.State.Type());
    if (!v.ok()) {
      resp.Diagnostics.AddError("read item failed", v.error().Message());
      return;
    }
    resp.State.SetRaw(*v);
    // Also gives an identity to an object that was imported by its plain ID.
    resp.Diagnostics.Append(resp.Identity.Set(IdentityModel{id}));
  }

  void Update(const base::Context&, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    ItemModel m;
    resp.Diagnostics.Append(req.Plan.Get(&m));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Id and created arrive through the plan, where UseStateForUnknown carried them over from the
    // prior state. Status has no such modifier and is set here, which also turns a "broken" object
    // "ready".
    m.Status = types::StringValue("ready");
    Save(m, resp.State, resp.Diagnostics);
  }

  void Delete(const base::Context&, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    types::String id;
    resp.Diagnostics.Append(req.State.GetAttribute(path::Root("id"), &id));
    if (!resp.Diagnostics.HasError()) {
      Store::Get().Remove(id.ValueString());
    }
  }

  void ImportState(const base::Context&, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    std::string id = req.ID;
    // An import names the object either by an ID string or by an identity; without the string the
    // identity must supply the id. Whether the object exists is not checked here: the read that
    // follows an import finds out.
    if (id.empty()) {
      IdentityModel identity;
      resp.Diagnostics.Append(req.Identity.Get(&identity));
      if (resp.Diagnostics.HasError()) {
        return;
      }
      id = identity.Id.ValueString();
    }
    resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("id"), id));
  }

 private:
  // Sets the state first and encodes the JSON from it, so the store holds exactly what Terraform
  // gets back. An error already in `diags` stops it before the store is touched, even one from an
  // earlier step of the caller.
  static void Save(const ItemModel& m, tfsdk::State& state, diag::Diagnostics& diags) {
    diags.Append(state.Set(m));
    if (diags.HasError()) {
      return;
    }
    base::Result<std::string> json = value::EncodeJSON(state.Raw(), state.Type());
    if (!json.ok()) {
      diags.AddError("saving item failed", json.error().Message());
      return;
    }
    Store::Get().Put(m.Id.ValueString(), *json);
  }

  std::string label_ = "fwtest";
};

struct EchoModel {
  types::String Input;
  types::String Output;
  static const types::FieldTable<EchoModel>& Fields() {
    static const types::FieldTable<EchoModel> table{{"input", &EchoModel::Input}, {"output", &EchoModel::Output}};
    return table;
  }
};

// Depends on nothing but its config, neither the store nor the provider's label: input "a" gives
// output "echo:a".
class echoDataSource : public datasource::DataSource {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + "_echo";
  }
  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    resp.Schema = schema::Schema{.Attributes = {
        {"input", schema::StringAttribute{.Required = true}},
        {"output", schema::StringAttribute{.Computed = true}},
    }};
  }
  void Read(const base::Context&, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    EchoModel m;
    resp.Diagnostics.Append(req.Config.Get(&m));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    m.Output = types::StringValue("echo:" + m.Input.ValueString());
    resp.Diagnostics.Append(resp.State.Set(m));
  }
};

// The type name set here becomes the prefix of the others: "fwtest_item" and "fwtest_echo".
class fwtestProvider : public provider::Provider {
 public:
  void Metadata(const base::Context&, const provider::MetadataRequest&, provider::MetadataResponse& resp) override {
    resp.TypeName = "fwtest";
    resp.Version = "0.0.1";
  }
  void Schema(const base::Context&, const provider::SchemaRequest&, provider::SchemaResponse& resp) override {
    resp.Schema = schema::Schema{.Attributes = {{"label", schema::StringAttribute{.Optional = true}}}};
  }
  void Configure(const base::Context&, const provider::ConfigureRequest& req,
                 provider::ConfigureResponse& resp) override {
    ProviderModel m;
    resp.Diagnostics.Append(req.Config.Get(&m));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The label can be unknown while planning, when it comes from a resource not yet applied; it
    // is then treated like a missing one.
    Data data{m.Label.IsNull() || m.Label.IsUnknown() ? "fwtest" : m.Label.ValueString()};
    // Must hold exactly a Data, since itemResource::Configure casts to that type and skips
    // anything else.
    resp.ResourceData = data;
    resp.DataSourceData = data;
  }
  std::vector<datasource::Factory> DataSources(const base::Context&) override {
    return {[] { return std::make_unique<echoDataSource>(); }};
  }
  std::vector<resource::Factory> Resources(const base::Context&) override {
    return {[] { return std::make_unique<itemResource>(); }};
  }
};

}  // namespace

schema::Schema ItemSchema() {
  using namespace schema;
  // Shared by id and created, which never change once set: an update plan shows their old values
  // instead of "known after apply".
  auto usfu = planmodifiers::UseStateForUnknown();
  // Zone and mode are computed as well as optional because Validate refuses a default on an
  // attribute that is not computed. The default "z1" is also one of the zones the validator
  // allows. A changed zone replaces the object, so Update never sees one.
  return Schema{.Attributes = {
      {"id", StringAttribute{.Computed = true, .PlanModifiers = {usfu}}},
      {"name", StringAttribute{.Required = true}},
      {"zone", StringAttribute{.Optional = true, .Computed = true,
                               .Validators = {validators::StringOneOf({"z1", "z2"})},
                               .PlanModifiers = {planmodifiers::RequiresReplace()},
                               .Default = defaults::StaticString("z1")}},
      {"size", Int64Attribute{.Optional = true, .Validators = {validators::Int64OneOf({1, 2, 4})}}},
      {"tags", ListAttribute{.ElementType = value::Type::String(), .Optional = true}},
      {"settings", SingleNestedAttribute{.Attributes = {
                                             {"mode", StringAttribute{.Optional = true, .Computed = true,
                                                                      .Default = defaults::StaticString("auto")}},
                                             {"level", Int64Attribute{.Optional = true}},
                                         },
                                         .Optional = true}},
      {"status", StringAttribute{.Computed = true}},
      {"created", StringAttribute{.Computed = true, .PlanModifiers = {usfu}}},
      {"fail_create", BoolAttribute{.Optional = true}},
  }};
}

// Passed as a function to NewProtocol6, which can so make the provider itself.
std::unique_ptr<provider::Provider> New() { return std::make_unique<fwtestProvider>(); }

}  // namespace fwtest
