#!/usr/bin/python3
"""Generates the C++ API packages (records, enumerations, one-ofs, operations,
client) from the descriptions beside this file.

Usage: generate.py [--out DIR] [DESCRIPTION.yaml ...]

Without descriptions every *.yaml beside this file is read. Output goes under
DIR (the repository root by default), each package into its own directory,
which is emptied first: it holds generated files only. The directories
written are printed, one per line, relative to DIR.

A description names its packages (each with its directory, namespace, CMake
target and path prefix); they share everything else.

Records: one entry per JSON key, in ascending key order. A type is string,
bool, int32, int64, time, or the name of a record, one-of or enumeration;
"[T]" is a list; a trailing "?" makes the member optional; " secret" marks a
value that no error text shows, in the reply of any operation of the
package. Every attribute that a resource schema (tools/codegen/resources)
marks sensitive is a secret name of every package too: a service may echo
a value under the name another service's schema keeps secret (a PostgreSQL
user reply's "uri"). The long form {type: ..., name: ...} names the member when the
key's capitalised form will not do.

One-ofs: the discriminator key and, in order of precedence, the
discriminator value that selects each alternative record.

Operations: the path follows the package's prefix; path parameters are
strings unless `params` types them; `body` names the payload record ("?":
optional, no presence check); `paged` adds page, size (of type `int`) and
sort (of enumeration `sort`); `errors` and `validation` list the statuses
whose bodies are read as the error and the validation error record.
"""

import argparse
import keyword
import os
import re
import shutil
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
SCHEMAS = os.path.join(os.path.dirname(HERE), "resources", "descriptions")
GENERATOR = os.path.relpath(os.path.abspath(__file__), ROOT)

JR = "::sdk::core::jsonrecord"
OP = "::sdk::core::operation"
RT = "::sdk::core::runtime"
CFG = "::sdk::core::config"

SCALARS = {
    "string": "std::string",
    "bool": "bool",
    "int32": "std::int32_t",
    "int64": "std::int64_t",
    "time": JR + "::Time",
}
ENUM_BASES = {"string": "kText", "int32": "kInt32", "uint32": "kUint32"}
ENUM_CXX = {"int32": "std::int32_t", "uint32": "std::uint32_t"}

CXX_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
}
# Names the generated code itself declares in a package or in its classes.
RESERVED_TYPES = {"DefaultAPI", "DefaultAPIService", "APIClient", "NewAPIClient"}
RECORD_METHODS = {"ToMap", "MarshalJSON", "UnmarshalJSON", "Info"}


class DescriptionError(Exception):
    pass


def fail(where, message):
    raise DescriptionError(f"{where}: {message}")


def snake(name):
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", s)
    return s.lower()


def member_name(key):
    return "".join(part[:1].upper() + part[1:] for part in key.split("_") if part)


def lower_first(name):
    return name[:1].lower() + name[1:]


def constant_name(value):
    text = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", str(value))
    text = re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_").upper()
    if not text or text[0].isdigit():
        text = "_" + text
    return text


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# --- The description -----------------------------------------------------------


class Field:
    def __init__(self, record, key, info):
        where = f"record {record}, key {key!r}"
        name = None
        if isinstance(info, dict):
            name = info.get("name")
            info = info.get("type")
        if not isinstance(info, str):
            fail(where, "the type must be a text")
        words = info.split()
        self.secret = "secret" in words[1:]
        if any(w != "secret" for w in words[1:]) or not words:
            fail(where, f"cannot read the type {info!r}")
        t = words[0]
        self.optional = t.endswith("?")
        t = t.rstrip("?")
        self.list = t.startswith("[") and t.endswith("]")
        self.type = t[1:-1] if self.list else t
        self.key = key
        self.name = name or member_name(key)
        self.required = not self.optional


class Record:
    def __init__(self, name, body):
        self.name = name
        if not isinstance(body, dict) or not body:
            fail(f"record {name}", "needs its members")
        self.fields = [Field(name, str(k), v) for k, v in body.items()]
        keys = [f.key.encode() for f in self.fields]
        if keys != sorted(keys):
            fail(f"record {name}", "members must stand in ascending byte order of their keys")
        self.strict = any(f.required for f in self.fields)


class OneOf:
    def __init__(self, name, body):
        self.name = name
        self.discriminator = body.get("discriminator")
        alts = body.get("alternatives") or {}
        if not self.discriminator or not alts:
            fail(f"one-of {name}", "needs a discriminator and alternatives")
        self.alternatives = [(str(v), r) for v, r in alts.items()]


class Enum:
    def __init__(self, name, body):
        self.name = name
        self.base = body.get("base")
        if self.base not in ENUM_BASES:
            fail(f"enumeration {name}", f"unknown base {self.base!r}")
        self.values = list(body.get("values") or [])
        if not self.values:
            fail(f"enumeration {name}", "needs its values")
        if self.base != "string" and not all(isinstance(v, int) and not isinstance(v, bool) for v in self.values):
            fail(f"enumeration {name}", "values of a number enumeration must be integers")
        if self.base == "string":
            self.values = [str(v) for v in self.values]
        self.constants = [constant_name(v) for v in self.values]


