/*
 * Runs the database and user waits of ChildWaits against a scripted client and checks how they
 * end, which calls they make and how much clock time they take. A test fills a Script with
 * replies, hangs it on a FakeClient and runs a handler. The client's builders return Requests that
 * write the size and page asked for back into that Script, and Execute takes the reply due. Script
 * and handler share the fixture's fake clock, so the logged call times can be compared with exact
 * durations.
 */
#include "quorvex/internal/wait/sqlservertarn/database_user.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/internal/wait/sqlservertarnalpha/database_user.h"
#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/runtime/http.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"

namespace quorvex::internal::wait::sqlservertarn {
namespace {

using namespace std::chrono_literals;
using sdk::core::oapierror::NewGenericOpenAPIError;
using ::testing::HasSubstr;
namespace api = sdk::services::sqlservertarn::v3alpha1api;
using ChildWaits = sqlservertarnalpha::DatabaseUserWaits;

// A scripted answer: a record, or an error; the last one stays.
template <typename T>
struct Reply {
  // With both fields empty the call succeeds and hands over a null record, which is what the "no
  // record" cases use.
  std::shared_ptr<T> record;
  base::Error err;
};

// The service's refusal carries its error record.
template <typename T>
Reply<T> Status(int64_t code) {
  // The message and body set here surface in the waits' errors: a 404 reads "status 404, status
  // code 404, Body: {}" and a line break, a text several tests compare in full.
  return {nullptr, NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kService, code, "{}",
                                          "status " + std::to_string(code), api::Error{})};
}
template <typename T>
Reply<T> Broken() {
  // A plain error without a status, which the waits report as one they could not convert to a
  // GenericOpenAPIError.
  return {nullptr, base::New("connection reset")};
}

// Replies in the order of the calls, or, for a listing `byPage`, the reply of
// the page asked for; the last one stays.
template <typename T>
struct Script {
  Script(std::vector<Reply<T>> r, std::shared_ptr<base::FakeClock> c) : replies(std::move(r)), clock(std::move(c)) {}
  std::vector<Reply<T>> replies;
  std::shared_ptr<base::FakeClock> clock;
  // When set, Page() must be called before Execute(), since the last entry of `pages` picks the
  // reply; pages count from 1.
  bool byPage = false;
  std::vector<base::Clock::time_point> calls;
  std::vector<int64_t> sizes;
  std::vector<int64_t> pages;

