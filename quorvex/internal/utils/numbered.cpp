/*
 * Turns an import identifier into its four parts, writes these to the state and describes the
 * matching identity. ImportNumbered in the header joins the first two steps: it parses a non-empty
 * identifier, or reads the identity instead, and hands the values to SetImportedState.
 */
#include "quorvex/internal/utils/numbered.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/path/path.h"

namespace quorvex::internal::utils {

namespace path = framework::path;
namespace types = framework::types;

ImportParse ParseImportIdentifier(std::string_view id, std::string_view numberAttribute) {
  std::vector<std::string> parts = base::Split(id, ",");
  // Needs exactly four non-empty parts: "p,eu01,i,7" passes, while "p,eu01,,7" and "p,eu01,i,7,8"
  // get the format error. This also makes parts[3] valid below.
  bool complete = parts.size() == 4;
  for (const std::string& part : parts) {
    complete = complete && !part.empty();
  }
  if (!complete) {
    return {std::nullopt,
            fmt::format("Expected import identifier with format [project_id],[region],[instance_id],[{}], got {}",
                        numberAttribute, base::Quote(id))};
  }
  int64_t number = 0;
  const std::string& text = parts[3];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
  // A leading "+" is what Go's parser accepts and from_chars does not.
  if (ec != std::errc() || end != text.data() + text.size()) {
    // The second sign is checked because from_chars takes a minus itself: "+7" gives 7, but "+-7"
    // would otherwise pass as -7.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
      auto [end2, ec2] = std::from_chars(text.data() + 1, text.data() + text.size(), number, 10);
      if (ec2 == std::errc() && end2 == text.data() + text.size()) {
        return {ImportIdentifier{parts[0], parts[1], parts[2], number}, {}};
      }
    }
    return {std::nullopt, fmt::format("Invalid {} format: {}. It must be a valid integer.", numberAttribute,
                                      base::Quote(text))};
  }
  return {ImportIdentifier{parts[0], parts[1], parts[2], number}, {}};
}

framework::diag::Diagnostics SetImportedState(framework::tfsdk::State& state, std::string_view numberAttribute,
                                             const types::String& projectId, const types::String& region,
                                             const types::String& instanceId, const types::Int64& number) {
  framework::diag::Diagnostics diags;
  diags.Append(state.SetAttribute(path::Root("project_id"), projectId));
  diags.Append(state.SetAttribute(path::Root("region"), region));
  diags.Append(state.SetAttribute(path::Root("instance_id"), instanceId));
  // The name of the number varies by object, such as "database_id", while the other three are
  // fixed.
  diags.Append(state.SetAttribute(path::Root(std::string(numberAttribute)), number));
  return diags;
}

framework::schema::IdentitySchema NumberedIdentitySchema(const std::string& numberAttribute) {
  framework::schema::IdentitySchema identity;
  identity.Attributes = {
      {"project_id", {.RequiredForImport = true}},
      {"region", {.RequiredForImport = true}},
      {"instance_id", {.RequiredForImport = true}},
      {numberAttribute, {.Type = framework::value::Type::Number(), .RequiredForImport = true}},
  };
  return identity;
}

}  // namespace quorvex::internal::utils
