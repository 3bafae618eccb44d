/*
 * Checks the functions behind the user resource and data source, which turn framework values into
 * API payloads and addresses and API records back into models. Each test builds its models, lists
 * and records in memory, so no service is called. The small helpers at the top build role lists
 * and flatten payload roles, so that expectations read as plain lists. Order matters in most role
 * checks: payloads are sorted, a refresh keeps the configured order, and the data source keeps the
 * service's.
 */
#include "quorvex/internal/services/postgrestarnalpha/user/functions.h"

#include <tuple>

#include <gtest/gtest.h>

namespace quorvex::internal::services::postgrestarnalpha::user {
namespace {

namespace types = framework::types;
namespace value = framework::value;
using resources_gen::UserModel;

value::Value S(const std::string& s) { return value::Value::String(s); }

types::List Roles(std::vector<value::Value> elements) {
  return types::ListValueMust(value::Type::String(), std::move(elements));
}

// An absent list and an empty one both come out as an empty vector, so a test that cares about the
// difference has to check has_value() itself.
std::vector<std::string> Texts(const std::optional<std::vector<api::UserRole>>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles.value_or(std::vector<api::UserRole>{})) {
    out.push_back(r.value());
  }
  return out;
}

TEST(PayloadTest, RolesAreSortedAndOptionalOnCreate) {
  UserModel model;
  model.Name = types::StringValue("alice");
  framework::diag::Diagnostics diags;
  // The roles go in as login, createdb, the reverse of alphabetical order, so the comparisons
  // below fail if the sorting is lost.
  auto roles = expandRoles(Roles({S("login"), S("createdb")}), diags);
  ASSERT_TRUE(roles.has_value());

  auto create = toCreatePayload(&model, &*roles);
  ASSERT_TRUE(create.ok());
  EXPECT_EQ(Texts(create->Roles), (std::vector<std::string>{"createdb", "login"}));
  auto update = toUpdatePayload(&model, &*roles);
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(update->Name, "alice");
  EXPECT_EQ(Texts(update->Roles), (std::vector<std::string>{"createdb", "login"}));

  // Not configured: planned unknown, created without roles.
  EXPECT_FALSE(expandRoles(types::ListUnknown(value::Type::String()), diags).has_value());
  // A null roles pointer leaves the field out of the create payload, while a pointer to an empty
  // vector, as with none below, sends a list that is present but empty.
  auto bare = toCreatePayload(&model, nullptr);
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->Roles.has_value());
  std::vector<std::string> none;
  EXPECT_TRUE(toCreatePayload(&model, &none)->Roles.has_value());

  // An update has no such optional form: null roles are an error there, although create accepts
  // them.
  EXPECT_EQ(toUpdatePayload(&model, nullptr).error().Message(), "nil roles");
  EXPECT_EQ(toCreatePayload(nullptr, &none).error().Message(), "nil model");
}

// Only equal known texts count as duplicates. The comparison respects letter case, and two unknown
// elements may still resolve to different roles, so neither of those cases is reported.
TEST(DuplicateRoleTest, Table) {
  struct Case {
    const char* name;
    types::List roles;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"login twice", Roles({S("login"), S("createdb"), S("login")}), "login"},
      {"letter case differs", Roles({S("Login"), S("login")}), std::nullopt},
      {"an unknown role is not judged", Roles({S("login"), value::Value::Unknown(value::Type::String())}),
       std::nullopt},
      {"two unknown roles", Roles({value::Value::Unknown(value::Type::String()),
                                   value::Value::Unknown(value::Type::String())}),
       std::nullopt},
      {"the whole list unknown", types::ListUnknown(value::Type::String()), std::nullopt},
      {"no roles", types::ListNull(value::Type::String()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(duplicateRole(c.roles), c.want);
  }
}

// When the record holds the same roles in another order, the configured list is returned as it
// was, so a mere reordering shows no change. With a differing or null list the record's roles are
// taken instead.
TEST(RefreshedRolesTest, KeepsTheConfiguredOrderOfTheSameRoles) {
  api::GetUserResponse record;
  record.Roles = std::vector<api::UserRole>{api::UserRole("createdb"), api::UserRole("login")};
  types::List configured = Roles({S("login"), S("createdb")});
  EXPECT_EQ(refreshedRoles(configured, record), configured);
  EXPECT_EQ(refreshedRoles(Roles({S("login")}), record), Roles({S("createdb"), S("login")}));
  EXPECT_EQ(refreshedRoles(types::ListNull(value::Type::String()), record), Roles({S("createdb"), S("login")}));
}

TEST(MapDataSourceFieldsTest, ServiceOrderAndIdentifier) {
  api::GetUserResponse record;
  record.Id = 65;
  record.Name = "alice";
  record.Status = "active";
  record.Roles = std::vector<api::UserRole>{api::UserRole("login"), api::UserRole("createdb")};
  dataSourceModel model;
  model.ProjectId = types::StringValue("p1");
  model.InstanceId = types::StringValue("i1");
  model.UserId = types::Int64Value(65);
  // A value that differs from the expected identifier, to show that the mapping overwrites it with
  // project, region, instance and number joined by commas.
  model.TerraformID = types::StringValue("set by the user");
  ASSERT_FALSE(mapDataSourceFields(&record, &model, "eu01"));
  EXPECT_EQ(model.TerraformID, types::StringValue("p1,eu01,i1,65"));
  EXPECT_EQ(model.Roles, Roles({S("login"), S("createdb")}));
  EXPECT_EQ(model.Id, types::Int64Value(65));
  EXPECT_EQ(model.Status, types::StringValue("active"));

  // Roles missing from the record must become a null list and not keep those of the previous
  // mapping.
  record.Roles.reset();
  ASSERT_FALSE(mapDataSourceFields(&record, &model, "eu01"));
  EXPECT_TRUE(model.Roles.IsNull());

  // Zero in the model counts as a missing number, even though the record still carries 65.
  model.UserId = types::Int64Value(0);
  EXPECT_EQ(mapDataSourceFields(&record, &model, "eu01").Message(), "user id not present");
}

TEST(ExtractIdentityDataTest, FallsBackToTheIdentity) {
  core::ProviderData data;
  UserModel state;
  UserResourceIdentityModel identity{types::StringValue("p"), types::StringValue("eu01"), types::StringValue("i"),
                                     types::Int64Value(5)};
  auto got = extractIdentityData(data, state, identity);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->userID, 5);
  EXPECT_EQ(got->projectID, "p");
  // With both sources empty the error names user_id, the part that is checked first.
  EXPECT_EQ(extractIdentityData(data, state, UserResourceIdentityModel{}).error().Message(),
            "user_id not found in config");

  // An update addresses the identity's user, else the prior state's.
  state = UserModel{};
  // Project, instance and number differ from the identity's, so the results below show which
  // source was used: p and 5 from the identity, p-state and 3 from the state.
  state.ProjectId = types::StringValue("p-state");
  state.Region = types::StringValue("eu01");
  state.InstanceId = types::StringValue("i-state");
  state.UserId = types::Int64Value(3);
  auto updated = updateAddress(data, identity, state);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(std::tie(updated->projectID, updated->userID), std::make_tuple(std::string("p"), int64_t{5}));
  updated = updateAddress(data, UserResourceIdentityModel{}, state);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(std::tie(updated->projectID, updated->userID), std::make_tuple(std::string("p-state"), int64_t{3}));
}

}  // namespace
}  // namespace quorvex::internal::services::postgrestarnalpha::user
