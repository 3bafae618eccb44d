#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "framework/diag/diag.h"
#include "framework/path/path.h"
#include "framework/types/types.h"
#include "framework/value/value.h"

// Configuration, plan, state and identity as resources see them: an object
// value of the schema's type, read into and written from models through their
// field tables, or one attribute at a time by path.
namespace framework::tfsdk {

class Data {
 public:
  Data() = default;
  // `description` names the data in messages: "configuration", "plan", "state", "identity".
  Data(value::Type type, value::Value raw, std::string_view description);

  const value::Type& Type() const { return type_; }
  const value::Value& Raw() const { return raw_; }
  void SetRaw(value::Value raw) {
    raw_ = std::move(raw);
    written_ = true;
  }
  // Whether anything was written since it was made: Set, SetAttribute,
  // SetRaw, RemoveResource.
  bool Written() const { return written_; }

  // The whole object into a model with a field table (or into a types::Object,
  // a value::Value ...). A null object cannot be read into a model.
  template <typename T>
  diag::Diagnostics Get(T* target) const {
    if constexpr (types::HasFieldTable<T>) {
      return GetRecord(T::Fields(), target, path::Empty());
    } else {
      return GetAttribute(path::Empty(), target);
    }
  }

  // The whole object from a model; replaces what was there.
  template <typename T>
  diag::Diagnostics Set(const T& source) {
    if constexpr (types::HasFieldTable<T>) {
      return SetRecord(T::Fields(), &source, path::Empty());
    } else {
      return SetAttribute(path::Empty(), source);
    }
  }

  // One attribute: GetAttribute(path::Root("region"), &region). Reading below a
  // null or unknown parent gives a null or unknown value.
  template <typename T>
  diag::Diagnostics GetAttribute(const path::Path& at, T* target) const {
    if constexpr (types::HasFieldTable<T>) {
      return GetRecord(T::Fields(), target, at);
    } else {
      value::Value v;
      diag::Diagnostics diags = ValueAtPath(at, &v);
      if (diags.HasError()) {
        return diags;
      }
      base::Result<T> r = types::ValueTraits<T>::FromValue(v);
      if (!r.ok()) {
        diags.Append(AttributeConversionError(at, r.error()));
        return diags;
      }
      *target = std::move(r).value();
      return diags;
    }
  }

  // One attribute: SetAttribute(path::Root("id"), "x"). Null parents on the way
  // become objects whose other attributes are null, so an import can start
  // from a null state.
  template <typename T>
  diag::Diagnostics SetAttribute(const path::Path& at, const T& v) {
    if constexpr (types::HasFieldTable<T>) {
      return SetRecord(T::Fields(), &v, at);
    } else {
      value::Type type;
      diag::Diagnostics diags = TypeAtPath(at, &type);
      if (diags.HasError()) {
        return diags;
      }
      base::Result<value::Value> r = types::ValueTraits<T>::ToValue(v, type);
      if (!r.ok()) {
        diags.Append(AttributeConversionError(at, r.error()));
        return diags;
      }
      diags.Append(SetValueAtPath(at, std::move(r).value()));
      return diags;
    }
  }

  // The plain value at `at`; null or unknown below a null or unknown parent.
  diag::Diagnostics ValueAtPath(const path::Path& at, value::Value* out) const;
  // The schema type at `at`.
  diag::Diagnostics TypeAtPath(const path::Path& at, value::Type* out) const;
  // Replaces the value at `at`, which must be of the type there.
  diag::Diagnostics SetValueAtPath(const path::Path& at, value::Value v);

 protected:
  diag::Diagnostics GetRecord(const types::FieldTableBase& table, void* record, const path::Path& at) const;
  diag::Diagnostics SetRecord(const types::FieldTableBase& table, const void* record, const path::Path& at);
  diag::Diagnostics AttributeConversionError(const path::Path& at, const base::Error& err) const;

  value::Type type_;
  value::Value raw_;
  std::string_view description_ = "state";
  bool written_ = false;
};

class Config : public Data {
 public:
  Config() = default;
  Config(value::Type type, value::Value raw) : Data(std::move(type), std::move(raw), "configuration") {}
};

class Plan : public Data {
 public:
  Plan() = default;
  Plan(value::Type type, value::Value raw) : Data(std::move(type), std::move(raw), "plan") {}
};

class State : public Data {
 public:
  State() = default;
  State(value::Type type, value::Value raw) : Data(std::move(type), std::move(raw), "state") {}
  // Tells Terraform the object is gone (Read) or was deleted.
  void RemoveResource() { SetRaw(value::Value::Null(type_)); }
};

// Without an identity schema the identity has no type, and every Set fails.
class ResourceIdentity : public Data {
 public:
  ResourceIdentity() = default;
  ResourceIdentity(value::Type type, value::Value raw) : Data(std::move(type), std::move(raw), "identity") {}
};

}  // namespace framework::tfsdk
