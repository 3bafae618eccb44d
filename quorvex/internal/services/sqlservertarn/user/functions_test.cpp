/*
 * Checks how user models, create payloads and API replies are converted into one another, with the
 * generation-dependent cases run once for Alpha and once for Beta. The role helpers are tested
 * first on plain lists; the typed tests then fill a model and a reply or record by hand, call a
 * mapping and compare the model's fields. Role order runs through the whole: a prior order
 * survives when the service returns the same roles, and a sorted list replaces it otherwise. Where
 * the generations differ, the expected result is picked by a flag in kUser.
 */
#include "quorvex/internal/services/sqlservertarn/user/functions.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/internal/services/sqlservertarnalpha/user/datasources_gen/user_data_source_gen.h"
#include "quorvex/internal/services/sqlservertarnalpha/user/resources_gen/user_resource_gen.h"
#include "quorvex/internal/services/sqlservertarnbeta/user/datasources_gen/user_data_source_gen.h"
#include "quorvex/internal/services/sqlservertarnbeta/user/resources_gen/user_resource_gen.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"
#include "sdk/services/sqlservertarn/v3beta1api/client.h"

namespace quorvex::internal::services::sqlservertarn::user {
namespace {

namespace alphaapi = sdk::services::sqlservertarn::v3alpha1api;
namespace betaapi = sdk::services::sqlservertarn::v3beta1api;

// Bundles one generation's types with its Generation value, so a typed test can write
// TypeParam::Model or TypeParam::g without naming an API version. Beta has to offer the same
// member names, because the test bodies are compiled for both.
struct Alpha {
  static constexpr Generation g = Generation::kAlpha;
  using Model = sqlservertarnalpha::user::resources_gen::UserModel;
  using DataSourceModel = sqlservertarnalpha::user::datasources_gen::UserModel;
  using Reply = alphaapi::CreateUserResponse;
  using Record = alphaapi::GetUserResponse;
  using Payload = alphaapi::CreateUserRequestPayload;
};
struct Beta {
  static constexpr Generation g = Generation::kBeta;
  using Model = sqlservertarnbeta::user::resources_gen::UserModel;
  using DataSourceModel = sqlservertarnbeta::user::datasources_gen::UserModel;
  using Reply = betaapi::CreateUserResponse;
  using Record = betaapi::GetUserResponse;
  using Payload = betaapi::CreateUserRequestPayload;
};

// Holds no state; typed tests need a class template as their suite.
template <typename G>
class UserFunctions : public ::testing::Test {};
using Generations = ::testing::Types<Alpha, Beta>;
TYPED_TEST_SUITE(UserFunctions, Generations);

// Keeps only the first half of the returned pair, so a failed conversion would surface as a failed
// comparison in the calling test.
types::List Roles(std::vector<std::string> roles) {
  return types::ListValueFrom(value::Type::String(), roles).first;
}

TEST(DuplicateRole, ExactTextsOfKnownRolesOnly) {
  EXPECT_EQ(duplicateRole(Roles({"a", "b", "a"})), "a");
  // Roles are compared by exact text, so names that differ in case count as two roles.
  EXPECT_EQ(duplicateRole(Roles({"A", "a"})), std::nullopt);
  EXPECT_EQ(duplicateRole(types::ListUnknown(value::Type::String())), std::nullopt);
  // Two unknown elements may still turn out different, so they are no duplicate. That leaves a
  // single known "a" to compare.
  auto withUnknown = types::ListValue(value::Type::String(), {value::Value::Unknown(value::Type::String()),
                                                             value::Value::Unknown(value::Type::String()),
                                                             value::Value::String("a")})
                         .first;
  EXPECT_EQ(duplicateRole(withUnknown), std::nullopt);
}

// One run of storedRoles: the list held before, what the service returned, and the list to store.
struct StoredCase {
  // Becomes the test's name suffix through the lambda below, so it must be unique and use only
  // characters GoogleTest accepts in names.
  const char* name;
  std::optional<std::vector<std::string>> kept;  // none: a null list
  std::vector<std::string> served;
  std::vector<std::string> want;
};

class StoredRoles : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredRoles, KeepTheGivenOrderOfTheSameRoles) {
  const StoredCase& c = GetParam();
  auto stored = storedRoles(c.kept ? Roles(*c.kept) : types::ListNull(value::Type::String()), c.served);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, Roles(c.want));
}

