/*
 * Converts flavor records and pagination details from the API into the Terraform values that the
 * flavor data sources store. FlavorsOf calls StorageClassesOf for the nested list of each flavor,
 * while the single-flavor data source calls StorageClassesOf directly. The functions keep no
 * state, and the attribute names they write have to agree with the generated value types.
 */
#include "quorvex/internal/services/postgrestarnalpha/flavors/functions.h"

#include <utility>

namespace quorvex::internal::services::postgrestarnalpha::flavors {

namespace types = framework::types;
namespace value = framework::value;
using datasources_gen::FlavorsValue;
using datasources_gen::PaginationValue;
using datasources_gen::StorageClassesValue;

types::List StorageClassesOf(const api::ListFlavors& flavor) {
  std::vector<value::Value> elements;
  for (const auto& sc : flavor.GetStorageClasses()) {
    // The keys must be the ones AttributeTypes declares, so renaming an attribute in the schema
    // means changing it here as well.
    StorageClassesValue v = datasources_gen::NewStorageClassesValueMust(
        StorageClassesValue::AttributeTypes(), {{"class", value::Value::String(sc.Class)},
                                                {"max_io_per_sec", value::Value::Int(sc.MaxIoPerSec)},
                                                {"max_through_in_mb", value::Value::Int(sc.MaxThroughInMb)}});
    // The list is built from plain values, so each typed object is converted before it is added.
    elements.push_back(v.ToTerraformValue().value());
  }
  // The element type is passed explicitly, so a flavor without storage classes still gives a
  // properly typed list with no elements.
  return types::ListValueMust(StorageClassesValue::ObjectType(), std::move(elements));
}

// Keeps the input order and drops nothing, so two records with the same content give two elements.
types::List FlavorsOf(const std::vector<api::ListFlavors>& flavors) {
  std::vector<value::Value> elements;
  for (const api::ListFlavors& f : flavors) {
    // The storage classes are already a typed list at this point and go in through ToValue as one
    // nested attribute.
    FlavorsValue v = datasources_gen::NewFlavorsValueMust(
        FlavorsValue::AttributeTypes(), {{"cpu", value::Value::Int(f.Cpu)},
                                         {"description", value::Value::String(f.Description)},
                                         {"tf_original_api_id", value::Value::String(f.Id)},
                                         {"max_gb", value::Value::Int(f.MaxGB)},
                                         {"memory", value::Value::Int(f.Memory)},
                                         {"min_gb", value::Value::Int(f.MinGB)},
                                         {"node_type", value::Value::String(f.NodeType)},
                                         {"storage_classes", StorageClassesOf(f).ToValue()}});
    elements.push_back(v.ToTerraformValue().value());
  }
  // An empty input, such as a page past the end, gives an empty list of the flavor type.
  return types::ListValueMust(FlavorsValue::ObjectType(), std::move(elements));
}

// Copies the figures from the reply, not from the configuration, so the state shows the page, size
// and sort the service reported.
PaginationValue PaginationOf(const api::Pagination& pagination) {
  return datasources_gen::NewPaginationValueMust(PaginationValue::AttributeTypes(),
                                                 {{"page", value::Value::Int(pagination.Page)},
                                                  {"size", value::Value::Int(pagination.Size)},
                                                  {"sort", value::Value::String(pagination.Sort)},
                                                  {"total_pages", value::Value::Int(pagination.TotalPages)},
                                                  {"total_rows", value::Value::Int(pagination.TotalRows)}});
}

}  // namespace quorvex::internal::services::postgrestarnalpha::flavors
