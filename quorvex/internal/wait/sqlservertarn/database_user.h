#pragma once

// The database and user waits of both SQL Server generations; each
// generation's wait package names them over its own client:
//
//   using DatabaseUserWaits = sqlservertarn::DatabaseUserWaits<Api, Generation::kAlpha>;
//   auto [record, err, unanswered] = DatabaseUserWaits::CreateUserWaitHandler(ctx, *client->DefaultAPI(), project,
//                                                                 instance, region, userId).WaitWithContext(ctx);
//
// The checks are the same in both generations; the v3beta1 database create
// alone uses the wait for its owner.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/strings.h"
#include "framework/log/log.h"
#include "quorvex/internal/utils/paging.h"
#include "quorvex/internal/wait/handler.h"
#include "quorvex/internal/wait/sqlservertarn/api.h"
#include "quorvex/internal/wait/sqlservertarn/generation.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/wait/wait.h"

namespace quorvex::internal::wait::sqlservertarn {

namespace corewait = sdk::core::wait;

// The record no deletion wait ends with.
struct Empty {};

// How long the owner wait looks at the user list, whatever its own time-out.
inline constexpr std::chrono::seconds kOwnerWaitLimit{120};
// The owner wait lists the users this many to a page, and past this many
// pages takes the list for a service that never ends it.
inline constexpr int64_t kOwnerWaitPageSize = 100;
inline constexpr int32_t kOwnerWaitMaxPages = 400;

template <typename A, Generation G>
struct DatabaseUserWaits {
  using Api = A;
  static constexpr Generation kGeneration = G;
  using ClockPtr = std::shared_ptr<const base::Clock>;

  // Until the service reports the database under its name.
  template <APIClientInterface<A> C>
  static corewait::AsyncActionHandler<typename A::GetDatabaseResponse> CreateDatabaseWaitHandler(
      const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
      std::string databaseName, ClockPtr clock = base::DefaultClockPtr()) {
    using Record = typename A::GetDatabaseResponse;
    auto check = [ctx, &client, projectId, region, instanceId,
                  databaseName](const corewait::PollBound& bound) -> corewait::AsyncActionResult<Record> {
      auto fetched = client.GetDatabaseRequest(bound.Within(ctx), projectId, region, instanceId, databaseName).Execute();
      if (!fetched.ok()) {
        return {false, nullptr, fetched.error(), 0};
      }
      std::shared_ptr<Record> record = std::move(fetched).value();
      if (record != nullptr && record->Name == databaseName) {
        return {true, record, {}};
      }
      return {false, nullptr, base::New("response did return different result")};
    };
    // A new database may not be visible at once.
    corewait::Policy policy{
        .reads = {corewait::ReadRule{}
                      .NotFoundIs(corewait::NotFound::kNotYet)
                      .NoReplyAs("get database - could not convert error to oapierror.GenericOpenAPIError: %w")},
        .notYetFor = corewait::kNewObjectVisibleWithin};
    auto handler = wait::NewHandler<Record>(std::move(check), std::move(policy), clock);
    handler.SetTimeout(std::chrono::minutes(15)).SetSleepBeforeWait(std::chrono::seconds(30));
    return handler;
  }