  base::Result<std::shared_ptr<T>> Next() {
    // Logged before the reply is chosen, so calls.size() already counts this call and is 1 for the
    // first.
    calls.push_back(clock->Now());
    const size_t n = byPage ? static_cast<size_t>(pages.back()) : calls.size();
    // Clamped to the last reply: with two replies, call 1 takes index 0, and calls 2 and 5 both
    // take index 1. `replies` must hold at least one entry, or the subtraction wraps round.
    const Reply<T>& r = replies[std::min(n, replies.size()) - 1];
    if (r.err) {
      return r.err;
    }
    return r.record;
  }
};

template <typename T>
struct Request {
  // Not owned, so the Script must outlive the handler's run. Copies of a Request share it, which
  // is how the const builders below can record into it.
  Script<T>* script;
  Request Size(int64_t size) const {
    script->sizes.push_back(size);
    return *this;
  }
  Request Page(int64_t page) const {
    script->pages.push_back(page);
    return *this;
  }
  base::Result<std::shared_ptr<T>> Execute() const { return script->Next(); }
};

// The client contract of the waits; the instance and roles builders are not called here.
struct FakeClient {
  // A test sets the script that its wait reads; the others stay null, and executing a request
  // built on a null script would dereference it.
  Script<api::GetDatabaseResponse>* databases = nullptr;
  Script<api::ListUserResponse>* users = nullptr;
  Script<api::GetUserResponse>* user = nullptr;
  Request<api::GetDatabaseResponse> GetDatabaseRequest(const base::Context&, const std::string&, const std::string&,
                                                       const std::string&, const std::string&) {
    return {databases};
  }
  Request<api::ListUserResponse> ListUsersRequest(const base::Context&, const std::string&, const std::string&,
                                                  const std::string&) {
    return {users};
  }
  Request<api::GetUserResponse> GetUserRequest(const base::Context&, const std::string&, const std::string&,
                                               const std::string&, int64_t) {
    return {user};
  }
  Request<api::GetInstanceResponse> GetInstanceRequest(const base::Context&, const std::string&, const std::string&,
                                                       const std::string&) {
    return {nullptr};
  }
  Request<api::ListRolesResponse> ListRolesRequest(const base::Context&, const std::string&, const std::string&,
                                                   const std::string&) {
    return {nullptr};
  }
};
// Checked at compile time, so a FakeClient that no longer meets the concept stops the build here
// rather than inside a handler's template.
static_assert(APIClientInterface<FakeClient, ChildWaits::Api>);

Reply<api::GetDatabaseResponse> Database(const std::string& name) {
  auto r = std::make_shared<api::GetDatabaseResponse>();
  r->Id = 7;
  r->Name = name;
  return {r, {}};
}

// One page of a listing of `totalPages`.
Reply<api::ListUserResponse> Users(std::vector<std::string> names, int64_t totalPages = 1) {
  auto r = std::make_shared<api::ListUserResponse>();
  r->Pagination.TotalPages = totalPages;
  // Makes the optional list present even when `names` is empty, so such a page still differs from
  // one that has no list.
  r->Users.emplace();
  for (const std::string& name : names) {
    api::ListUser u;
    u.Username = name;
    r->Users->push_back(u);
  }
  return {r, {}};
}

Reply<api::GetUserResponse> User() {
  auto r = std::make_shared<api::GetUserResponse>();
  // Larger than 2147483647, so an id squeezed into 32 signed bits on its way would fail the
  // comparison in UserCreatedThenDeleted.
  r->Id = 3000000000LL;
  return {r, {}};
}

class DatabaseUserWait : public ::testing::Test {
 protected:
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  base::Context ctx = base::Context::Background();
  // Must stay declared below `clock`, which it reads. It is the moment before the test's first
  // wait; a later wait in the same test is measured from its own `begun`, as the clock has moved
  // on by then.
  base::Clock::time_point start = clock->Now();
};

TEST_F(DatabaseUserWait, DatabaseAppearsUnderItsName) {
  // The 404 is passed over as not there yet, and the second poll finds the database.
  Script<api::GetDatabaseResponse> s{{Status<api::GetDatabaseResponse>(404), Database("orders")}, clock};
  FakeClient c{.databases = &s};
  auto result = ChildWaits::CreateDatabaseWaitHandler(ctx, c, "p", "eu01", "i", "orders", clock).WaitWithContext(ctx);
  ASSERT_FALSE(result.err) << result.err.Message();
  EXPECT_EQ(result.record->Name, "orders");
  ASSERT_EQ(s.calls.size(), 2u);
  // The handler pauses 30 s before it asks for the first time.
  EXPECT_EQ(s.calls[0] - start, 30s);
}

TEST_F(DatabaseUserWait, DatabaseWaitEnds) {
  struct Case {
    const char* name;
    Reply<api::GetDatabaseResponse> reply;
    std::string want;
  };
  // Each of these replies ends the wait on the first call. "order" is a prefix of "orders", so a
  // comparison that stopped at the shorter name would let the first case succeed.
  for (const Case& c : {Case{"other name", Database("order"), "response did return different result"},
                        Case{"no record", {}, "response did return different result"},
                        Case{"refused", Status<api::GetDatabaseResponse>(403), "status 403"},
                        Case{"broken", Broken<api::GetDatabaseResponse>(),
                             "get database - could not convert error to oapierror.GenericOpenAPIError: connection "
                             "reset"}}) {
    SCOPED_TRACE(c.name);
    Script<api::GetDatabaseResponse> s{{c.reply}, clock};
    FakeClient client{.databases = &s};
    auto result = ChildWaits::CreateDatabaseWaitHandler(ctx, client, "p", "eu01", "i", "orders", clock).WaitWithContext(ctx);
    ASSERT_TRUE(result.err);
    EXPECT_THAT(result.err.Message(), HasSubstr(c.want));
    EXPECT_EQ(s.calls.size(), 1u);
  }
}

// A new database is not visible at once; one the service still does not know
// five minutes after its create is gone, and its 404 ends the wait.
TEST_F(DatabaseUserWait, DatabaseNeverReportedEndsOnItsNotFoundAfterFiveMinutes) {
  Script<api::GetDatabaseResponse> s{{Status<api::GetDatabaseResponse>(404)}, clock};
  FakeClient c{.databases = &s};
  auto result = ChildWaits::CreateDatabaseWaitHandler(ctx, c, "p", "eu01", "i", "orders", clock).WaitWithContext(ctx);
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.err.Message(), "status 404, status code 404, Body: {}\n");
  EXPECT_TRUE(sdk::core::operation::IsNotFound(result.err));
  // The five minutes run from the start of the wait and include the 30 s pause before the first
  // poll.
  EXPECT_EQ(clock->Now() - start, 5min);
}