class Operation:
    def __init__(self, name, body, prefix_params):
        where = f"operation {name}"
        self.name = name
        self.method = body.get("method")
        self.path = body.get("path")
        if self.method not in ("GET", "POST", "PUT", "PATCH", "DELETE") or not self.path:
            fail(where, "needs a method and a path")
        self.request = body.get("request") or f"Api{name}Request"
        types = body.get("params") or {}
        names = re.findall(r"\{([A-Za-z0-9_]+)\}", self.path)
        for p in types:
            if p not in names:
                fail(where, f"parameter {p} is not in the path")
        self.params = prefix_params + [(p, types.get(p, "string")) for p in names]
        for p, t in self.params:
            if t not in ("string", "int32", "int64"):
                fail(where, f"parameter {p} has the unknown type {t}")
        body_ref = body.get("body")
        self.body = None
        self.body_required = False
        if body_ref:
            self.body_required = not body_ref.endswith("?")
            self.body = body_ref.rstrip("?")
            self.body_member = lower_first(self.body)
        self.reply = body.get("reply")
        paged = body.get("paged")
        self.paged = None
        if paged:
            self.paged = (paged.get("int", "int32"), paged.get("sort"))
            if self.paged[0] not in ("int32", "int64") or not self.paged[1]:
                fail(where, "paged needs an int (int32 or int64) and a sort enumeration")
        if self.body and self.paged:
            fail(where, "an operation has a body or a list query, not both")
        self.errors = [int(s) for s in body.get("errors") or []]
        self.validation = [int(s) for s in body.get("validation") or []]
        if set(self.errors) & set(self.validation):
            fail(where, "a status is read as one record only")


def sensitive_attributes():
    """The attributes that any resource schema marks sensitive."""
    names = set()
    for name in sorted(os.listdir(SCHEMAS)):
        if not name.endswith(".yaml"):
            continue
        with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
            description = yaml.safe_load(f)
        for schema in description.get("schemas") or []:
            for attribute, setting in (schema.get("flags") or {}).items():
                if isinstance(setting, dict) and setting.get("sensitive"):
                    names.add(attribute)
    return names


class Description:
    def __init__(self, path):
        self.path = path
        self.source = os.path.relpath(os.path.abspath(path), ROOT)
        with open(path, encoding="utf-8") as f:
            d = yaml.safe_load(f)
        self.packages = d.get("packages") or []
        if not self.packages:
            fail(self.source, "names no package")
        self.user_agent = d["user_agent"]
        self.server_url = d["server_url"]
        self.error_record = d["error_record"]
        self.validation_record = d["validation_record"]
        self.deps = d.get("deps") or []
        self.enums = {n: Enum(n, b) for n, b in (d.get("enums") or {}).items()}
        self.records = {n: Record(n, b) for n, b in (d.get("records") or {}).items()}
        self.oneofs = {n: OneOf(n, b) for n, b in (d.get("oneofs") or {}).items()}
        prefix_params = []
        for pkg in self.packages:
            params = [(p, "string") for p in re.findall(r"\{([A-Za-z0-9_]+)\}", pkg["path_prefix"])]
            if prefix_params and params != prefix_params:
                fail(self.source, "all packages of a description take the same prefix parameters")
            prefix_params = params
        self.operations = [Operation(n, b, prefix_params) for n, b in sorted((d.get("operations") or {}).items())]
        self.check()

    def kind(self, type_name):
        if type_name in SCALARS:
            return "scalar"
        if type_name in self.records:
            return "record"
        if type_name in self.enums:
            return "enum"
        if type_name in self.oneofs:
            return "oneof"
        return None

    def check(self):
        names = {}
        for group in (self.records, self.enums, self.oneofs):
            for n in group:
                if n in names or n in RESERVED_TYPES or n in CXX_KEYWORDS:
                    fail(self.source, f"the type name {n} is taken")
                names[n] = True
        for op in self.operations:
            if op.request in names or op.request in RESERVED_TYPES:
                fail(self.source, f"the request value {op.request} clashes with a type")
            names[op.request] = True
        for r in self.records.values():
            declared = set()
            for f in r.fields:
                where = f"record {r.name}, member {f.name}"
                if self.kind(f.type) is None:
                    fail(where, f"unknown type {f.type}")
                if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", f.name) or f.name in CXX_KEYWORDS:
                    fail(where, "is not a usable C++ name")
                for n in self.member_names(r, f):
                    if n in declared or n in RECORD_METHODS:
                        fail(where, f"the name {n} is declared twice in the record")
                    declared.add(n)
                    if n == r.name and n != f.name:
                        # A member function named like its class would be a constructor.
                        fail(where, f"the accessor {n} is named like its record")
        for o in self.oneofs.values():
            for _, alt in o.alternatives:
                if alt not in self.records:
                    fail(f"one-of {o.name}", f"the alternative {alt} is not a record")
                if alt == o.name:
                    fail(f"one-of {o.name}", "an alternative is named like the one-of")
        for e in self.enums.values():
            if len(set(e.constants)) != len(e.constants):
                fail(f"enumeration {e.name}", "two values give the same constant name")
            if e.name in e.constants or any(c in CXX_KEYWORDS for c in e.constants):
                fail(f"enumeration {e.name}", "a constant name is not usable")
        methods = set()
        for op in self.operations:
            where = f"operation {op.name}"
            for n in (op.name, op.name + "Execute"):
                if n in methods or n in ("DefaultAPI", "DefaultAPIService"):
                    fail(where, f"the method {n} is declared twice")
                methods.add(n)
            for ref in (op.body, op.reply):
                if ref and ref not in self.records:
                    fail(where, f"{ref} is not a record")
            if op.paged and op.paged[1] not in self.enums:
                fail(where, f"{op.paged[1]} is not an enumeration")
            setters = [op.body] if op.body else (["Page", "Size", "Sort"] if op.paged else [])
            if op.request in setters or "Execute" in setters:
                fail(where, "a setter is named like its request value")
        for rec in (self.error_record, self.validation_record):
            if rec not in self.records:
                fail(self.source, f"the error record {rec} is not a record")

    def member_names(self, record, field):
        names = [field.name, "Get" + field.name, "Get" + field.name + "Ok", "Set" + field.name]
        if field.optional:
            names.append("Has" + field.name)
        return names


