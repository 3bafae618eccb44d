#pragma once

// The types of one SQL Server API package, found from its NewAPIClient. The
// v3alpha1 and v3beta1 packages spell every name alike, so code that serves
// both names a package by that one function and takes the rest from here:
//
//   using Api = sqlservertarn::Api<&sdk::services::sqlservertarn::v3alpha1api::NewAPIClient>;
//   typename Api::GetInstanceResponse record;
//
// A type that code of both generations needs is added here once.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "sdk/core/config/configuration.h"

namespace quorvex::internal::wait::sqlservertarn {

namespace apitypes {
// What a member function returns, and the one value a setter takes.
template <typename R, typename C, typename... A>
R ReturnOf(R (C::*)(A...));
template <typename R, typename C, typename P>
P ParameterOf(R (C::*)(P) const);
// The record inside a base::Result<std::shared_ptr<Record>>.
template <typename R>
using RecordOf = std::remove_cvref_t<decltype(*std::declval<const R&>().value())>;
}  // namespace apitypes

template <auto NewAPIClientFn>
struct Api {
  static constexpr auto NewAPIClient = NewAPIClientFn;
  using APIClient = apitypes::RecordOf<decltype(NewAPIClientFn(std::vector<sdk::core::config::ConfigurationOption>{}))>;
  using DefaultAPI = std::remove_cvref_t<decltype(*std::declval<const APIClient&>().DefaultAPI())>;

  // The request values of the builders.
  using ApiGetDatabaseRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::GetDatabaseRequest));
  using ApiGetInstanceRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::GetInstanceRequest));
  using ApiGetUserRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::GetUserRequest));
  using ApiListRolesRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::ListRolesRequest));
  using ApiListUsersRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::ListUsersRequest));
  using ApiCreateInstanceRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::CreateInstanceRequest));
  using ApiUpdateInstanceRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::UpdateInstanceRequest));
  using ApiCreateDatabaseRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::CreateDatabaseRequest));
  using ApiCreateUserRequestRequest = decltype(apitypes::ReturnOf(&DefaultAPI::CreateUserRequest));

  // What an Execute returns: a result holding the reply record, or an error.
  template <typename Request>
  using ExecuteResult = decltype(std::declval<const Request&>().Execute());

  // Records.
  using GetInstanceResponse = apitypes::RecordOf<ExecuteResult<ApiGetInstanceRequestRequest>>;
  using CreateInstanceRequestPayload =
      decltype(apitypes::ParameterOf(&ApiCreateInstanceRequestRequest::CreateInstanceRequestPayload));
  using UpdateInstanceRequestPayload =
      decltype(apitypes::ParameterOf(&ApiUpdateInstanceRequestRequest::UpdateInstanceRequestPayload));
  using GetDatabaseResponse = apitypes::RecordOf<ExecuteResult<ApiGetDatabaseRequestRequest>>;
  using CreateDatabaseRequestPayload =
      decltype(apitypes::ParameterOf(&ApiCreateDatabaseRequestRequest::CreateDatabaseRequestPayload));
  using GetUserResponse = apitypes::RecordOf<ExecuteResult<ApiGetUserRequestRequest>>;
  using ListUserResponse = apitypes::RecordOf<ExecuteResult<ApiListUsersRequestRequest>>;
  using ListUser = typename decltype(std::declval<const ListUserResponse&>().GetUsers())::value_type;
  using CreateUserRequestPayload =
      decltype(apitypes::ParameterOf(&ApiCreateUserRequestRequest::CreateUserRequestPayload));
  using CreateUserResponse = apitypes::RecordOf<ExecuteResult<ApiCreateUserRequestRequest>>;
};

// The narrow client contract of the SQL Server waits: the five request
// builders with the arguments and results of the package's DefaultAPI. A
// resource hands in its client's DefaultAPI; tests hand in small fakes.
template <typename C, typename A>
concept APIClientInterface = requires(C& c, const base::Context& ctx, const std::string& s, int64_t id) {
  { c.GetDatabaseRequest(ctx, s, s, s, s).Execute() }
      -> std::same_as<typename A::template ExecuteResult<typename A::ApiGetDatabaseRequestRequest>>;
  { c.GetInstanceRequest(ctx, s, s, s).Execute() }
      -> std::same_as<typename A::template ExecuteResult<typename A::ApiGetInstanceRequestRequest>>;
  { c.GetUserRequest(ctx, s, s, s, id).Execute() }
      -> std::same_as<typename A::template ExecuteResult<typename A::ApiGetUserRequestRequest>>;
  { c.ListRolesRequest(ctx, s, s, s).Execute() }
      -> std::same_as<typename A::template ExecuteResult<typename A::ApiListRolesRequestRequest>>;
  { c.ListUsersRequest(ctx, s, s, s).Execute() }
      -> std::same_as<typename A::template ExecuteResult<typename A::ApiListUsersRequestRequest>>;
};

}  // namespace quorvex::internal::wait::sqlservertarn