TEST_F(DatabaseUserWait, OwnerListedAmongTheFirstHundred) {
  // Three polls: a 404 that waits on, a list without the owner, then one with it. `totalPages` is
  // 1, so each poll asks for page 1 alone.
  Script<api::ListUserResponse> s{{Status<api::ListUserResponse>(404), Users({"other"}), Users({"other", "app"})},
                                  clock};
  FakeClient c{.users = &s};
  // The user waits take the instance before the region, whereas the database wait takes the region
  // first. Both are strings, so a swap would still compile.
  auto result = ChildWaits::WaitForUserWaitHandler(ctx, c, "p", "i", "eu01", "app", clock).WaitWithContext(ctx);
  ASSERT_FALSE(result.err) << result.err.Message();
  EXPECT_EQ(s.calls.size(), 3u);
  EXPECT_EQ(s.sizes, std::vector<int64_t>(3, 100));
  EXPECT_EQ(s.pages, std::vector<int64_t>(3, 1));
}

TEST_F(DatabaseUserWait, OwnerListedOnTheSecondPage) {
  std::vector<std::string> first(100, "other");
  Script<api::ListUserResponse> s{{Users(first, 2), Users({"app"}, 2)}, clock};
  s.byPage = true;
  FakeClient c{.users = &s};
  auto result = ChildWaits::WaitForUserWaitHandler(ctx, c, "p", "i", "eu01", "app", clock).WaitWithContext(ctx);
  ASSERT_FALSE(result.err) << result.err.Message();
  // The record handed back is the page that lists the owner, not the first page read.
  EXPECT_EQ(result.record->GetUsers().front().Username, "app");
  EXPECT_EQ(s.pages, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(s.sizes, (std::vector<int64_t>{100, 100}));
  // Equal times show that both pages were read in one poll, with no pause between them.
  EXPECT_EQ(s.calls[0], s.calls[1]);
}

// Every check walks every page; the time-out names the owner no page lists.
TEST_F(DatabaseUserWait, OwnerOnNoPageEndsWithItsName) {
  // "App" on page 2 must not match "app": user names are compared with regard to case, unlike the
  // instance statuses in StatusIs.
  Script<api::ListUserResponse> s{{Users({"other"}, 2), Users({"App"}, 2)}, clock};
  s.byPage = true;
  FakeClient c{.users = &s};
  const auto begun = clock->Now();
  auto result = ChildWaits::WaitForUserWaitHandler(ctx, c, "p", "i1", "eu01", "app", clock).WaitWithContext(ctx);
  EXPECT_EQ(result.err.Message(),
            "found non-GenericOpenApiError: ran into timeout: no user named \"app\" exists in instance \"i1\"; "
            "owner must name a user of the instance");
  // The owner wait has a limit of its own near 120 s; the 5 s allowed above it equal one pause
  // between polls.
  EXPECT_GT(clock->Now() - begun, 120s);
  EXPECT_LE(clock->Now() - begun, 125s);
  ASSERT_GT(s.pages.size(), 2u);
  // An even count means that no poll stopped after its first page; the loop then checks that the
  // pages run 1, 2, 1, 2 and so on.
  EXPECT_EQ(s.pages.size() % 2, 0u);
  for (size_t i = 0; i < s.pages.size(); ++i) {
    EXPECT_EQ(s.pages[i], static_cast<int64_t>(i % 2 + 1));
  }
}

// Past 400 full pages the listing is taken for one that never ends: an owner
// that only page 401 lists is not looked for, and the first check ends the wait.
TEST_F(DatabaseUserWait, OwnerWaitReadsAtMostFourHundredPages) {
  const std::vector<std::string> full(100, "other");
  std::vector<Reply<api::ListUserResponse>> pages(400, Users(full, 401));
  // This page would end the wait with success if it were read, so the error below shows the
  // cut-off after 400 pages, which is 40000 users at 100 a page.
  pages.push_back(Users({"app"}, 401));
  Script<api::ListUserResponse> s{pages, clock};
  s.byPage = true;
  FakeClient c{.users = &s};
  auto result = ChildWaits::WaitForUserWaitHandler(ctx, c, "p", "i", "eu01", "app", clock).WaitWithContext(ctx);
  EXPECT_EQ(result.err.Message(), "found non-GenericOpenApiError: user list has more than 400 pages");
  // A second check would have started again at page 1 and added to this count.
  ASSERT_EQ(s.pages.size(), 400u);
  EXPECT_EQ(s.pages.front(), 1);
  EXPECT_EQ(s.pages.back(), 400);
  EXPECT_EQ(s.sizes, std::vector<int64_t>(400, 100));
}

// A failed page is judged as a failed first page is: the service's 404
// waits on, a 502 is counted as temporary, another status ends the wait.
TEST_F(DatabaseUserWait, OwnerWaitJudgesAFailedSecondPage) {
  const struct {
    const char* name;
    Reply<api::ListUserResponse> second;
    std::string want;
  } cases[] = {
      {"not found", Status<api::ListUserResponse>(404), ""},
      {"temporary", Status<api::ListUserResponse>(502), ""},
      {"refused", Status<api::ListUserResponse>(403), "status 403, status code 403, Body: {}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies go by call here, not by page: call 1 reads page 1, call 2 fails on page 2, and calls
    // 3 and 4 read both pages again. A failed page thus discards the whole check, and the next
    // poll restarts at page 1.
    Script<api::ListUserResponse> s{{Users({"other"}, 2), c.second, Users({"other"}, 2), Users({"app"}, 2)}, clock};
    FakeClient f{.users = &s};
    auto result = ChildWaits::WaitForUserWaitHandler(ctx, f, "p", "i", "eu01", "app", clock).WaitWithContext(ctx);
    // A wait that succeeds leaves an empty error, whose message equals the empty `want`.
    EXPECT_EQ(result.err.Message(), c.want);
    EXPECT_EQ(s.pages, c.want.empty() ? (std::vector<int64_t>{1, 2, 1, 2}) : (std::vector<int64_t>{1, 2}));
  }
}

TEST_F(DatabaseUserWait, OwnerWaitEnds) {
  struct Case {
    const char* name;
    Reply<api::ListUserResponse> reply;
    std::string want;
  };
  for (const Case& c :
       {Case{"owner never listed", Users({"App"}),
             "ran into timeout: no user named \"app\" exists in instance \"i\"; owner must name a user of the "
             "instance"},
        Case{"no record", {}, "no users found"},
        Case{"broken", Broken<api::ListUserResponse>(),
             "wait (list users) could not convert error to oapierror.GenericOpenAPIError: "
             "connection reset"},
        // Polls without an answer pass, and the limit says why no user was seen.
        Case{"unanswered",
             {nullptr, sdk::core::runtime::ExchangeFailed("GET", "https://api/users", base::New("Connection refused"),
                                                          sdk::core::runtime::Delivery::kNotSent)},
             "found non-GenericOpenApiError: ran into timeout: the users of instance \"i\" could not be listed: Get "
             "\"https://api/users\": Connection refused"}}) {
    SCOPED_TRACE(c.name);
    Script<api::ListUserResponse> s{{c.reply}, clock};
    FakeClient client{.users = &s};
    // The cases share the fixture's clock, so each one needs its own starting point.
    const auto begun = clock->Now();
    auto result = ChildWaits::WaitForUserWaitHandler(ctx, client, "p", "i", "eu01", "app", clock).WaitWithContext(ctx);
    ASSERT_TRUE(result.err);
    EXPECT_THAT(result.err.Message(), HasSubstr(c.want));
    if (std::string(c.name) == "owner never listed") {
      // Its own limit, long before the handler's thirty minutes.
      EXPECT_LE(clock->Now() - begun, 125s);
      EXPECT_GT(clock->Now() - begun, 120s);
    }
  }
}

TEST_F(DatabaseUserWait, UserCreatedThenDeleted) {
  Script<api::GetUserResponse> created{{Status<api::GetUserResponse>(404), User()}, clock};
  FakeClient c{.user = &created};
  auto result = ChildWaits::CreateUserWaitHandler(ctx, c, "p", "i", "eu01", 3000000000LL, clock).WaitWithContext(ctx);
  ASSERT_FALSE(result.err) << result.err.Message();
  EXPECT_EQ(result.record->Id, 3000000000LL);
  // The create wait pauses 90 s before its first poll; the delete wait below pauses 15 s.
  EXPECT_EQ(created.calls[0] - start, 90s);

  // Two reads still find the user and the third gets the 404, which means success for a delete.
  Script<api::GetUserResponse> deleted{{User(), User(), Status<api::GetUserResponse>(404)}, clock};
  c.user = &deleted;
  const auto begun = clock->Now();
  auto gone = ChildWaits::DeleteUserWaitHandler(ctx, c, "p", "i", "eu01", 3000000000LL, clock).WaitWithContext(ctx);
  ASSERT_FALSE(gone.err) << gone.err.Message();
  // A finished delete hands back a record although the last reply carried none, so callers get a
  // non-null pointer here.
  EXPECT_NE(gone.record, nullptr);
  EXPECT_EQ(deleted.calls.size(), 3u);
  EXPECT_EQ(deleted.calls[0] - begun, 15s);
}

// Nor is a new user waited for through the service's 404 past five minutes
// from its create: its first poll follows a pause of 90 s.
TEST_F(DatabaseUserWait, UserNeverReportedEndsOnItsNotFoundAfterFiveMinutes) {
  Script<api::GetUserResponse> s{{Status<api::GetUserResponse>(404)}, clock};
  FakeClient c{.user = &s};
  auto result = ChildWaits::CreateUserWaitHandler(ctx, c, "p", "i", "eu01", 1, clock).WaitWithContext(ctx);
  EXPECT_EQ(result.err.Message(), "status 404, status code 404, Body: {}\n");
  EXPECT_EQ(clock->Now() - start, 5min);
  // Polls fall at 90, 95 and so on up to 300 s: 210 s in steps of 5 s make 42 gaps, hence 43
  // calls.
  EXPECT_EQ(s.calls.size(), 43u);
}

TEST_F(DatabaseUserWait, UserWaitsKeepTheTextOfWhatIsNoServiceError) {
  // One script serves both waits: its last reply stays, so the delete meets the same failure as
  // the create.
  Script<api::GetUserResponse> s{{Broken<api::GetUserResponse>()}, clock};
  FakeClient c{.user = &s};
  const std::string want =
      "found non-GenericOpenApiError: could not convert error to oapierror.GenericOpenAPIError: connection reset";
  auto created = ChildWaits::CreateUserWaitHandler(ctx, c, "p", "i", "eu01", 1, clock).WaitWithContext(ctx);
  EXPECT_EQ(created.err.Message(), want);
  auto deleted = ChildWaits::DeleteUserWaitHandler(ctx, c, "p", "i", "eu01", 1, clock).WaitWithContext(ctx);
  EXPECT_EQ(deleted.err.Message(), want);
}

// A token renewal that the token endpoint answers 404 is neither gone nor
// not there yet: the wait ends at once with its text. A reply that is not
// the service's (a 404 without its error record, a web page, a gateway's
// page) says nothing of the object, and every wait rides it out; so does
// the service's own "try again later", while its 500 ends each wait.
TEST_F(DatabaseUserWait, WhatIsNotTheServicesAnswer) {
  // Statuses from 500 up are marked as a gateway's page, lower ones as a reply that is not the
  // service's: page(502) gets kGateway, page(404) gets kNotTheService.
  auto page = [](int status) {
    return NewGenericOpenAPIError(
        status >= 500 ? sdk::core::oapierror::Answerer::kGateway : sdk::core::oapierror::Answerer::kNotTheService,
        status, "<html></html>", "page " + std::to_string(status));
  };
  const std::string token = "Get \"https://api/x\": get new access token: status 404";
  const std::string convert = "could not convert error to oapierror.GenericOpenAPIError: ";
  const std::string own500 = "status 500, status code 500, Body: {}\n";
  // The token case wraps a 404 built by Status, in the same form as the service's own. A wait that
  // searched the chain for a 404 would take the object for gone or not there yet. Its three texts
  // differ in the prefix that each wait adds.
  const struct {
    const char* name;
    base::Error err;
    std::string deleted, made, owner;  // the error each wait ends with; empty: it waits on
  } cases[] = {
      {"a token endpoint's 404",
       base::MakeError<sdk::core::runtime::ExchangeError>(
           token, base::Wrap(Status<api::GetUserResponse>(404).err, "get new access token: %w"),
           sdk::core::runtime::Delivery::kNotSent),
       "found non-GenericOpenApiError: " + convert + token,
       "found non-GenericOpenApiError: get database - " + convert + token,
       "found non-GenericOpenApiError: wait (list users) " + convert + token},
      {"a 404 without the service's record",
       NewGenericOpenAPIError(sdk::core::oapierror::Answerer::kNotTheService, 404, "", "404 Not Found: no record"), "",
       "", ""},
      {"a web page's 404", page(404), "", "", ""},
      {"a gateway's 502 page", page(502), "", "", ""},
      {"a gateway's 503 page", page(503), "", "", ""},
      {"a gateway's 504 page", page(504), "", "", ""},
      {"the service's own 503", Status<api::GetUserResponse>(503).err, "", "", ""},
      {"the service's own 429", Status<api::GetUserResponse>(429).err, "", "", ""},
      {"the service's own 500", Status<api::GetUserResponse>(500).err, own500, own500, own500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The second reply is the one that ends the wait well. Two calls and an empty message
      // therefore show that the first reply was ridden out, while one call shows that it ended the
      // wait.
      Script<api::GetUserResponse> s{{{nullptr, c.err}, Status<api::GetUserResponse>(404)}, clock};
      FakeClient f{.user = &s};
      auto deleted = ChildWaits::DeleteUserWaitHandler(ctx, f, "p", "i", "eu01", 1, clock).WaitWithContext(ctx);
      EXPECT_EQ(deleted.err.Message(), c.deleted);
      EXPECT_EQ(s.calls.size(), c.deleted.empty() ? 2u : 1u);
    }
    {
      // An error is not tied to a record type, so `c.err` serves the database and listing scripts
      // too, even where it was built for a user reply.
      Script<api::GetDatabaseResponse> s{{{nullptr, c.err}, Database("orders")}, clock};
      FakeClient f{.databases = &s};
      auto made =
          ChildWaits::CreateDatabaseWaitHandler(ctx, f, "p", "eu01", "i", "orders", clock).WaitWithContext(ctx);
      EXPECT_EQ(made.err.Message(), c.made);
      EXPECT_EQ(s.calls.size(), c.made.empty() ? 2u : 1u);
    }
    {
      Script<api::ListUserResponse> s{{{nullptr, c.err}, Users({"app"})}, clock};
      FakeClient f{.users = &s};
      auto owner = ChildWaits::WaitForUserWaitHandler(ctx, f, "p", "i", "eu01", "app", clock).WaitWithContext(ctx);
      EXPECT_EQ(owner.err.Message(), c.owner);
      EXPECT_EQ(s.calls.size(), c.owner.empty() ? 2u : 1u);
    }
  }
}

TEST_F(DatabaseUserWait, UserStillThereAfterFifteenMinutesEndsTheDelete) {
  Script<api::GetUserResponse> s{{User()}, clock};
  FakeClient c{.user = &s};
  auto result = ChildWaits::DeleteUserWaitHandler(ctx, c, "p", "i", "eu01", 1, clock).WaitWithContext(ctx);
  ASSERT_TRUE(result.err);
  // This is the handler's general time-out text; the owner wait gives a reason of its own instead,
  // naming the user or the failed listing.
  EXPECT_EQ(result.err.Message(), "WaitWithContext() has timed out");
  // The limit counts from the start of the wait, with the 15 s pause before the first poll
  // included.
  EXPECT_EQ(clock->Now() - start, 15min);
}

}  // namespace
}  // namespace quorvex::internal::wait::sqlservertarn