  // Until the instance lists a user named `username`, on any page of its
  // users. Each check walks the pages afresh: the service may list a new
  // user on any of them.
  template <APIClientInterface<A> C>
  static corewait::AsyncActionHandler<typename A::ListUserResponse> WaitForUserWaitHandler(
      const base::Context& ctx, C& client, std::string projectId, std::string instanceId, std::string region,
      std::string username, ClockPtr clock = base::DefaultClockPtr()) {
    using Record = typename A::ListUserResponse;
    using User = typename A::ListUser;
    const auto built = clock->Now();
    // The last poll's failure, where it had no answer of the service: the
    // limit then says that, not that no such user exists.
    auto unanswered = std::make_shared<base::Error>();
    auto check = [ctx, &client, projectId, instanceId, region, username, built, clock,
                  unanswered](const corewait::PollBound& bound) -> corewait::AsyncActionResult<Record> {
      const base::Context poll = bound.Within(ctx);
      if (clock->Now() - built > kOwnerWaitLimit) {
        if (*unanswered) {
          return {false, nullptr,
                  base::New(fmt::format("ran into timeout: the users of instance {} could not be listed: {}",
                                        base::Quote(instanceId), unanswered->Message()))};
        }
        return {false, nullptr,
                base::New(fmt::format("ran into timeout: no user named {} exists in instance {}; owner must name a "
                                      "user of the instance",
                                      base::Quote(username), base::Quote(instanceId)))};
      }
      // The walk's own errors name the page; a failed request is judged as
      // the client gave it, as the wait counts only an unwrapped service error.
      base::Error failed;
      std::shared_ptr<Record> listed;
      std::shared_ptr<Record> found;
      int32_t current = 0;
      base::Error walked = quorvex::internal::utils::WalkPages<User>(
          "user list", kOwnerWaitMaxPages,
          [&](int32_t page) -> base::Result<std::vector<User>> {
            current = page;
            auto reply = client.ListUsersRequest(poll, projectId, region, instanceId)
                             .Page(page)
                             .Size(kOwnerWaitPageSize)
                             .Execute();
            if (!reply.ok()) {
              failed = reply.error();
              return failed;
            }
            listed = std::move(reply).value();
            if (listed == nullptr) {
              return std::vector<User>{};
            }
            return listed->GetUsers();
          },
          [&](std::vector<User>& users) {
            for (const User& user : users) {
              if (user.Username == username) {
                found = listed;
                return true;
              }
            }
            return current >= listed->Pagination.TotalPages;
          });
      *unanswered = failed && corewait::NoServiceAnswer(failed) ? failed : base::Error();
      if (failed) {
        if (sdk::core::operation::IsNotFound(failed)) {
          framework::log::Info(ctx, "Wait (list users) still waiting");
        }
        return {false, nullptr, failed, 0};
      }
      if (walked) {
        return {false, nullptr, walked};
      }
      if (found != nullptr) {
        return {true, found, {}};
      }
      if (listed == nullptr) {
        return {false, nullptr, base::New("no users found")};
      }
      framework::log::Info(ctx, "Wait (list users) user still not present");
      return {false, nullptr, {}};
    };
    // The user list's 404 passes until the check's own limit.
    corewait::Policy policy{
        .reads = {corewait::ReadRule{}.Passing(404, 404).NoReplyAs(
            "wait (list users) could not convert error to oapierror.GenericOpenAPIError: %w")}};
    return wait::NewHandler<Record>(std::move(check), std::move(policy), clock);
  }

  // Until the service reports the user (`gone` false) or no longer knows it
  // (the policy's 404).
  template <APIClientInterface<A> C>
  static corewait::AsyncActionResult<typename A::GetUserResponse> UserCheck(const base::Context& ctx, C& client,
                                                                            const std::string& projectId,
                                                                            const std::string& instanceId,
                                                                            const std::string& region, int64_t userId,
                                                                            bool gone) {
    auto fetched = client.GetUserRequest(ctx, projectId, region, instanceId, userId).Execute();
    if (!fetched.ok()) {
      return {false, nullptr, fetched.error(), 0};
    }
    if (gone) {
      return {false, nullptr, {}};
    }
    return {true, std::move(fetched).value(), {}};
  }

  // A user's read: its 404 passes while a new user may not be visible, or
  // is what a delete awaits.
  static corewait::Policy UserPolicy(corewait::NotFound notFound) {
    return {.reads = {corewait::ReadRule{}.NotFoundIs(notFound).NoReplyAs(wait::kNotConverted)},
            .notYetFor = corewait::kNewObjectVisibleWithin};
  }

  template <APIClientInterface<A> C>
  static corewait::AsyncActionHandler<typename A::GetUserResponse> CreateUserWaitHandler(
      const base::Context& ctx, C& client, std::string projectId, std::string instanceId, std::string region,
      int64_t userId, ClockPtr clock = base::DefaultClockPtr()) {
    auto handler = wait::NewHandler<typename A::GetUserResponse>(
        [ctx, &client, projectId, instanceId, region, userId](const corewait::PollBound& bound) {
          return UserCheck(bound.Within(ctx), client, projectId, instanceId, region, userId, false);
        },
        UserPolicy(corewait::NotFound::kNotYet), clock);
    handler.SetTimeout(std::chrono::minutes(90)).SetSleepBeforeWait(std::chrono::seconds(90));
    return handler;
  }

  template <APIClientInterface<A> C>
  static corewait::AsyncActionHandler<Empty> DeleteUserWaitHandler(const base::Context& ctx, C& client,
                                                                   std::string projectId, std::string instanceId,
                                                                   std::string region, int64_t userId,
                                                                   ClockPtr clock = base::DefaultClockPtr()) {
    auto handler = wait::NewHandler<Empty>(
        [ctx, &client, projectId, instanceId, region, userId](const corewait::PollBound& bound) {
          auto result = UserCheck(bound.Within(ctx), client, projectId, instanceId, region, userId, true);
          return corewait::AsyncActionResult<Empty>{result.done, std::make_shared<Empty>(), result.err, result.read};
        },
        UserPolicy(corewait::NotFound::kGone), clock);
    handler.SetTimeout(std::chrono::minutes(15)).SetSleepBeforeWait(std::chrono::seconds(15));
    return handler;
  }
};

}  // namespace quorvex::internal::wait::sqlservertarn
