/*
 * Declares two overload sets, FromProto for requests and ToProto for responses, in which the
 * argument types pick the conversion. A call from Terraform passes through both: the request
 * message becomes a struct, the provider's work yields a response struct, and that is written into
 * the reply message. The conversions share no state and return no error. A new call in the
 * protocol needs a function in each set.
 */
#pragma once

// protobuf <-> tfprotov6: the only code that sees both. Requests come in,
// responses go out; every string put into a message is valid UTF-8.

#include "framework/proto/tfplugin6.pb.h"
#include "framework/tfprotov6/tfprotov6.h"

namespace framework::plugin::convert {

namespace pb = ::tfplugin6;
namespace tf = ::framework::tfprotov6;

tf::ValidateProviderConfigRequest FromProto(const pb::ValidateProviderConfig::Request& in);
tf::ConfigureProviderRequest FromProto(const pb::ConfigureProvider::Request& in);
tf::ValidateResourceConfigRequest FromProto(const pb::ValidateResourceConfig::Request& in);
tf::UpgradeResourceStateRequest FromProto(const pb::UpgradeResourceState::Request& in);
tf::UpgradeResourceIdentityRequest FromProto(const pb::UpgradeResourceIdentity::Request& in);
// In the read, plan, apply and import requests the identity is an optional, empty when Terraform
// sent none.
tf::ReadResourceRequest FromProto(const pb::ReadResource::Request& in);
tf::PlanResourceChangeRequest FromProto(const pb::PlanResourceChange::Request& in);
tf::ApplyResourceChangeRequest FromProto(const pb::ApplyResourceChange::Request& in);
tf::ImportResourceStateRequest FromProto(const pb::ImportResourceState::Request& in);
// The source's state and identity come in raw form, with their schema versions beside them.
tf::MoveResourceStateRequest FromProto(const pb::MoveResourceState::Request& in);
tf::ValidateDataResourceConfigRequest FromProto(const pb::ValidateDataResourceConfig::Request& in);
tf::ReadDataSourceRequest FromProto(const pb::ReadDataSource::Request& in);
// From here on the requests carry nothing that is read, and the result is a default struct.
tf::GetMetadataRequest FromProto(const pb::GetMetadataMsg::Request& in);
tf::GetProviderSchemaRequest FromProto(const pb::GetProviderSchema::Request& in);
tf::GetResourceIdentitySchemasRequest FromProto(const pb::GetResourceIdentitySchemas::Request& in);
tf::GetFunctionsRequest FromProto(const pb::GetFunctions::Request& in);
tf::StopProviderRequest FromProto(const pb::StopProvider::Request& in);

// The message must exist and be empty: the pointer is used without a null test, and repeated
// fields are appended to, so a reused message needs Clear() first.
void ToProto(const tf::GetMetadataResponse& in, pb::GetMetadataMsg::Response* out);
void ToProto(const tf::GetProviderSchemaResponse& in, pb::GetProviderSchema::Response* out);
void ToProto(const tf::GetResourceIdentitySchemasResponse& in, pb::GetResourceIdentitySchemas::Response* out);
void ToProto(const tf::ValidateProviderConfigResponse& in, pb::ValidateProviderConfig::Response* out);
void ToProto(const tf::ConfigureProviderResponse& in, pb::ConfigureProvider::Response* out);
void ToProto(const tf::ValidateResourceConfigResponse& in, pb::ValidateResourceConfig::Response* out);
// Here and in the other responses that return a state, an empty state leaves its field absent.
void ToProto(const tf::UpgradeResourceStateResponse& in, pb::UpgradeResourceState::Response* out);
void ToProto(const tf::UpgradeResourceIdentityResponse& in, pb::UpgradeResourceIdentity::Response* out);
void ToProto(const tf::ReadResourceResponse& in, pb::ReadResource::Response* out);
void ToProto(const tf::PlanResourceChangeResponse& in, pb::PlanResourceChange::Response* out);
void ToProto(const tf::ApplyResourceChangeResponse& in, pb::ApplyResourceChange::Response* out);
void ToProto(const tf::ImportResourceStateResponse& in, pb::ImportResourceState::Response* out);
void ToProto(const tf::MoveResourceStateResponse& in, pb::MoveResourceState::Response* out);
void ToProto(const tf::ValidateDataResourceConfigResponse& in, pb::ValidateDataResourceConfig::Response* out);
void ToProto(const tf::ReadDataSourceResponse& in, pb::ReadDataSource::Response* out);
// Passes on diagnostics and no function definitions.
void ToProto(const tf::GetFunctionsResponse& in, pb::GetFunctions::Response* out);
void ToProto(const tf::StopProviderResponse& in, pb::StopProvider::Response* out);

}  // namespace framework::plugin::convert
