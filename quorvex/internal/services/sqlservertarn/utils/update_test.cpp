/*
 * Calls Update on the database and user resources of both API generations and compares the one
 * diagnostic it leaves. The cases differ in the generation's opening sentence and in the word for
 * the object; the advice after the blank line is otherwise the same, as UpdateRefusal builds it.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "framework/resource/resource.h"
#include "quorvex/internal/services/sqlservertarnalpha/database/database.h"
#include "quorvex/internal/services/sqlservertarnalpha/user/user.h"
#include "quorvex/internal/services/sqlservertarnbeta/database/database.h"
#include "quorvex/internal/services/sqlservertarnbeta/user/user.h"

namespace quorvex::internal::services::sqlservertarn::utils {
namespace {

// An update of a database or user never happens: the generation's text says
// so, and the way out follows, the command on a line of its own that
// Terraform leaves unwrapped.
TEST(UpdateRefusal, ShowsTheWayOut) {
  struct Case {
    const char* name;
    // A pointer to the factory rather than a resource, so that each case creates its own object
    // inside the loop.
    std::unique_ptr<framework::resource::Resource> (*resource)();
    std::string want_summary;
    // Spelled out in full instead of calling UpdateRefusal, so a change to the shared wording
    // shows up here.
    std::string want_detail;
  } cases[] = {
      {"alpha database", &sqlservertarnalpha::database::NewDatabaseResource, "Error updating database",
       "Database can't be updated\n\nRevert the change in the configuration, or apply it by replacing the database, "
       "which deletes it and creates it anew. Put the address on the \"with\" line above in place of <address>:\n"
       " terraform apply -replace='<address>'"},
      {"beta database", &sqlservertarnbeta::database::NewDatabaseResource, "Error updating database",
       "there is no way to update a database\n\nRevert the change in the configuration, or apply it by replacing the "
       "database, which deletes it and creates it anew. Put the address on the \"with\" line above in place of "
       "<address>:\n terraform apply -replace='<address>'"},
      {"alpha user", &sqlservertarnalpha::user::NewUserResource, "Error updating user",
       "User can't be updated\n\nRevert the change in the configuration, or apply it by replacing the user, which "
       "deletes it and creates it anew. Put the address on the \"with\" line above in place of <address>:\n"
       " terraform apply -replace='<address>'"},
      {"beta user", &sqlservertarnbeta::user::NewUserResource, "Error updating user",
       "an SQL server user can not be updated, only created\n\nRevert the change in the configuration, or apply it by "
       "replacing the user, which deletes it and creates it anew. Put the address on the \"with\" line above in "
       "place of <address>:\n terraform apply -replace='<address>'"},
  };
  for (const Case& c : cases) {
    framework::resource::UpdateResponse resp;
    // The request is empty and the resource was never configured, so the refusal has to come
    // without a plan, a state or an API client. The temporary resource lives until the end of this
    // statement, long enough for the call.
    c.resource()->Update(base::Context::Background(), {}, resp);
    // The count is asserted first because the next check reads element 0; a failure ends the whole
    // test, not just this case.
    ASSERT_EQ(resp.Diagnostics.size(), 1u) << c.name;
    // Compares severity, summary and detail together, so a warning with the right text would still
    // fail.
    EXPECT_EQ(resp.Diagnostics[0],
              (framework::diag::Diagnostic{framework::diag::Severity::kError, c.want_summary, c.want_detail}))
        << c.name;
  }
}

}  // namespace
}  // namespace quorvex::internal::services::sqlservertarn::utils
