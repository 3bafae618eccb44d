#pragma once

// The tables that describe records to the engine. Generated records carry a
// static Info() built from these templates; the reader and the writer walk
// the tables, so a record is plain data plus one table.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/core/jsonrecord/time.h"

namespace sdk::core::jsonrecord {

struct RecordInfo;
struct EnumInfo;
struct OneOfInfo;

// An integer argument that only takes types whose every value fits T, so a
// 64-bit value never narrows silently into a 32-bit member: callers check
// the range and convert explicitly.
template <typename T>
class Exact {
 public:
  template <std::integral U>
    requires(!std::same_as<U, bool> && std::in_range<T>(std::numeric_limits<U>::min()) &&
             std::in_range<T>(std::numeric_limits<U>::max()))
  constexpr Exact(U v) : value_(static_cast<T>(v)) {}  // NOLINT: implicit by design
  constexpr operator T() const { return value_; }      // NOLINT
  constexpr T value() const { return value_; }

 private:
  T value_;
};

enum class Kind : unsigned char { kText, kBool, kInt32, kInt64, kTime, kEnum, kRecord, kOneOf };

// How the engine handles a value of one C++ type.
struct TypeOps {
  Kind kind;
  std::string_view name;  // scalars; records, enumerations and one-ofs name themselves in their info
  const RecordInfo& (*record)() = nullptr;
  const EnumInfo& (*enumeration)() = nullptr;
  const OneOfInfo& (*oneof)() = nullptr;
  std::string_view (*enum_text)(const void*) = nullptr;
  void (*set_enum_text)(void*, std::string) = nullptr;
  std::int64_t (*enum_number)(const void*) = nullptr;
  void (*set_enum_number)(void*, std::int64_t) = nullptr;
  std::size_t size = 0;  // of a value, as a list holds it
};

enum class Shape : unsigned char { kValue, kOptional, kList };

// Field flags.
enum : unsigned { kOptional = 0, kRequired = 1 };

struct FieldInfo {
  std::string_view key;   // the JSON key
  std::string_view name;  // the member's name
  bool required = false;
  Shape shape = Shape::kValue;
  const TypeOps* type = nullptr;  // of the value, or of a list's elements
  void* (*member)(void* record) = nullptr;
  const void* (*cmember)(const void* record) = nullptr;
  // Optional members and lists.
  bool (*is_set)(const void* member) = nullptr;
  void (*reset)(void* member) = nullptr;
  // Optional: the value, made first when unset. List: the list made set and empty.
  void* (*emplace)(void* member) = nullptr;
  const void* (*value)(const void* member) = nullptr;
  // Lists.
  void* (*append)(void* member) = nullptr;
  void (*reserve)(void* member, std::size_t n) = nullptr;
  std::size_t (*size)(const void* member) = nullptr;
  const void* (*at)(const void* member, std::size_t i) = nullptr;
};

struct RecordInfo {
  std::string_view name;
  std::span<const FieldInfo> fields;
  // Declares required members, so it has its own strict reader.
  bool strict = false;
  void* (*create)() = nullptr;
  void (*destroy)(void*) = nullptr;
  void (*assign)(void* dst, void* src) = nullptr;  // moves src into dst
  std::size_t size = 0;  // of the record
};

enum class EnumBase : unsigned char { kText, kInt32, kUint32 };

struct EnumInfo {
  std::string_view name;
  EnumBase base = EnumBase::kText;
  std::span<const std::string_view> texts;
  std::span<const std::int64_t> numbers;
};

// One alternative of a one-of record, chosen by the discriminator's text.
struct OneOfAlternative {
  std::string_view value;  // the discriminator text that selects it
  std::string_view name;   // the alternative's member (and record) name
  const RecordInfo& (*record)() = nullptr;
  const void* (*get)(const void* oneof) = nullptr;  // the held record or nullptr
  void* (*emplace)(void* oneof) = nullptr;          // a new record, held
  void (*reset)(void* oneof) = nullptr;
};

struct OneOfInfo {
  std::string_view name;
  std::string_view discriminator;
  std::span<const OneOfAlternative> alternatives;
};

namespace internal {

template <typename T>
struct MemberPointer;
template <typename C, typename T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsOptionalList : std::false_type {};
template <typename T>
struct IsOptionalList<std::optional<std::vector<T>>> : std::true_type {};

template <typename T>
concept RecordType = requires {
  { T::Info() } -> std::same_as<const RecordInfo&>;
};
template <typename T>
concept EnumType = requires {
  { T::Info() } -> std::same_as<const EnumInfo&>;
};
template <typename T>
concept OneOfType = requires {
  { T::Info() } -> std::same_as<const OneOfInfo&>;
};

template <typename T>
constexpr TypeOps MakeTypeOps() {
  TypeOps ops{};
  ops.size = sizeof(T);
  if constexpr (std::is_same_v<T, std::string>) {
    ops.kind = Kind::kText;
    ops.name = "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    ops.kind = Kind::kBool;
    ops.name = "bool";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    ops.kind = Kind::kInt32;
    ops.name = "int32";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    ops.kind = Kind::kInt64;
    ops.name = "int64";
  } else if constexpr (std::is_same_v<T, Time>) {
    ops.kind = Kind::kTime;
    ops.name = "time";
  } else if constexpr (RecordType<T>) {
    ops.kind = Kind::kRecord;
    ops.record = &T::Info;
  } else if constexpr (OneOfType<T>) {
    ops.kind = Kind::kOneOf;
    ops.oneof = &T::Info;
  } else if constexpr (EnumType<T>) {
    ops.kind = Kind::kEnum;
    ops.enumeration = &T::Info;
    if constexpr (std::is_same_v<typename T::value_type, std::string>) {
      ops.enum_text = [](const void* p) -> std::string_view { return static_cast<const T*>(p)->value(); };
      ops.set_enum_text = [](void* p, std::string v) { *static_cast<T*>(p) = T(std::move(v)); };
    } else {
      ops.enum_number = [](const void* p) -> std::int64_t { return static_cast<const T*>(p)->value(); };
      ops.set_enum_number = [](void* p, std::int64_t v) {
        *static_cast<T*>(p) = T(static_cast<typename T::value_type>(v));
      };
    }
  } else {
    static_assert(sizeof(T) == 0, "no record engine type for this member");
  }
  return ops;
}

}  // namespace internal

// The engine's handling of values of type T.
template <typename T>
inline constexpr TypeOps kTypeOps = internal::MakeTypeOps<T>();

// Whether two one-ofs hold the same alternative: by the held records'
// values, not their addresses, so that records read from equal texts compare
// equal.
template <typename T>
bool SameHeld(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

// The table entry of the member M: Field<&Error::Code>("code", "Code", kRequired).
template <auto M>
constexpr FieldInfo Field(std::string_view key, std::string_view name, unsigned flags) {
  using C = typename internal::MemberPointer<decltype(M)>::Class;
  using T = typename internal::MemberPointer<decltype(M)>::Type;
  FieldInfo f;
  f.key = key;
  f.name = name;
  f.required = (flags & kRequired) != 0;
  f.member = [](void* r) -> void* { return &(static_cast<C*>(r)->*M); };
  f.cmember = [](const void* r) -> const void* { return &(static_cast<const C*>(r)->*M); };
  if constexpr (internal::IsOptionalList<T>::value) {
    using E = typename T::value_type::value_type;
    f.shape = Shape::kList;
    f.type = &kTypeOps<E>;
    f.is_set = [](const void* m) { return static_cast<const T*>(m)->has_value(); };
    f.reset = [](void* m) { static_cast<T*>(m)->reset(); };
    f.emplace = [](void* m) -> void* {
      static_cast<T*>(m)->emplace();
      return m;
    };
    f.append = [](void* m) -> void* { return &(*static_cast<T*>(m))->emplace_back(); };
    f.reserve = [](void* m, std::size_t n) { (*static_cast<T*>(m))->reserve(n); };
    f.size = [](const void* m) -> std::size_t {
      const T& list = *static_cast<const T*>(m);
      return list ? list->size() : 0;
    };
    f.at = [](const void* m, std::size_t i) -> const void* { return &(**static_cast<const T*>(m))[i]; };
  } else if constexpr (internal::IsOptional<T>::value) {
    f.shape = Shape::kOptional;
    f.type = &kTypeOps<typename T::value_type>;
    f.is_set = [](const void* m) { return static_cast<const T*>(m)->has_value(); };
    f.reset = [](void* m) { static_cast<T*>(m)->reset(); };
    f.emplace = [](void* m) -> void* {
      T& opt = *static_cast<T*>(m);
      if (!opt) {
        opt.emplace();
      }
      return &*opt;
    };
    f.value = [](const void* m) -> const void* { return &**static_cast<const T*>(m); };
  } else {
    f.shape = Shape::kValue;
    f.type = &kTypeOps<T>;
  }
  return f;
}

template <typename R, std::size_t N>
constexpr RecordInfo Record(std::string_view name, const FieldInfo (&fields)[N]) {
  RecordInfo info;
  info.name = name;
  info.fields = fields;
  for (const FieldInfo& f : fields) {
    info.strict = info.strict || f.required;
  }
  info.create = []() -> void* { return new R(); };
  info.destroy = [](void* p) { delete static_cast<R*>(p); };
  info.assign = [](void* dst, void* src) { *static_cast<R*>(dst) = std::move(*static_cast<R*>(src)); };
  info.size = sizeof(R);
  return info;
}

// The table entry of the one-of alternative held by the member M (a shared_ptr).
template <auto M>
constexpr OneOfAlternative Alternative(std::string_view value, std::string_view name) {
  using C = typename internal::MemberPointer<decltype(M)>::Class;
  using P = typename internal::MemberPointer<decltype(M)>::Type;
  using A = typename P::element_type;
  OneOfAlternative alt;
  alt.value = value;
  alt.name = name;
  alt.record = &A::Info;
  alt.get = [](const void* o) -> const void* { return (static_cast<const C*>(o)->*M).get(); };
  alt.emplace = [](void* o) -> void* {
    auto& held = static_cast<C*>(o)->*M;
    held = std::make_shared<A>();
    return held.get();
  };
  alt.reset = [](void* o) { (static_cast<C*>(o)->*M).reset(); };
  return alt;
}

}  // namespace sdk::core::jsonrecord