# --- C++ output ------------------------------------------------------------------


class Package:
    def __init__(self, desc, settings):
        self.d = desc
        self.directory = settings["directory"].strip("/")
        self.namespace = settings["namespace"]
        self.target = settings["target"]
        self.prefix = settings["path_prefix"]
        self.ns = "::" + self.namespace
        self.banner = f"Generated by {GENERATOR}; do not edit; source: {desc.source}"

    # Names and types.
    def q(self, name):
        return f"{self.ns}::{name}"

    def header(self, type_name):
        return f"{self.directory}/model_{snake(type_name)}.h"

    def element_cxx(self, t):
        return SCALARS[t] if t in SCALARS else self.q(t)

    def member_cxx(self, f):
        e = self.element_cxx(f.type)
        if f.list:
            return f"std::optional<std::vector<{e}>>"
        if f.optional:
            return f"std::optional<{e}>"
        return e

    def value_cxx(self, f):
        e = self.element_cxx(f.type)
        return f"std::vector<{e}>" if f.list else e

    def setter_param(self, f):
        if not f.list and f.type in ("int32", "int64"):
            return f"{JR}::Exact<std::{f.type}_t>"
        return self.value_cxx(f)

    def includes_for(self, types):
        out = set()
        for t in types:
            if t in self.d.records or t in self.d.enums or t in self.d.oneofs:
                out.add(self.header(t))
        return sorted(out)

    # Files.
    def files(self):
        out = {}
        # One header per record, enumeration and one-of; their tables and
        # methods share one source, which keeps the build short.
        models = []
        for r in self.d.records.values():
            out[f"model_{snake(r.name)}.h"] = self.record_header(r)
            models += self.record_source(r)
        for e in self.d.enums.values():
            out[f"model_{snake(e.name)}.h"] = self.enum_header(e)
            models += self.enum_source(e)
        for o in self.d.oneofs.values():
            out[f"model_{snake(o.name)}.h"] = self.oneof_header(o)
            models += self.oneof_source(o)
        includes = sorted(self.header(n) for group in (self.d.records, self.d.enums, self.d.oneofs) for n in group)
        head = [f"// {self.banner}"] + [f'#include "{h}"' for h in includes]
        head += ["", "#include <string_view>", "", "#include <nlohmann/json.hpp>", ""]
        head += ['#include "sdk/core/jsonrecord/reader.h"', '#include "sdk/core/jsonrecord/writer.h"', ""]
        head += self.open_namespace() + [f"namespace jr = {JR};", ""]
        out["models.cpp"] = "\n".join(head + models + self.close_namespace()[1:])
        out["api_default.h"] = self.api_header()
        out["api_default.cpp"] = self.api_source()
        out["client.h"] = self.client_header()
        out["client.cpp"] = self.client_source()
        sources = sorted(n for n in out if n.endswith(".cpp"))
        deps = " ".join(self.d.deps)
        cmake = [f"# {self.banner}", f"qv_library({self.target}", "  SOURCES"]
        cmake += [f"    {s}" for s in sources]
        cmake += [f"  DEPS {deps})", ""]
        out["CMakeLists.txt"] = "\n".join(cmake)
        return out

    def open_namespace(self):
        return [f"namespace {self.namespace} {{", ""]

    def close_namespace(self):
        return ["", f"}}  // namespace {self.namespace}", ""]

    # Records.
    def record_header(self, r):
        types = [f.type for f in r.fields]
        lines = [f"// {self.banner}", "#pragma once", ""]
        lines += [f"#include <{h}>" for h in ("cstdint", "optional", "string", "string_view", "utility", "vector")]
        lines += ["", "#include <nlohmann/json_fwd.hpp>", ""]
        lines += ['#include "base/error.h"', '#include "base/result.h"', '#include "sdk/core/jsonrecord/table.h"']
        lines += [f'#include "{h}"' for h in self.includes_for(types)]
        lines += [""] + self.open_namespace()
        lines.append(f"struct {r.name} {{")
        for f in r.fields:
            init = ""
            if not f.list and not f.optional:
                init = {"bool": " = false", "int32": " = 0", "int64": " = 0"}.get(f.type, "")
            lines.append(f"  {self.member_cxx(f)} {f.name}{init};")
        lines.append("")
        for f in r.fields:
            lines += self.accessors(f)
        me = self.q(r.name)
        lines.append(f"  ::base::Result<nlohmann::json> ToMap() const;")
        lines.append(f"  ::base::Result<std::string> MarshalJSON() const;")
        if r.strict:
            lines.append("  // The strict reader: required members, undeclared members refused at every depth.")
            lines.append("  ::base::Error UnmarshalJSON(std::string_view data);")
        lines.append(f"  static const {JR}::RecordInfo& Info();")
        lines.append(f"  bool operator==(const {me}&) const = default;")
        lines.append("};")
        lines += self.close_namespace()
        return "\n".join(lines)

    def accessors(self, f):
        v = self.value_cxx(f)
        n = f.name
        out = []
        if f.list:
            out.append(f"  {v} Get{n}() const {{ return {n}.value_or({v}{{}}); }}")
            ok = "true" if f.required else f"{n}.has_value()"
            out.append(f"  std::pair<const {v}*, bool> Get{n}Ok() const {{ return {{{n} ? &*{n} : nullptr, {ok}}}; }}")
            if f.optional:
                out.append(f"  bool Has{n}() const {{ return {n}.has_value(); }}")
            out.append(f"  void Set{n}({v} v) {{ {n} = std::move(v); }}")
        elif f.optional:
            out.append(f"  {v} Get{n}() const {{ return {n}.value_or({v}{{}}); }}")
            out.append(f"  std::pair<const {v}*, bool> Get{n}Ok() const {{ return {{{n} ? &*{n} : nullptr, {n}.has_value()}}; }}")
            out.append(f"  bool Has{n}() const {{ return {n}.has_value(); }}")
            out.append(f"  void Set{n}({self.setter_param(f)} v) {{ {n} = {self.stored(f, 'v')}; }}")
        else:
            out.append(f"  {v} Get{n}() const {{ return {n}; }}")
            out.append(f"  std::pair<const {v}*, bool> Get{n}Ok() const {{ return {{&{n}, true}}; }}")
            out.append(f"  void Set{n}({self.setter_param(f)} v) {{ {n} = {self.stored(f, 'v')}; }}")
        return out

    def stored(self, f, var):
        if not f.list and f.type in ("int32", "int64"):
            return f"{var}.value()"
        return f"std::move({var})"

    def record_source(self, r):
        me = self.q(r.name)
        fields, info = f"k{r.name}Fields", f"k{r.name}Info"
        lines = [f"// {r.name}", "namespace {", ""]
        lines.append(f"constexpr jr::FieldInfo {fields}[] = {{")
        for f in r.fields:
            flags = "jr::kRequired" if f.required else "jr::kOptional"
            lines.append(f"    jr::Field<&{me}::{f.name}>({cxx_string(f.key)}, {cxx_string(f.name)}, {flags}),")
        lines.append("};")
        lines.append(f"constexpr jr::RecordInfo {info} = jr::Record<{me}>({cxx_string(r.name)}, {fields});")
        lines += ["", "}  // namespace", ""]
        lines.append(f"const jr::RecordInfo& {r.name}::Info() {{ return {info}; }}")
        lines.append(f"auto {r.name}::ToMap() const -> ::base::Result<nlohmann::json> {{ return jr::ToMap({info}, this); }}")
        lines.append(f"auto {r.name}::MarshalJSON() const -> ::base::Result<std::string> {{ return jr::Marshal({info}, this); }}")
        if r.strict:
            lines.append(f"auto {r.name}::UnmarshalJSON(std::string_view data) -> ::base::Error {{")
            lines.append(f"  return jr::ReadStrict(data, {info}, this);")
            lines.append("}")
        lines.append("")
        return lines

    # Enumerations.
    def enum_header(self, e):
        me = self.q(e.name)
        lines = [f"// {self.banner}", "#pragma once", ""]
        lines += ["#include <cstdint>", "#include <string>", "", '#include "sdk/core/jsonrecord/enum.h"', ""]
        lines += self.open_namespace()
        if e.base == "string":
            lines.append(f"class {e.name} : public {JR}::TextEnum<{me}> {{")
        else:
            lines.append(f"class {e.name} : public {JR}::NumberEnum<{me}, {ENUM_CXX[e.base]}> {{")
        lines += [" public:", "  using NumberEnum::NumberEnum;" if e.base != "string" else "  using TextEnum::TextEnum;", ""]
        lines.append(f"  static const {JR}::EnumInfo& Info();")
        lines.append("")
        for c in e.constants:
            lines.append(f"  static const {me} {c};")
        lines.append("};")
        lines += self.close_namespace()
        return "\n".join(lines)

    def enum_source(self, e):
        me = self.q(e.name)
        values, info_name = f"k{e.name}Values", f"k{e.name}Info"
        lines = [f"// {e.name}", "namespace {", ""]
        if e.base == "string":
            vals = ", ".join(cxx_string(v) for v in e.values)
            lines.append(f"constexpr std::string_view {values}[] = {{{vals}}};")
            info = f"{cxx_string(e.name)}, jr::EnumBase::kText, {values}, {{}}"
        else:
            vals = ", ".join(str(v) for v in e.values)
            lines.append(f"constexpr std::int64_t {values}[] = {{{vals}}};")
            info = f"{cxx_string(e.name)}, jr::EnumBase::{ENUM_BASES[e.base]}, {{}}, {values}"
        lines.append(f"constexpr jr::EnumInfo {info_name}{{{info}}};")
        lines += ["", "}  // namespace", ""]
        lines.append(f"const jr::EnumInfo& {e.name}::Info() {{ return {info_name}; }}")
        for v, c in zip(e.values, e.constants):
            arg = cxx_string(v) if e.base == "string" else (f"{v}u" if e.base == "uint32" else str(v))
            lines.append(f"const {me} {e.name}::{c}{{{arg}}};")
        lines.append("")
        return lines

    # One-ofs.
    def oneof_header(self, o):
        me = self.q(o.name)
        alts = [a for _, a in o.alternatives]
        lines = [f"// {self.banner}", "#pragma once", ""]
        lines += ["#include <memory>", "#include <string>", "#include <string_view>", "#include <variant>", ""]
        lines += ['#include "base/error.h"', '#include "base/result.h"', '#include "sdk/core/jsonrecord/table.h"']
        lines += [f'#include "{h}"' for h in self.includes_for(alts)]
        lines += [""] + self.open_namespace()
        lines.append(f"// One of {', '.join(alts)}, chosen by the member {cxx_string(o.discriminator)}.")
        lines.append(f"struct {o.name} {{")
        for a in alts:
            lines.append(f"  std::shared_ptr<{self.q(a)}> {a};")
        lines.append("")
        refs = ", ".join(f"std::shared_ptr<{self.q(a)}>" for a in alts)
        vals = ", ".join(self.q(a) for a in alts)
        lines.append("  // The first alternative held, or none.")
        lines.append(f"  std::variant<std::monostate, {refs}> GetActualInstance() const {{")
        for a in alts:
            lines.append(f"    if ({a}) return {a};")
        lines.append("    return std::monostate{};")
        lines.append("  }")
        lines.append(f"  std::variant<std::monostate, {vals}> GetActualInstanceValue() const {{")
        for a in alts:
            lines.append(f"    if ({a}) return *{a};")
        lines.append("    return std::monostate{};")
        lines.append("  }")
        lines.append("  // The held alternative's text; nothing at all when none is held.")
        lines.append("  ::base::Result<std::string> MarshalJSON() const;")
        lines.append("  ::base::Error UnmarshalJSON(std::string_view data);")
        lines.append(f"  static const {JR}::OneOfInfo& Info();")
        same = " && ".join(f"{JR}::SameHeld({a}, other.{a})" for a in alts)
        lines.append(f"  bool operator==(const {me}& other) const {{ return {same}; }}")
        lines.append("};")
        lines += self.close_namespace()
        return "\n".join(lines)

    def oneof_source(self, o):
        me = self.q(o.name)
        alts, info = f"k{o.name}Alternatives", f"k{o.name}Info"
        lines = [f"// {o.name}", "namespace {", ""]
        lines.append(f"constexpr jr::OneOfAlternative {alts}[] = {{")
        for v, a in o.alternatives:
            lines.append(f"    jr::Alternative<&{me}::{a}>({cxx_string(v)}, {cxx_string(a)}),")
        lines.append("};")
        lines.append(f"constexpr jr::OneOfInfo {info}{{{cxx_string(o.name)}, {cxx_string(o.discriminator)}, {alts}}};")
        lines += ["", "}  // namespace", ""]
        lines.append(f"const jr::OneOfInfo& {o.name}::Info() {{ return {info}; }}")
        lines.append(f"auto {o.name}::MarshalJSON() const -> ::base::Result<std::string> {{ return jr::MarshalOneOf({info}, this); }}")
        lines.append(f"auto {o.name}::UnmarshalJSON(std::string_view data) -> ::base::Error {{ return jr::ReadOneOf(data, {info}, this); }}")
        lines.append("")
        return lines

    # Operations.
    def param_cxx(self, t, for_builder):
        if t == "string":
            return "std::string"
        return f"{JR}::Exact<std::{t}_t>" if for_builder else f"std::{t}_t"

    def reply_cxx(self, op):
        if op.reply:
            return f"::base::Result<std::shared_ptr<{self.q(op.reply)}>>"
        return "::base::Error"

    def builder_params(self, op):
        ps = ["const ::base::Context& ctx"] + [f"{self.param_cxx(t, True)} {p}" for p, t in op.params]
        return ", ".join(ps)

    def api_header(self):
        d = self.d
        types = set([d.error_record, d.validation_record])
        for op in d.operations:
            types.update(t for t in (op.body, op.reply, op.paged[1] if op.paged else None) if t)
        lines = [f"// {self.banner}", "#pragma once", ""]
        lines += ["// The operations of the API. A call is three moves: a builder of DefaultAPI",
                  "// takes the context and the path parameters, setters add the body or the",
                  "// list query (each returns a changed copy), and Execute sends the request:",
                  "//",
                  "//   auto client = NewAPIClient({config::WithRegion(\"eu01\")});",
                  "//   auto reply = client.value()->DefaultAPI()",
                  "//                    ->CreateInstanceRequest(ctx, projectId, region)",
                  "//                    .CreateInstanceRequestPayload(payload)",
                  "//                    .Execute();  // base::Result<std::shared_ptr<CreateInstanceResponse>>",
                  "//",
                  "// Operations without a reply record return a base::Error. Every refused",
                  "// status and every reply that cannot be read comes back as an unwrapped",
                  "// GenericOpenAPIError (base::IsA finds it); a success that carries no record",
                  "// is one too, so a reply is never empty. Integer parameters take only",
                  "// values that fit: a caller holding a wider integer checks its range first.",
                  ""]
        lines += [f"#include <{h}>" for h in ("cstdint", "memory", "optional", "string")]
        lines += ["", '#include "base/context.h"', '#include "base/error.h"', '#include "base/result.h"',
                  '#include "sdk/core/config/configuration.h"', '#include "sdk/core/jsonrecord/table.h"']
        lines += [f'#include "{h}"' for h in self.includes_for(sorted(types))]
        lines += [""] + self.open_namespace()
        lines += ["class DefaultAPI;", "class DefaultAPIService;", ""]
        for op in d.operations:
            lines += self.request_class(op)
        lines.append("// The operations contract: for each operation its builder and its executor.")
        lines.append(f"class DefaultAPI : public std::enable_shared_from_this<{self.q('DefaultAPI')}> {{")
        lines += [" public:", "  virtual ~DefaultAPI() = default;", ""]
        for op in d.operations:
            lines.append(f"  virtual {self.q(op.request)} {op.name}({self.builder_params(op)}) = 0;")
            lines.append(f"  virtual {self.reply_cxx(op)} {op.name}Execute(const {self.q(op.request)}& r) = 0;")
        lines += ["};", ""]
        lines.append("// The contract over a client's configuration; made by NewAPIClient.")
        lines.append(f"class DefaultAPIService final : public {self.q('DefaultAPI')} {{")
        lines.append(" public:")
        lines.append(f"  explicit DefaultAPIService(std::shared_ptr<const {CFG}::Configuration> cfg);")
        lines.append("")
        for op in d.operations:
            lines.append(f"  {self.q(op.request)} {op.name}({self.builder_params(op)}) override;")
            lines.append(f"  {self.reply_cxx(op)} {op.name}Execute(const {self.q(op.request)}& r) override;")
        lines += ["", " private:", f"  std::shared_ptr<const {CFG}::Configuration> cfg_;", "};"]
        lines += self.close_namespace()
        return "\n".join(lines)

    def request_class(self, op):
        c = op.request
        me = self.q(c)
        lines = [f"// {op.name}: {op.method} {self.prefix}{op.path}"]
        lines.append(f"class {c} {{")
        lines.append(" public:")
        ctor = ["::base::Context ctx", f"std::shared_ptr<{self.q('DefaultAPI')}> service"]
        ctor += [f"{self.param_cxx(t, True)} {p}" for p, t in op.params]
        lines.append(f"  {c}({', '.join(ctor)});")
        lines.append("")
        if op.body:
            lines.append(f"  {me} {op.body}({self.q(op.body)} {op.body_member}) const;")
        if op.paged:
            it = f"{JR}::Exact<std::{op.paged[0]}_t>"
            lines.append(f"  {me} Page({it} page) const;")
            lines.append(f"  {me} Size({it} size) const;")
            lines.append(f"  {me} Sort({self.q(op.paged[1])} sort) const;")
        lines.append(f"  {self.reply_cxx(op)} Execute() const;")
        lines += ["", " private:", f"  friend class {self.q('DefaultAPIService')};", ""]
        lines.append("  ::base::Context ctx;")
        lines.append(f"  std::shared_ptr<{self.q('DefaultAPI')}> ApiService;")
        for p, t in op.params:
            lines.append(f"  {self.param_cxx(t, False)} {p};")
        if op.body:
            lines.append(f"  std::shared_ptr<const {self.q(op.body)}> {op.body_member};")
        if op.paged:
            lines.append(f"  std::optional<std::{op.paged[0]}_t> page;")
            lines.append(f"  std::optional<std::{op.paged[0]}_t> size;")
            lines.append(f"  std::optional<{self.q(op.paged[1])}> sort;")
        lines += ["};", ""]
        return lines

    def api_source(self):
        d = self.d
        lines = [f"// {self.banner}", f'#include "{self.directory}/api_default.h"', ""]
        lines += ["#include <string_view>", "#include <utility>", "", '#include "sdk/core/operation/operation.h"',
                  '#include "sdk/core/runtime/client.h"', ""]
        lines += self.open_namespace()
        lines += ["namespace {", "", f"namespace op = {OP};", ""]
        secrets = sorted({n for r in d.records.values() for f in r.fields if f.secret for n in (f.key, f.name)} |
                         sensitive_attributes())
        if secrets:
            lines.append("// The keys and member names of the secret members, and the attributes that the")
            lines.append("// resource schemas keep sensitive: no error text shows them.")
            lines.append(f"constexpr std::string_view kSecrets[] = {{{', '.join(map(cxx_string, secrets))}}};")
            lines.append("")
        for op in d.operations:
            lines += self.operation_table(op, bool(secrets))
        lines += ["}  // namespace", ""]
        for op in d.operations:
            lines += self.request_methods(op)
        lines.append(f"DefaultAPIService::DefaultAPIService(std::shared_ptr<const {CFG}::Configuration> cfg)")
        lines.append("    : cfg_(std::move(cfg)) {}")
        lines.append("")
        for op in d.operations:
            lines += self.service_methods(op)
        lines += self.close_namespace()
        return "\n".join(lines)

    def operation_table(self, op, secrets):
        k = f"k{op.name}"
        lines = []
        if op.errors:
            lines.append(f"constexpr int {k}Errors[] = {{{', '.join(map(str, op.errors))}}};")
        if op.validation:
            lines.append(f"constexpr int {k}Validation[] = {{{', '.join(map(str, op.validation))}}};")
        lines.append(f"constexpr op::Operation {k}{{")
        lines.append(f"    .key = {cxx_string('DefaultAPIService.' + op.name)},")
        lines.append(f"    .method = {cxx_string(op.method)},")
        lines.append(f"    .path = {cxx_string(self.prefix + op.path)},")
        rule = ("kRequired" if op.body_required else "kOptional") if op.body else "kNone"
        lines.append(f"    .body = op::BodyRule::{rule},")
        lines.append(f"    .body_name = {cxx_string(op.body_member if op.body else '')},")
        lines.append(f"    .error_statuses = {k + 'Errors' if op.errors else '{}'},")
        lines.append(f"    .validation_statuses = {k + 'Validation' if op.validation else '{}'},")
        lines.append(f"    .secrets = {'kSecrets' if secrets else '{}'},")
        lines += ["};", ""]
        return lines

    def request_methods(self, op):
        c = op.request
        me = self.q(c)
        lines = []
        ctor = ["::base::Context ctx", f"std::shared_ptr<{self.q('DefaultAPI')}> service"]
        ctor += [f"{self.param_cxx(t, True)} {p}" for p, t in op.params]
        inits = ["ctx(std::move(ctx))", "ApiService(std::move(service))"]
        inits += [f"{p}(std::move({p}))" if t == "string" else f"{p}({p})" for p, t in op.params]
        lines.append(f"{c}::{c}({', '.join(ctor)})")
        lines.append(f"    : {', '.join(inits)} {{}}")
        lines.append("")
        if op.body:
            lines.append(f"auto {c}::{op.body}({self.q(op.body)} {op.body_member}) const -> {me} {{")
            lines.append(f"  {me} r = *this;")
            lines.append(f"  r.{op.body_member} = std::make_shared<const {self.q(op.body)}>(std::move({op.body_member}));")
            lines += ["  return r;", "}", ""]
        if op.paged:
            it = f"{JR}::Exact<std::{op.paged[0]}_t>"
            for setter, var, t in (("Page", "page", it), ("Size", "size", it), ("Sort", "sort", self.q(op.paged[1]))):
                lines.append(f"auto {c}::{setter}({t} {var}) const -> {me} {{")
                lines.append(f"  {me} r = *this;")
                value = f"{var}.value()" if setter != "Sort" else f"std::move({var})"
                lines.append(f"  r.{var} = {value};")
                lines += ["  return r;", "}", ""]
        lines.append(f"auto {c}::Execute() const -> {self.reply_cxx(op)} {{ return ApiService->{op.name}Execute(*this); }}")
        lines.append("")
        return lines

    def service_methods(self, op):
        me = self.q(op.request)
        lines = []
        args = ["ctx", "shared_from_this()"] + [p for p, _ in op.params]
        lines.append(f"auto DefaultAPIService::{op.name}({self.builder_params(op)}) -> {me} {{")
        lines.append(f"  return {me}({', '.join(args)});")
        lines += ["}", ""]
        path = []
        for p, t in op.params:
            value = f"r.{p}" if t == "string" else f'{RT}::parameterValueToString(r.{p}, "{p}")'
            path.append(f'{{"{p}", {value}}}')
        paging = "{}"
        if op.paged:
            paging = ("op::Paging{r.page, r.size, r.sort ? std::optional<std::string>(r.sort->String()) : std::nullopt}")
        types = [self.q(d) for d in (self.d.error_record, self.d.validation_record)]
        if op.reply:
            func = f"op::Execute<{self.q(op.reply)}, {types[0]}, {types[1]}>"
        else:
            func = f"op::ExecuteNoReply<{types[0]}, {types[1]}>"
        call = f"op::Call{{r.ctx, {{{', '.join(path)}}}, {paging}}}"
        body = f", r.{op.body_member}.get()" if op.body else ""
        lines.append(f"auto DefaultAPIService::{op.name}Execute(const {me}& r) -> {self.reply_cxx(op)} {{")
        lines.append(f"  return {func}(*cfg_, k{op.name}, {call}{body});")
        lines += ["}", ""]
        return lines

    # Client.
    def client_header(self):
        me = self.q("APIClient")
        opts = f"std::vector<{CFG}::ConfigurationOption>"
        lines = [f"// {self.banner}", "#pragma once", ""]
        lines += ["#include <memory>", "#include <vector>", "", '#include "base/result.h"',
                  '#include "sdk/core/config/configuration.h"', f'#include "{self.directory}/api_default.h"', ""]
        lines += self.open_namespace()
        lines += ["class APIClient;", "",
                  "// The client: the package's default configuration, the options in order,",
                  "// the region check and the authenticating transport of SetupAuth.",
                  f"::base::Result<std::shared_ptr<{me}>> NewAPIClient({opts} options = {{}});", ""]
        lines.append("class APIClient {")
        lines.append(" public:")
        lines.append("  // The operations contract, bound to this client's configuration.")
        lines.append(f"  std::shared_ptr<{self.q('DefaultAPI')}> DefaultAPI() const {{ return defaultAPI_; }}")
        lines.append(f"  const {CFG}::Configuration& GetConfig() const {{ return *cfg_; }}")
        lines += ["", " private:"]
        lines.append(f"  friend ::base::Result<std::shared_ptr<{me}>> NewAPIClient({opts} options);")
        lines.append(f"  explicit APIClient(std::shared_ptr<const {CFG}::Configuration> cfg);")
        lines.append("")
        lines.append(f"  std::shared_ptr<const {CFG}::Configuration> cfg_;")
        lines.append(f"  std::shared_ptr<{self.q('DefaultAPIService')}> defaultAPI_;")
        lines.append("};")
        lines += self.close_namespace()
        return "\n".join(lines)

    def client_source(self):
        me = self.q("APIClient")
        opts = f"std::vector<{CFG}::ConfigurationOption>"
        lines = [f"// {self.banner}", f'#include "{self.directory}/client.h"', ""]
        lines += ["#include <utility>", "", '#include "sdk/core/auth/auth.h"', '#include "sdk/core/runtime/client.h"', ""]
        lines += self.open_namespace()
        lines.append(f"APIClient::APIClient(std::shared_ptr<const {CFG}::Configuration> cfg)")
        lines.append(f"    : cfg_(std::move(cfg)), defaultAPI_(std::make_shared<{self.q('DefaultAPIService')}>(cfg_)) {{}}")
        lines.append("")
        lines.append(f"auto NewAPIClient({opts} options) -> ::base::Result<std::shared_ptr<{me}>> {{")
        lines.append(f"  static const {RT}::PackageSettings settings{{{cxx_string(self.d.user_agent)}, {cxx_string(self.d.server_url)}}};")
        lines.append(f"  auto cfg = {RT}::NewClientConfiguration(settings, options, &::sdk::core::auth::SetupAuth);")
        lines.append("  if (!cfg.ok()) {")
        lines.append("    return cfg.error();")
        lines.append("  }")
        lines.append(f"  return std::shared_ptr<{me}>(")
        lines.append(f"      new {me}(std::make_shared<const {CFG}::Configuration>(std::move(cfg).value())));")
        lines.append("}")
        lines += self.close_namespace()
        return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=ROOT)
    parser.add_argument("descriptions", nargs="*")
    args = parser.parse_args()
    paths = args.descriptions or sorted(
        os.path.join(HERE, n) for n in os.listdir(HERE) if n.endswith(".yaml"))
    try:
        descriptions = [Description(p) for p in paths]
    except DescriptionError as e:
        print(f"generate.py: {e}", file=sys.stderr)
        return 1
    for desc in descriptions:
        for settings in desc.packages:
            pkg = Package(desc, settings)
            target = os.path.join(args.out, pkg.directory)
            if os.path.isdir(target):
                shutil.rmtree(target)
            os.makedirs(target)
            for name, text in sorted(pkg.files().items()):
                with open(os.path.join(target, name), "w", encoding="utf-8") as f:
                    f.write(text)
            print(pkg.directory)
    return 0


if __name__ == "__main__":
    sys.exit(main())