// In the first case {b, a} and {a, b} hold the same roles, so the kept order wins. In
// ARoleTwiceIsNotTheSame both sides name a and b, but the service returns a twice: counts matter,
// so the sorted {a, a, b} is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredRoles,
    ::testing::Values(StoredCase{"PlannedOrderStays", std::vector<std::string>{"b", "a"}, {"a", "b"}, {"b", "a"}},
                      StoredCase{"OtherRolesAreTheServices", std::vector<std::string>{"b", "a"}, {"c", "a"}, {"a", "c"}},
                      StoredCase{"NothingKeptSorts", std::nullopt, {"z", "a"}, {"a", "z"}},
                      StoredCase{"ARoleTwiceIsNotTheSame", std::vector<std::string>{"a", "b"}, {"b", "a", "a"},
                                 {"a", "a", "b"}},
                      StoredCase{"EmptyIsEmpty", std::vector<std::string>{}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TYPED_TEST(UserFunctions, PayloadTakesTheSortedRolesAndAKnownDefaultDatabase) {
  typename TypeParam::Model model;
  model.Username = types::StringValue("app");
  // An unknown default database is left out of the JSON; the known "orders" further down is sent.
  model.DefaultDatabase = types::StringUnknown();
  auto payload = toCreatePayload<typename TypeParam::Payload>(&model, {"a", "b"});
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(*payload->MarshalJSON(), R"({"roles":["a","b"],"username":"app"})");
  model.DefaultDatabase = types::StringValue("orders");
  // Having no roles still gives an empty "roles" array, not a missing key.
  payload = toCreatePayload<typename TypeParam::Payload>(&model, {});
  EXPECT_EQ(*payload->MarshalJSON(), R"({"default_database":"orders","roles":[],"username":"app"})");
  // The cast gives the null pointer the model's type, which a bare nullptr does not carry for
  // template deduction.
  EXPECT_EQ(toCreatePayload<typename TypeParam::Payload>(static_cast<typename TypeParam::Model*>(nullptr), {})
                .error()
                .Message(),
            "nil model");
}

// Builds a reply that passes the checks of both generations, so a test can spoil one field at a
// time and know which one caused the error.
template <typename Reply>
Reply CreateReply() {
  Reply reply;
  // Above 2147483647, so a detour through a 32-bit integer would change the id and fail the test.
  reply.Id = 3000000000LL;
  reply.Username = "app";
  reply.Password = "pw";
  reply.Uri = "sqlserver://app:pw@host:1433";
  reply.Host = "host";
  reply.Port = 1433;
  reply.Status = "active";
  reply.DefaultDatabase = "master";
  reply.Roles = std::vector<std::string>{"a", "b"};
  return reply;
}

TYPED_TEST(UserFunctions, CreateReplyFillsWhatOnlyItCarries) {
  typename TypeParam::Model model;
  model.Roles = Roles({"b", "a"});
  auto reply = CreateReply<typename TypeParam::Reply>();
  // A base::Error is true when it holds an error, so ASSERT_FALSE means that the mapping
  // succeeded.
  ASSERT_FALSE(mapFieldsCreate(TypeParam::g, &reply, &model, "eu01"));
  EXPECT_EQ(model.Id, types::Int64Value(3000000000LL));
  EXPECT_EQ(model.UserId, types::Int64Value(3000000000LL));
  EXPECT_EQ(model.Password, types::StringValue("pw"));
  EXPECT_EQ(model.Uri, types::StringValue("sqlserver://app:pw@host:1433"));
  EXPECT_EQ(model.Port, types::Int64Value(1433));
  EXPECT_EQ(model.Status, types::StringValue("active"));
  EXPECT_EQ(model.DefaultDatabase, types::StringValue("master"));
  EXPECT_EQ(model.Region, types::StringValue("eu01"));
  // The reply lists {a, b}; the planned order has to survive, or Terraform would see a result that
  // differs from the plan.
  EXPECT_EQ(model.Roles, Roles({"b", "a"}));
}

TYPED_TEST(UserFunctions, CreateReplyChecksAndEmptyRolesByGeneration) {
  const bool alpha = kUser.checksCreateReply[TypeParam::g];
  auto reply = CreateReply<typename TypeParam::Reply>();
  typename TypeParam::Model model;
  reply.Id = 0;
  base::Error err = mapFieldsCreate(TypeParam::g, &reply, &model, "eu01");
  EXPECT_EQ(err ? err.Message() : "", alpha ? "user id not present" : "");
  reply = CreateReply<typename TypeParam::Reply>();
  reply.Password = "";
  err = mapFieldsCreate(TypeParam::g, &reply, &model, "eu01");
  EXPECT_EQ(err ? err.Message() : "", alpha ? "user password not present" : "");
  reply = CreateReply<typename TypeParam::Reply>();
  reply.Roles = std::vector<std::string>{};
  model.Roles = Roles({"a"});
  ASSERT_FALSE(mapFieldsCreate(TypeParam::g, &reply, &model, "eu01"));
  // With an empty list in the reply, Alpha leaves the planned {a} in place and Beta stores the
  // empty list.
  EXPECT_EQ(model.Roles, alpha ? Roles({"a"}) : Roles({}));
  // A reply with no list at all differs from an empty one: the unknown value must become null in
  // both generations, since Terraform accepts no unknowns in the state after an apply.
  reply.Roles.reset();
  model.Roles = types::ListUnknown(value::Type::String());
  ASSERT_FALSE(mapFieldsCreate(TypeParam::g, &reply, &model, "eu01"));
  EXPECT_EQ(model.Roles, types::ListNull(value::Type::String()));
}

TYPED_TEST(UserFunctions, ReadKeepsTheCreateOnlyValuesAndThePriorOrder) {
  typename TypeParam::Model model;
  model.UserId = types::Int64Value(42);
  model.Password = types::StringValue("pw");
  model.Uri = types::StringValue("sqlserver://app:pw@host:1433");
  model.Roles = Roles({"b", "a"});
  typename TypeParam::Record record;
  // Differs from the model's 42: the id already in the model wins over the record's.
  record.Id = 99;
  record.Username = "app";
  record.Host = "host";
  record.Port = 1433;
  record.Status = "active";
  record.DefaultDatabase = "orders";
  record.Roles = std::vector<std::string>{"a", "b"};
  ASSERT_FALSE(mapFields(&record, &model, "eu01"));
  EXPECT_EQ(model.Id, types::Int64Value(42));
  EXPECT_EQ(model.Password, types::StringValue("pw"));
  EXPECT_EQ(model.Uri, types::StringValue("sqlserver://app:pw@host:1433"));
  EXPECT_EQ(model.Roles, Roles({"b", "a"}));
  // GetUser carries these: an imported user, which has neither, converges.
  EXPECT_EQ(model.Status, types::StringValue("active"));
  EXPECT_EQ(model.DefaultDatabase, types::StringValue("orders"));
  // z is not among the prior roles, so their order no longer applies and the sorted {a, z} is
  // stored, which lets a change made outside Terraform show up.
  record.Roles = std::vector<std::string>{"z", "a"};
  ASSERT_FALSE(mapFields(&record, &model, "eu01"));
  EXPECT_EQ(model.Roles, Roles({"a", "z"}));
  // With the id zero in both the model and the record, nothing identifies the user and the mapping
  // fails.
  model.UserId = types::Int64Value(0);
  record.Id = 0;
  EXPECT_EQ(mapFields(&record, &model, "eu01").Message(), "user id not present");
}

TYPED_TEST(UserFunctions, DataSourceSortsAndBuildsItsIdentifier) {
  typename TypeParam::DataSourceModel model;
  model.ProjectId = types::StringValue("p1");
  model.InstanceId = types::StringValue("i1");
  model.UserId = types::Int64Value(42);
  typename TypeParam::Record record;
  record.Id = 42;
  // A data source has no planned order to keep, so the roles are sorted; a repeated role stays,
  // giving {a, b, b}.
  record.Roles = std::vector<std::string>{"b", "a", "b"};
  record.Port = 1433;
  ASSERT_FALSE(mapDataSourceFields(&record, &model, "eu01"));
  EXPECT_EQ(model.Id, types::StringValue("p1,eu01,i1,42"));
  EXPECT_EQ(model.Roles, Roles({"a", "b", "b"}));
  EXPECT_EQ(model.Port, types::Int64Value(1433));
  // Status was left unset on the record, and the result is a known empty string, not null.
  EXPECT_EQ(model.Status, types::StringValue(""));
  record.Roles.reset();
  ASSERT_FALSE(mapDataSourceFields(&record, &model, "eu01"));
  EXPECT_EQ(model.Roles, types::ListNull(value::Type::String()));
  model.UserId = types::Int64Value(0);
  record.Id = 0;
  EXPECT_EQ(mapDataSourceFields(&record, &model, "eu01").Message(), "user id not present");
}

}  // namespace
}  // namespace quorvex::internal::services::sqlservertarn::user
