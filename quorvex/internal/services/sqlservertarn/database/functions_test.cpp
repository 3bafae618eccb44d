/*
 * Checks the database functions without a service, on models and records built in memory. Payload
 * and mapping tests are typed and run for both generations, with Alpha and Beta supplying the
 * types. The checks of a created record run both generations inside one parameterised test, since
 * their expected results can differ. The other tests call functions that take no generation. Error
 * texts are compared in full, so a change of wording has to be made here as well.
 */
#include "quorvex/internal/services/sqlservertarn/database/functions.h"

#include <array>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "quorvex/internal/services/sqlservertarnalpha/database/resources_gen/database_resource_gen.h"
#include "quorvex/internal/services/sqlservertarnbeta/database/resources_gen/database_resource_gen.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"
#include "sdk/services/sqlservertarn/v3beta1api/client.h"

namespace quorvex::internal::services::sqlservertarn::database {
namespace {

// Bundles one generation's constant with its generated model and SDK types, so a typed test can
// reach them all through TypeParam.
struct Alpha {
  static constexpr Generation g = Generation::kAlpha;
  using Model = sqlservertarnalpha::database::resources_gen::DatabaseModel;
  using Record = sdk::services::sqlservertarn::v3alpha1api::GetDatabaseResponse;
  using Payload = sdk::services::sqlservertarn::v3alpha1api::CreateDatabaseRequestPayload;
};
struct Beta {
  static constexpr Generation g = Generation::kBeta;
  using Model = sqlservertarnbeta::database::resources_gen::DatabaseModel;
  using Record = sdk::services::sqlservertarn::v3beta1api::GetDatabaseResponse;
  using Payload = sdk::services::sqlservertarn::v3beta1api::CreateDatabaseRequestPayload;
};

// Empty on purpose: the typed tests need a fixture template, but each of them builds its own model
// and record.
template <typename G>
class DatabaseFunctions : public ::testing::Test {};
using Generations = ::testing::Types<Alpha, Beta>;
// Instantiates every DatabaseFunctions test below once for Alpha and once for Beta.
TYPED_TEST_SUITE(DatabaseFunctions, Generations);

TEST(StripQuotes, OnlyLeadingAndTrailing) {
  EXPECT_EQ(stripQuotes("\"sa\""), "sa");
  // The quotes need not balance: two in front and one behind all go.
  EXPECT_EQ(stripQuotes("\"\"sa\""), "sa");
  EXPECT_EQ(stripQuotes("sa"), "sa");
  // A quote between other characters belongs to the owner and stays.
  EXPECT_EQ(stripQuotes("a\"b"), "a\"b");
  // With nothing but quotes the result is empty, not an error.
  EXPECT_EQ(stripQuotes("\"\""), "");
}

TEST(ImportIdentifier, TheNameIsAllAfterTheThirdComma) {
  using Parts = std::array<std::string, 4>;
  // Only the first three commas separate. Later ones stay in the name, even doubled, trailing or
  // next to quotes, so a name can be a single comma.
  const struct {
    const char* id;
    Parts want;
  } taken[] = {
      {"p,eu01,i,sales", {"p", "eu01", "i", "sales"}},
      {"p,eu01,i,sales,2026", {"p", "eu01", "i", "sales,2026"}},
      {"p,eu01,i,\"q\",a,,b", {"p", "eu01", "i", "\"q\",a,,b"}},
      {"p,eu01,i,,", {"p", "eu01", "i", ","}},
      {"p,eu01,i,sales,", {"p", "eu01", "i", "sales,"}},
  };
  for (const auto& c : taken) {
    auto parts = splitImportIdentifier(c.id);
    ASSERT_TRUE(parts.ok()) << c.id << ": " << parts.error().Message();
    EXPECT_EQ(*parts, c.want) << c.id;
  }
  // Two reasons lead to the same error: "p,eu01,i" and "p" have too few parts, while the others
  // have four parts of which one is empty. The message repeats the whole identifier in quotes.
  const struct {
    const char* id;
    std::string want;
  } refused[] = {
      {"p,eu01,i", "Expected import identifier with format [project_id],[region],[instance_id],[database_name]  "
                   "Got: \"p,eu01,i\""},
      {"p,eu01,i,", "Expected import identifier with format [project_id],[region],[instance_id],[database_name]  "
                    "Got: \"p,eu01,i,\""},
      {"p,eu01,,sales", "Expected import identifier with format [project_id],[region],[instance_id],[database_name]  "
                        "Got: \"p,eu01,,sales\""},
      {",eu01,i,sales", "Expected import identifier with format [project_id],[region],[instance_id],[database_name]  "
                        "Got: \",eu01,i,sales\""},
      {"p", "Expected import identifier with format [project_id],[region],[instance_id],[database_name]  "
            "Got: \"p\""},
  };
  for (const auto& c : refused) {
    auto parts = splitImportIdentifier(c.id);
    // An assertion, because the error is read next and exists only for a refused identifier.
    ASSERT_FALSE(parts.ok()) << c.id;
    EXPECT_EQ(parts.error().Message(), c.want);
  }
}

TEST(CompatibilityRange, WhatThePayloadCannotHold) {
  // Null and unknown pass, since the payload leaves them out.
  EXPECT_EQ(compatibilityOutOfRange(types::Int64Null()), std::nullopt);
  EXPECT_EQ(compatibilityOutOfRange(types::Int64Unknown()), std::nullopt);
  // The limits themselves still fit; the last two lines go one step beyond each of them.
  EXPECT_EQ(compatibilityOutOfRange(types::Int64Value(std::numeric_limits<int32_t>::max())), std::nullopt);
  EXPECT_EQ(compatibilityOutOfRange(types::Int64Value(std::numeric_limits<int32_t>::min())), std::nullopt);
  EXPECT_EQ(compatibilityOutOfRange(types::Int64Value(2147483648LL)), "compatibility value too large for int32");
  EXPECT_EQ(compatibilityOutOfRange(types::Int64Value(-2147483649LL)), "compatibility value too small for int32");
}

TYPED_TEST(DatabaseFunctions, PayloadSendsOnlyKnownOptionals) {
  typename TypeParam::Model model;
  model.Name = types::StringValue("orders");
  model.Owner = types::StringValue("app");
  // Unknown stands for an optional that the user left to the service.
  model.Collation = types::StringUnknown();
  model.Compatibility = types::Int64Unknown();
  auto payload = toCreatePayload<typename TypeParam::Payload>(model);
  // The two optionals must be absent, not sent as null or zero. The comparison is with the exact
  // JSON text, so the order of the keys matters too.
  EXPECT_EQ(*payload.MarshalJSON(), R"({"name":"orders","owner":"app"})");
  model.Collation = types::StringValue("Latin1_General_CI_AS");
  model.Compatibility = types::Int64Value(160);
  // Built anew, so the result depends on the changed model alone and not on the first payload.
  payload = toCreatePayload<typename TypeParam::Payload>(model);
  EXPECT_EQ(*payload.MarshalJSON(),
            R"({"collation":"Latin1_General_CI_AS","compatibility":160,"name":"orders","owner":"app"})");
}

// Follows the order of the checks in mapCommon: missing record, missing id, missing model. Each
// call gets past the checks before the one it aims at.
TYPED_TEST(DatabaseFunctions, MappingRefusesWhatItCannotMap) {
  typename TypeParam::Model model;
  typename TypeParam::Record record;
  // The cast gives the null pointer a type, without which the compiler could not deduce Record.
  EXPECT_EQ(mapResourceFields(TypeParam::g, static_cast<const typename TypeParam::Record*>(nullptr), &model, "eu01")
                .Message(),
            "response is nil");
  // The record is still as constructed, with an id of 0, which counts as not present.
  EXPECT_EQ(mapResourceFields(TypeParam::g, &record, &model, "eu01").Message(), "id not present");
  // Any id other than 0 would do; it lets the next call reach the model check.
  record.Id = 7;
  EXPECT_EQ(mapResourceFields(TypeParam::g, &record, static_cast<typename TypeParam::Model*>(nullptr), "eu01")
                .Message(),
            "model input is nil");
}

TYPED_TEST(DatabaseFunctions, MappingTakesTheServiceValuesAndTheGenerationsOwner) {
  typename TypeParam::Model model;
  model.ProjectId = types::StringValue("p");
  model.InstanceId = types::StringValue("i");
  // An unknown value must not survive the mapping, so the model starts with one where the service
  // reports a real collation.
  model.Collation = types::StringUnknown();
  typename TypeParam::Record record;
  record.Id = 7;
  record.Name = "orders";
  // Quoted for both generations, so that the owner check below shows which of them strips the
  // quotes.
  record.Owner = "\"sa\"";
  record.CollationName = "Latin1_General_CI_AS";
  record.CompatibilityLevel = 160;
  // An error converts to true, so false means that the mapping succeeded.
  ASSERT_FALSE(mapResourceFields(TypeParam::g, &record, &model, "eu01"));
  EXPECT_EQ(model.Id, types::Int64Value(7));
  EXPECT_EQ(model.Name, types::StringValue("orders"));
  EXPECT_EQ(model.DatabaseName, types::StringValue("orders"));
  // Alpha stores sa, while beta keeps the quotes as part of the owner. The expectation reads the
  // same switch as the code, so it follows a change in kDatabase.
  EXPECT_EQ(model.Owner, types::StringValue(kDatabase.stripsOwnerQuotes[TypeParam::g] ? "sa" : "\"sa\""));
  // The configured pair, Collation and Compatibility, and the reported pair, CollationName and
  // CompatibilityLevel, are both filled from the same two record fields.
  EXPECT_EQ(model.Collation, types::StringValue("Latin1_General_CI_AS"));
  EXPECT_EQ(model.CollationName, types::StringValue("Latin1_General_CI_AS"));
  EXPECT_EQ(model.Compatibility, types::Int64Value(160));
  EXPECT_EQ(model.CompatibilityLevel, types::Int64Value(160));
  EXPECT_EQ(model.Region, types::StringValue("eu01"));
  EXPECT_EQ(model.ProjectId, types::StringValue("p"));
  // A known id stays.
  record.Id = 9;
  // The model still holds 7 from the first mapping, so the 9 in the record is ignored. Only a
  // model id of 0 would be replaced.
  ASSERT_FALSE(mapResourceFields(TypeParam::g, &record, &model, "eu01"));
  EXPECT_EQ(model.Id, types::Int64Value(7));
}

// One awaited record and the mismatch that each generation should report for it.
struct MismatchCase {
  // Also used as the suffix of the test's name, for which GoogleTest takes only letters, digits
  // and underscores, and no duplicates.
  const char* name;
  int64_t id;
  const char* owner;
  const char* dbName;
  // No value means that the record is accepted.
  std::optional<std::string> alpha;
  std::optional<std::string> beta;
};

class CreatedMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(CreatedMismatch, ChecksTheAwaitedRecordAgainstTheCreateAndThePlan) {
  const MismatchCase& c = GetParam();
  Alpha::Model model;
  model.Name = types::StringValue("orders");
  model.Owner = types::StringValue("app");
  Alpha::Record record;
  record.Id = c.id;
  record.Owner = c.owner;
  record.Name = c.dbName;
  // The 7 is the id that the create is taken to have returned; the record's own id comes from the
  // case.
  EXPECT_EQ(createdMismatch(Generation::kAlpha, record, 7, model), c.alpha);
  // The same values in beta's record type, so a different result can only come from the
  // generation.
  Beta::Record betaRecord;
  betaRecord.Id = c.id;
  betaRecord.Owner = c.owner;
  betaRecord.Name = c.dbName;
  EXPECT_EQ(createdMismatch(Generation::kBeta, betaRecord, 7, model), c.beta);
}

// Each case departs from "Matches" in a single field, so its message points to one check.
// "QuotedOwner" is the only one on which the generations disagree: alpha strips the quotes before
// it compares. "OwnerInOtherCase" shows that the comparison is case-sensitive for both.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreatedMismatch,
    ::testing::Values(
        MismatchCase{"Matches", 7, "app", "orders", std::nullopt, std::nullopt},
        // The alpha service quotes the owner it was given: still the configured one.
        MismatchCase{"QuotedOwner", 7, "\"app\"", "orders", std::nullopt,
                     "Database creation waiting: returned owner is different"},
        MismatchCase{"OwnerInOtherCase", 7, "App", "orders", "Database creation waiting: returned owner is different",
                     "Database creation waiting: returned owner is different"},
        MismatchCase{"NoId", 0, "app", "orders", "Database creation waiting: returned id is nil",
                     "Database creation waiting: returned id is nil"},
        MismatchCase{"OtherId", 8, "app", "orders", "Database creation waiting: returned id is different",
                     "Database creation waiting: returned id is different"},
        MismatchCase{"OtherName", 7, "app", "order", "Database creation waiting: returned name is different",
                     "Database creation waiting: returned name is different"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefuseForeignDatabaseName, Table) {
  // Null means not configured, or no prior state when used as a prior name; the unknown value
  // below means known only at apply.
  const types::String none = types::StringNull();
  const types::String later = types::StringUnknown();
  const types::String orders = types::StringValue("orders");
  const types::String sales = types::StringValue("sales");
  struct Case {
    const char* name;
    types::String configured, plannedName, priorName, priorDatabaseName;
    const char* summary;  // nullptr: no diagnostic
    const char* detail = nullptr;  // nullptr: not looked at
  };
  // Starts with a space because it follows the full stop of each message. The cases keep c_str()
  // pointers into the strings built from it, so those strings have to outlive the table and stay
  // unchanged.
  const std::string destroy =
      " If terraform destroy fails on this too, remove the line or run terraform destroy "
      "-refresh=false.";
  // Expected when the planned name is unknown, whether or not database_name is known.
  const std::string nameLate = "database_name follows name; remove it, or make name known at plan." + destroy;
  const std::string itselfLate = "database_name follows name; remove it, or make it known at plan." + destroy;
  // Shared by a create and a rename, since both compare database_name with the planned name.
  const std::string otherwise = "The service names the database after name, \"orders\": database_name "
                                "\"sales\" can never hold. Set database_name to \"orders\" or remove it." +
                                destroy;
  // Names the database in the state, not the planned name, because here the resource keeps its
  // database.
  const std::string edited = "This resource manages the database \"orders\", which the service named after name. "
                             "Revert database_name to \"orders\" or remove it; to rename the database, change name, "
                             "which replaces it." + destroy;
  // The prior values decide the kind of plan: null for a create, equal to the planned name when
  // the database is kept, different when it is renamed. An unknown database_name is therefore
  // refused in a create but passes for a kept database.
  const Case cases[] = {
      {"left to the service", none, orders, none, none, nullptr},
      {"left to the service, name known late", none, later, none, none, nullptr},
      {"create named after name", orders, orders, none, none, nullptr},
      {"create named otherwise", sales, orders, none, none, "database_name must equal name",
       otherwise.c_str()},
      // Judged only at apply, a replacement's create would fail after its delete.
      {"create with a name known late", sales, later, none, none, "database_name must equal name",
       nameLate.c_str()},
      {"create with a database_name known late", later, orders, none, none, "database_name must equal name",
       itselfLate.c_str()},
      {"create with both known late", later, later, none, none, "database_name must equal name", nameLate.c_str()},
      {"kept", orders, orders, orders, orders, nullptr},
      // A plain destroy plans these too, before it deletes.
      {"kept, database_name edited", sales, orders, orders, orders, "database_name cannot change", edited.c_str()},
      {"kept, database_name known late", later, orders, orders, orders, nullptr},
      {"renamed with it", sales, sales, orders, orders, nullptr},
      {"renamed to a name known late", orders, later, orders, orders, nullptr},
      {"renamed without it", sales, orders, sales, sales, "database_name must equal name", otherwise.c_str()},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure below, as the expectations do not print it themselves.
    SCOPED_TRACE(c.name);
    framework::diag::Diagnostics diags;
    refuseForeignDatabaseName(c.configured, c.plannedName, c.priorName, c.priorDatabaseName, diags);
    if (c.summary == nullptr) {
      EXPECT_FALSE(diags.HasError());
      continue;
    }
    // Exactly one: a plan must not be reported by two of the checks. It also guards the reads of
    // diags[0].
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].summary, c.summary);
    if (c.detail != nullptr) {
      EXPECT_EQ(diags[0].detail, c.detail);
    }
    // The path is optional, so it is checked before it is dereferenced; the error has to point at
    // the database_name attribute.
    ASSERT_TRUE(diags[0].path.has_value());
    EXPECT_EQ(diags[0].path->String(), "database_name");
  }
}

}  // namespace
}  // namespace quorvex::internal::services::sqlservertarn::database
