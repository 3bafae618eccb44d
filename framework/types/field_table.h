#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/path/path.h"
#include "framework/types/object.h"
#include "framework/types/traits.h"

namespace framework::types {

// The explicit binding of a record's members to attribute names: what the Go
// framework does with `tfsdk:"name"` struct tags. A model lists every
// attribute of its schema once; custom object values list their members with
// their types. Kept sorted by name, the order every walk over the members uses.
class FieldTableBase {
 public:
  struct Field {
    std::string name;
    std::optional<value::Type> type;  // fixed member type, when not taken from a schema
    std::string_view kind_name;       // "types::String" ... for messages
    bool (*accepts)(const value::Type&) = nullptr;
    std::function<base::Result<value::Value>(const void* record, const value::Type& type)> get;
    std::function<base::Error(void* record, const value::Value& v)> set;
  };

  const std::vector<Field>& fields() const { return fields_; }
  const Field* Find(std::string_view name) const;
  // Member types of a table whose members all carry one (custom objects).
  AttrTypes Types() const;

 protected:
  void Sort();
  std::vector<Field> fields_;
};

// struct InstanceModel {
//   types::String Id;
//   types::List Acl;
//   StorageValue Storage;
//   static const types::FieldTable<InstanceModel>& Fields();
// };
// const types::FieldTable<InstanceModel>& InstanceModel::Fields() {
//   static const types::FieldTable<InstanceModel> table{
//       {"acl", &InstanceModel::Acl},
//       {"id", &InstanceModel::Id},
//       {"storage", &InstanceModel::Storage},
//   };
//   return table;
// }
//
// Members of custom object values whose type is not fixed by their C++ type
// (types::List, types::Object) name it: {"acl", &NetworkValue::Acl, value::Type::List(value::Type::String())}.
template <typename T>
class FieldTable : public FieldTableBase {
 public:
  struct Entry {
    template <typename M>
    Entry(std::string name, M T::*member)
        : Entry(std::move(name), member, ValueTraits<M>::StaticType()) {}
    template <typename M>
    Entry(std::string name, M T::*member, std::optional<value::Type> type) {
      field.name = std::move(name);
      field.type = std::move(type);
      field.kind_name = ValueTraits<M>::kKindName;
      field.accepts = &ValueTraits<M>::Accepts;
      field.get = [member](const void* record, const value::Type& t) {
        return ValueTraits<M>::ToValue(static_cast<const T*>(record)->*member, t);
      };
      field.set = [member](void* record, const value::Value& v) -> base::Error {
        base::Result<M> r = ValueTraits<M>::FromValue(v);
        if (!r.ok()) {
          return r.error();
        }
        static_cast<T*>(record)->*member = std::move(r).value();
        return {};
      };
    }
    Field field;
  };

  FieldTable(std::initializer_list<Entry> entries) {
    fields_.reserve(entries.size());
    for (const Entry& e : entries) {
      fields_.push_back(e.field);
    }
    Sort();
  }
};

template <typename T>
concept HasFieldTable = requires {
  { T::Fields() } -> std::convertible_to<const FieldTableBase&>;
};

namespace internal {

// A known object value into the record's members. Names of the table and the
// object must match exactly; `at` prefixes the paths of diagnostics.
diag::Diagnostics ObjectToRecord(const FieldTableBase& table, void* record, const value::Value& object,
                                 const path::Path& at);
// The record's members as an object value of `object_type`.
diag::Diagnostics RecordToObject(const FieldTableBase& table, const void* record, const value::Type& object_type,
                                 const path::Path& at, value::Value* out);

}  // namespace internal

}  // namespace framework::types
