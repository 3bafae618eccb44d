/*
 * Checks the mappings, the address extraction and the paged lookup without a network. The mapping
 * tests run tables of cases through one function and compare both values and error texts, so
 * rewording a message in the implementation breaks them. The lookup tests put FakeList in the
 * place of the service and also record which pages were asked for, which pins down where a walk
 * stops.
 */
#include "quorvex/internal/services/postgrestarnalpha/database/functions.h"

#include <tuple>

#include <gtest/gtest.h>

namespace quorvex::internal::services::postgrestarnalpha::database {
namespace {

namespace types = framework::types;
using resources_gen::DatabaseModel;

// Covers the three states an owner can be in. Unknown and null must stay distinct: the first gives
// a set but empty string, the second an unset optional.
TEST(ToCreatePayloadTest, OwnerIsSentUnlessNull) {
  struct Case {
    const char* name;
    types::String owner;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"configured", types::StringValue("alice"), "alice"},
      {"unknown goes out empty", types::StringUnknown(), ""},
      {"null is left out", types::StringNull(), std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the case's label to a failure message, since the cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    DatabaseModel model;
    model.Name = types::StringValue("db");
    model.Owner = c.owner;
    auto payload = toCreatePayload(&model);
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->Name, "db");
    EXPECT_EQ(payload->Owner, c.want);
  }
  EXPECT_EQ(toCreatePayload(nullptr).error().Message(), "nil model");
}

// Each row gives a planned name and owner and the changes expected against one fixed prior state.
// The two rows with an unknown owner show that it neither counts as a change by itself nor travels
// along with a rename.
TEST(ToUpdateChangesTest, Table) {
  struct Case {
    const char* name;
    types::String planName, planOwner;
    bool any;
    // The expected new name carries an underscore because name is already the case's label.
    std::optional<std::string> name_, owner;
  };
  // The prior state: name "db", owner "alice".
  const Case cases[] = {
      {"nothing changed", types::StringValue("db"), types::StringValue("alice"), false, {}, {}},
      {"rename only", types::StringValue("db2"), types::StringValue("alice"), true, "db2", {}},
      {"owner only", types::StringValue("db"), types::StringValue("bob"), true, {}, "bob"},
      {"rename with an owner not configured", types::StringValue("db2"), types::StringUnknown(), true, "db2", {}},
      {"unknown owner alone is no change", types::StringValue("db"), types::StringUnknown(), false, {}, {}},
  };
  DatabaseModel prior;
  prior.Name = types::StringValue("db");
  prior.Owner = types::StringValue("alice");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a copy of the prior state keeps the difference down to the two fields under
    // test.
    DatabaseModel plan = prior;
    plan.Name = c.planName;
    plan.Owner = c.planOwner;
    UpdateChanges got = toUpdateChanges(plan, prior);
    EXPECT_EQ(got.any, c.any);
    EXPECT_EQ(got.name, c.name_);
    EXPECT_EQ(got.owner, c.owner);
  }
}

