/*
 * Checks which plan modifiers the user schemas of both generations attach to the roles and to
 * values the service fills in, and in what order. The test builds each resource through its
 * factory, asks it for the schema, turns the modifiers into names and compares the lists.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/planmodifiers/planmodifiers.h"
#include "framework/resource/resource.h"
#include "quorvex/internal/services/sqlservertarnalpha/user/user.h"
#include "quorvex/internal/services/sqlservertarnbeta/user/user.h"

namespace quorvex::internal::services::sqlservertarn::user {
namespace {

namespace planmodifiers = framework::planmodifiers;

// Recognises a modifier by comparing it with what the factory functions return, which relies on a
// factory giving an equal pointer on repeated calls.
std::string NameOf(const framework::schema::PlanModifierPtr& m) {
  if (m == planmodifiers::UseStateWhenReordered()) {
    return "UseStateWhenReordered";
  }
  if (m == planmodifiers::UseStateForUnknown()) {
    return "UseStateForUnknown";
  }
  if (m == planmodifiers::RequiresReplace()) {
    return "RequiresReplace";
  }
  // Makes an unexpected modifier show up as a mismatch instead of being dropped.
  return "another";
}

// A reorder is settled before RequiresReplace looks, and the values the
// service filled in keep the state's: else reordered roles replace the user
// (beta) or plan an update that fails (alpha).
TEST(UserResourceSchema, ReorderedRolesAreNoChange) {
  using Modifiers = std::map<std::string, std::vector<std::string>>;
  const std::vector<std::string> kept{"UseStateForUnknown"};
  struct Case {
    const char* name;
    std::unique_ptr<framework::resource::Resource> (*resource)();
    Modifiers want;
  } cases[] = {
      {"alpha",
       &sqlservertarnalpha::user::NewUserResource,
       {{"roles", {"UseStateWhenReordered", "UseStateForUnknown"}},
        {"host", kept},
        {"port", kept},
        {"default_database", kept}}},
      {"beta",
       &sqlservertarnbeta::user::NewUserResource,
       {{"roles", {"UseStateWhenReordered", "UseStateForUnknown", "RequiresReplace"}},
        {"host", kept},
        {"port", kept},
        {"default_database", kept}}},
  };
  for (const Case& c : cases) {
    framework::resource::SchemaResponse resp;
    // Configure is not called, so Schema has to work without a client.
    c.resource()->Schema(base::Context::Background(), {}, resp);
    ASSERT_FALSE(resp.Diagnostics.HasError()) << c.name;
    Modifiers got;
    for (const auto& [attribute, want] : c.want) {
      // Creates the entry first, so an attribute without modifiers appears in the failure output
      // as an empty list.
      got[attribute];
      for (const auto& m : resp.Schema.Attributes.at(attribute).GetPlanModifiers()) {
        got[attribute].push_back(NameOf(m));
      }
    }
    // Vectors compare element by element, so a wrong order fails just like a missing modifier.
    // Attributes not listed in the case are not checked.
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvex::internal::services::sqlservertarn::user