// Each row pairs the record's identifier with the one the model already holds, to show which of
// them ends up in both Id and DatabaseId.
TEST(MapResourceFieldsTest, Table) {
  struct Case {
    const char* name;
    int32_t recordId;
    types::Int64 modelId;
    std::string owner;
    std::string wantError;
    int64_t wantId;
    std::string wantOwner;
  };
  const Case cases[] = {
      {"imported state takes the service's id", 42, types::Int64Null(), "alice", "", 42, "alice"},
      {"a known id is kept", 42, types::Int64Value(7), "alice", "", 7, "alice"},
      {"quotes around the owner go", 42, types::Int64Null(), "\"\"alice\"\"", "", 42, "alice"},
      {"id 0 is refused", 0, types::Int64Null(), "alice", "id not present", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::GetDatabaseResponse record;
    record.Id = c.recordId;
    record.Name = "db";
    record.Owner = c.owner;
    DatabaseModel model;
    model.Id = c.modelId;
    base::Error err = mapResourceFields(&record, &model);
    // Compared for successful rows as well: an error that is not set has an empty message, which
    // matches an empty wantError.
    EXPECT_EQ(err.Message(), c.wantError);
    if (!err) {
      EXPECT_EQ(model.Id, types::Int64Value(c.wantId));
      EXPECT_EQ(model.DatabaseId, types::Int64Value(c.wantId));
      EXPECT_EQ(model.Name, types::StringValue("db"));
      EXPECT_EQ(model.Owner, types::StringValue(c.wantOwner));
    }
  }
  // The missing record is tested apart from the table because every row there builds one.
  DatabaseModel model;
  EXPECT_EQ(mapResourceFields(nullptr, &model).Message(), "response is nil");
}

TEST(MapFieldsTest, BuildsTheTerraformIdentifier) {
  api::ListDatabase entry;
  entry.Id = 42;
  entry.Name = "db";
  entry.Owner = "\"alice\"";
  dataSourceModel model;
  // Project and instance come from the model, the region from the argument. DatabaseId is left
  // unset, so 42 has to come from the entry.
  model.ProjectId = types::StringValue("p1");
  model.InstanceId = types::StringValue("i1");
  ASSERT_FALSE(mapFields(&entry, &model, "eu01"));
  EXPECT_EQ(model.TerraformID, types::StringValue("p1,eu01,i1,42"));
  EXPECT_EQ(model.Id, types::Int64Value(42));
  EXPECT_EQ(model.Owner, types::StringValue("alice"));
  EXPECT_EQ(model.Region, types::StringValue("eu01"));
}

// Fills the two sources with different values, so that each result shows where it came from, then
// swaps the priority with updateAddress.
TEST(ExtractIdentityDataTest, StateFirstThenIdentity) {
  core::ProviderData data;
  DatabaseModel state;
  state.ProjectId = types::StringValue("p-state");
  // An unknown number must be passed over just like a missing one, which makes the identity's 9
  // the expected result.
  state.DatabaseId = types::Int64Unknown();
  DatabaseResourceIdentityModel identity{types::StringValue("p-id"), types::StringValue("eu01"),
                                         types::StringValue("i-id"), types::Int64Value(9)};
  auto got = extractIdentityData(data, state, identity);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->projectId, "p-state");
  EXPECT_EQ(got->region, "eu01");
  EXPECT_EQ(got->instanceId, "i-id");
  EXPECT_EQ(got->number, 9);

  // With both sources empty the error names the database identifier, not the project or region,
  // which are missing too.
  EXPECT_EQ(extractIdentityData(data, DatabaseModel{}, DatabaseResourceIdentityModel{}).error().Message(),
            "database_id not found in config");

  // An update addresses the identity's database, else the prior state's.
  state.DatabaseId = types::Int64Value(3);
  state.Region = types::StringValue("eu01");
  state.InstanceId = types::StringValue("i-state");
  auto updated = updateAddress(data, identity, state);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(std::tie(updated->projectId, updated->instanceId, updated->number),
            std::make_tuple(std::string("p-id"), std::string("i-id"), int64_t{9}));
  // An empty identity makes the whole address fall back to the prior state, number 3 included.
  updated = updateAddress(data, DatabaseResourceIdentityModel{}, state);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(std::tie(updated->projectId, updated->instanceId, updated->number),
            std::make_tuple(std::string("p-state"), std::string("i-state"), int64_t{3}));
}

// An instance holding databases 1..count, served 25 to a page.
struct FakeList {
  explicit FakeList(int n) : count(n) {}
  int count = 0;
  std::vector<int32_t> pagesAsked;
  DatabasePageFetcher fetch() {
    // The fetcher points back at this object to log its calls, so the FakeList has to outlive it.
    return [this](int32_t page) -> base::Result<std::shared_ptr<api::ListDatabasesResponse>> {
      pagesAsked.push_back(page);
      auto reply = std::make_shared<api::ListDatabasesResponse>();
      // Creates a present but empty list, so a page past the end is an empty page rather than an
      // answer without a list.
      reply->Databases.emplace();
      // Pages count from 1. With 40 databases page 2 runs from 26 to 40, and page 3 would start at
      // 51, so the loop adds nothing.
      for (int id = (page - 1) * kDatabasePageSize + 1; id <= std::min(count, page * kDatabasePageSize); ++id) {
        api::ListDatabase entry;
        entry.Id = id;
        entry.Name = "db" + std::to_string(id);
        reply->Databases->push_back(entry);
      }
      return reply;
    };
  }
};

// Checks the pages requested along with the result. Identifier 30 sits on page 2, so the walk must
// stop there; 41 of 40 needs page 3 to learn that the list has ended. The value 4294967297 equals
// 1 in its lower 32 bits, yet must not find database 1.
TEST(GetDatabaseTest, Table) {
  struct Case {
    const char* name;
    int count;
    int64_t id;
    std::vector<int32_t> wantPages;
    std::string wantError;
  };
  const Case cases[] = {
      {"found on the second page", 40, 30, {1, 2}, ""},
      {"a miss walks to the empty page", 40, 41, {1, 2, 3}, "database not found for instance i1"},
      {"beyond 32 bits never matches", 3, 4294967297LL, {1, 2}, "database not found for instance i1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case, so the recorded pages start out empty.
    FakeList list(c.count);
    auto got = getDatabaseById(list.fetch(), "p1", "eu01", "i1", c.id);
    EXPECT_EQ(list.pagesAsked, c.wantPages);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->Id, c.id);
    } else {
      EXPECT_EQ(got.error().Message(), c.wantError);
    }
  }
  FakeList list(3);
  EXPECT_EQ(getDatabaseByName(list.fetch(), "p1", "eu01", "", "db1").error().Message(),
            "all parameters (project, region, instance) are required");
  // Shows that the missing instance was refused before a page was requested.
  EXPECT_TRUE(list.pagesAsked.empty());
  EXPECT_EQ(getDatabaseByName(list.fetch(), "p1", "eu01", "i1", "db2")->Id, 2);
}

}  // namespace
}  // namespace quorvex::internal::services::postgrestarnalpha::database
