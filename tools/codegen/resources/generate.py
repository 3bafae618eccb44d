#!/usr/bin/python3
"""Generates resource and data source schemas, models and nested object pairs.

    generate.py [--out ROOT] [DESCRIPTION.yaml ...]

Each description (default: every file in descriptions/) holds one attribute
tree, the schemas served from it and the packages that serve them (one per
API generation that offers the same attributes); each schema of each package
becomes one directory of generated C++ (header, source, CMakeLists.txt) under
ROOT (default: the repository), in the namespace that mirrors its path. The pairs' behaviour lives in framework/types/custom_object.h;
what is generated here is tables.
"""

import argparse
import os
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
GENERATOR = "tools/codegen/resources/generate.py"

KINDS = ("string", "int64", "bool", "list_string", "object", "list_nested")
NESTED = ("object", "list_nested")
FLAGS = {"R": "required", "O": "optional", "C": "computed", "OC": "optional+computed"}
SCHEMA_KINDS = ("resource", "datasource")

# C++ spelling of each member kind: the typed value, the plain type, the schema attribute.
VALUE = {"string": "types::String", "int64": "types::Int64", "bool": "types::Bool",
         "list_string": "types::List", "object": "types::Object", "list_nested": "types::List"}
PLAIN = {"string": "value::Type::String()", "int64": "value::Type::Number()",
         "bool": "value::Type::Bool()", "list_string": "value::Type::List(value::Type::String())"}
ATTRIBUTE = {"string": "StringAttribute", "int64": "Int64Attribute", "bool": "BoolAttribute",
             "list_string": "ListAttribute", "object": "SingleNestedAttribute",
             "list_nested": "ListNestedAttribute"}


class DescriptionError(Exception):
    pass


def camel(name):
    return "".join(part[:1].upper() + part[1:] for part in name.split("_"))


def cpp_string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif code < 0x20:
            out.append("\\x%02x" % code)
        elif code < 0x7F:
            out.append(ch)
        else:
            # Universal character names keep the sources ASCII.
            out.append("\\u%04X" % code if code <= 0xFFFF else "\\U%08X" % code)
    out.append('"')
    return "".join(out)


class Attribute:
    """One node of the attribute tree, with the settings of one schema."""

    def __init__(self, name, entry, where):
        if not isinstance(entry, dict) or entry.get("kind") not in KINDS:
            raise DescriptionError(f"{where}: kind must be one of {', '.join(KINDS)}")
        unknown = set(entry) - {"kind", "description", "attributes", "range"}
        if unknown:
            raise DescriptionError(f"{where}: unknown keys {sorted(unknown)}")
        # `range: int32`: a number the service holds in 32 bits.
        if entry.get("range", "int32") != "int32" or ("range" in entry and entry["kind"] != "int64"):
            raise DescriptionError(f"{where}: range int32 is the one range, of int64 attributes")
        self.int32_range = "range" in entry
        self.name = name  # the name in the schema served
        self.field = camel(name)  # the model's field keeps the tree's name
        self.kind = entry["kind"]
        self.description = entry.get("description", "")
        self.flags = None
        self.one_of = None
        self.path_segment = False
        self.needed = False
        self.default = None
        self.sensitive = False
        children = entry.get("attributes") or {}
        if (self.kind in NESTED) != bool(children):
            raise DescriptionError(f"{where}: only objects have members, and every object has some")
        self.children = [Attribute(n, s, f"{where}.{n}") for n, s in sorted(children.items())]

    @property
    def pair(self):
        return camel(self.name)


def build_schema(description, schema, where):
    tree = [Attribute(n, s, f"{where}.attributes.{n}")
            for n, s in sorted((description.get("attributes") or {}).items())]
    if schema.get("kind") not in SCHEMA_KINDS:
        raise DescriptionError(f"{where}: kind must be one of {', '.join(SCHEMA_KINDS)}")
    by_path = {}

    def index(nodes, prefix):
        for node in nodes:
            path = prefix + node.name
            by_path[path] = node
            index(node.children, path + ".")
    index(tree, "")

    for path in schema.get("omit") or []:
        if path not in by_path:
            raise DescriptionError(f"{where}: omit of unknown attribute {path}")
        parent = by_path[path.rpartition(".")[0]].children if "." in path else tree
        parent.remove(by_path[path])
        for other in [p for p in by_path if p == path or p.startswith(path + ".")]:
            del by_path[other]

    # A renamed attribute keeps its model field; the schema shows the new name.
    for old, new in (schema.get("rename") or {}).items():
        if old not in by_path:
            raise DescriptionError(f"{where}: rename of unknown attribute {old}")
        by_path[old].name = new

    default = schema.get("default", "C")
    settings = schema.get("flags") or {}
    for path in settings:
        if path not in by_path:
            raise DescriptionError(f"{where}: flags for unknown attribute {path}")
    for path, node in by_path.items():
        setting = settings.get(path, default)
        if not isinstance(setting, dict):
            setting = {"flags": setting}
        unknown = set(setting) - {"flags", "one_of", "path_segment", "needed", "default", "sensitive", "description",
                                  "kind"}
        if unknown:
            raise DescriptionError(f"{where}: {path}: unknown keys {sorted(unknown)}")
        node.flags = setting.get("flags", default)
        if node.flags not in FLAGS:
            raise DescriptionError(f"{where}: {path}: flags must be one of {', '.join(FLAGS)}")
        node.one_of = setting.get("one_of")
        # `path_segment: true`: the configured text becomes a segment of a request's path.
        node.path_segment = setting.get("path_segment", False)
        # `needed: true`: a path segment that only the configuration can give
        # (optional, so not required by the schema, yet nothing fills it in).
        node.needed = setting.get("needed", False)
        node.default = setting.get("default")
        node.sensitive = bool(setting.get("sensitive", False))
        if "description" in setting:
            node.description = setting["description"]
        # A schema may serve a leaf of another kind under the same name (a
        # data source's text "id" where the resource has a number).
        if "kind" in setting:
            if node.kind in NESTED or setting["kind"] in NESTED or setting["kind"] not in KINDS:
                raise DescriptionError(f"{where}: {path}: only leaves change kind, to another leaf kind")
            node.kind = setting["kind"]
        if node.one_of is not None and node.kind not in ("string", "int64"):
            raise DescriptionError(f"{where}: {path}: one_of needs a string or int64 attribute")
        if node.path_segment not in (False, True):
            raise DescriptionError(f"{where}: {path}: path_segment is true or false")
        if node.path_segment and (node.kind != "string" or node.flags == "C"):
            raise DescriptionError(f"{where}: {path}: path_segment needs a configurable string attribute")
        if node.needed not in (False, True) or (node.needed and (not node.path_segment or node.flags not in ("O", "OC"))):
            raise DescriptionError(f"{where}: {path}: needed is true or false, and only for an optional path_segment")
        if node.default is not None and (node.kind != "string" or schema["kind"] != "resource"):
            raise DescriptionError(f"{where}: {path}: only resource string attributes take a default")
        if schema["kind"] == "datasource" and node.flags in ("O", "OC") and node.default is not None:
            raise DescriptionError(f"{where}: {path}: data sources have no defaults")
    return tree


def pairs_of(tree):
    """Every object node, inner before outer, each name once."""
    out, seen = [], {}

    def walk(nodes):
        for node in nodes:
            if node.kind not in NESTED:
                continue
            walk(node.children)
            members = [(c.name, c.kind) for c in node.children]
            if node.pair in seen:
                if seen[node.pair] != members:
                    raise DescriptionError(f"two different objects would both be called {node.pair}Value")
                continue
            seen[node.pair] = members
            out.append(node)
    walk(tree)
    return out


def member_type(node):
    if node.kind == "object":
        return f"{node.pair}Value::ObjectType()"
    if node.kind == "list_nested":
        return f"value::Type::List({node.pair}Value::ObjectType())"
    return PLAIN[node.kind]


def emit_pair_declaration(node):
    lines = [f"struct {node.pair}Value : types::CustomObject<{node.pair}Value> {{",
             f'  static constexpr std::string_view kValueName = "{node.pair}Value";',
             f'  static constexpr std::string_view kTypeName = "{node.pair}Type";']
    for child in node.children:
        lines.append(f"  {VALUE[child.kind]} {child.field};")
    lines += [f"  static const types::FieldTable<{node.pair}Value>& Fields();", "};",
              f"using {node.pair}Type = types::CustomObjectType<{node.pair}Value>;",
              f"std::pair<{node.pair}Value, diag::Diagnostics> New{node.pair}Value(const types::AttrTypes& attribute_types,",
              f"    const types::AttrValues& attributes);",
              f"{node.pair}Value New{node.pair}ValueMust(const types::AttrTypes& attribute_types, const types::AttrValues& attributes);",
              f"{node.pair}Value New{node.pair}ValueUnknown();", ""]
    return lines


def emit_pair_definition(node):
    v = f"{node.pair}Value"
    lines = [f"const types::FieldTable<{v}>& {v}::Fields() {{",
             f"  static const types::FieldTable<{v}> table{{"]
    for child in node.children:
        if child.kind in ("list_string", "object", "list_nested"):
            lines.append(f'      {{"{child.name}", &{v}::{child.field}, {member_type(child)}}},')
        else:
            lines.append(f'      {{"{child.name}", &{v}::{child.field}}},')
    lines += ["  };", "  return table;", "}", "",
              f"std::pair<{v}, diag::Diagnostics> New{v}(const types::AttrTypes& attribute_types,",
              f"    const types::AttrValues& attributes) {{",
              f"  return {v}::New(attribute_types, attributes);", "}", "",
              f"{v} New{v}Must(const types::AttrTypes& attribute_types, const types::AttrValues& attributes) {{",
              f"  return {v}::Must(attribute_types, attributes);", "}", "",
              f"{v} New{v}Unknown() {{ return {v}::Unknown(); }}", ""]
    return lines


def model_field_type(node):
    return f"{node.pair}Value" if node.kind == "object" else VALUE[node.kind]


def emit_model_declaration(model, tree):
    lines = [f"struct {model} {{"]
    for node in tree:
        lines.append(f"  {model_field_type(node)} {node.field};")
    lines += [f"  static const types::FieldTable<{model}>& Fields();", "};", ""]
    return lines


def emit_model_definition(model, tree):
    lines = [f"const types::FieldTable<{model}>& {model}::Fields() {{",
             f"  static const types::FieldTable<{model}> table{{"]
    for node in tree:
        if node.kind in ("list_string", "list_nested"):
            lines.append(f'      {{"{node.name}", &{model}::{node.field}, {member_type(node)}}},')
        else:
            lines.append(f'      {{"{node.name}", &{model}::{node.field}}},')
    lines += ["  };", "  return table;", "}", ""]
    return lines


def emit_attribute(node, indent):
    pad = " " * indent
    lines = [f"{pad}{{{cpp_string(node.name)}, schema::{ATTRIBUTE[node.kind]}{{"]
    inner = pad + "    "
    if node.kind == "object":
        lines.append(f"{inner}.Attributes = {{")
        for child in node.children:
            lines += emit_attribute(child, indent + 8)
        lines.append(f"{inner}}},")
    if node.kind == "list_nested":
        lines.append(f"{inner}.NestedObject = {{.Attributes = {{")
        for child in node.children:
            lines += emit_attribute(child, indent + 8)
        lines.append(f"{inner}}}}},")
    if node.kind == "list_string":
        lines.append(f"{inner}.ElementType = value::Type::String(),")
    for flag in FLAGS[node.flags].split("+"):
        lines.append(f"{inner}.{flag.capitalize()} = true,")
    if node.sensitive:
        lines.append(f"{inner}.Sensitive = true,")
    if node.description:
        lines.append(f"{inner}.Description = {cpp_string(node.description)},")
        lines.append(f"{inner}.MarkdownDescription = {cpp_string(node.description)},")
    checks = []
    if node.one_of is not None:
        if node.kind == "string":
            values = ", ".join(cpp_string(str(v)) for v in node.one_of)
            checks.append(f"validators::StringOneOf({{{values}}})")
        else:
            values = ", ".join(str(int(v)) for v in node.one_of)
            checks.append(f"validators::Int64OneOf({{{values}}})")
    if node.path_segment:
        checks.append("validators::StringPathSegment()")
    if node.needed:
        checks.append("validators::StringNeededInPath()")
    if checks:
        lines.append(f"{inner}.Validators = {{{', '.join(checks)}}},")
    if node.default is not None:
        lines.append(f"{inner}.Default = defaults::StaticString({cpp_string(node.default)}),")
    if node.int32_range and node.kind == "int64":
        lines.append(f"{inner}.Int32Range = true,")
    lines.append(f"{pad}}}}},")
    return lines


def emit_schema_function(function, tree):
    lines = [f"schema::Schema {function}(const base::Context& ctx) {{",
             "  return schema::Schema{",
             "      .Attributes = {"]
    for node in tree:
        lines += emit_attribute(node, 10)
    lines += ["      },", "  };", "}", ""]
    return lines


def snake(name):
    return "".join("_" + c.lower() if c.isupper() else c for c in name).lstrip("_")


# Headers and targets of what attribute settings use, by what the tree needs.
BEHAVIOURS = [
    (lambda n: n.one_of is not None or n.path_segment, "framework/validators/validators.h", "framework_validators",
     "namespace validators = framework::validators;"),
    (lambda n: n.default is not None, "framework/defaults/defaults.h", "framework_defaults",
     "namespace defaults = framework::defaults;"),
]


def render(description, package, source, schema, where):
    tree = build_schema(description, schema, where)
    directory = os.path.join(package, schema["directory"])
    namespace = directory.replace("/", "::")
    function, model = schema["function"], schema["model"]
    stem = snake(function[:-len("Schema")] if function.endswith("Schema") else function) + "_gen"
    banner = [f"// Generated by {GENERATOR}; do not edit; source: {source}", ""]
    pairs = pairs_of(tree)
    used = [b for b in BEHAVIOURS if any_node(tree, b[0])]

    header = banner + ["#pragma once", "", "#include <string_view>", "#include <utility>", "",
                       '#include "base/context.h"', '#include "framework/diag/diag.h"',
                       '#include "framework/schema/schema.h"', '#include "framework/types/types.h"',
                       '#include "framework/value/value.h"', "",
                       f"namespace {namespace} {{", "",
                       "namespace diag = framework::diag;",
                       "namespace schema = framework::schema;",
                       "namespace types = framework::types;",
                       "namespace value = framework::value;", ""]
    for node in pairs:
        header += emit_pair_declaration(node)
    header += emit_model_declaration(model, tree)
    header += [f"schema::Schema {function}(const base::Context& ctx);", "",
               f"}}  // namespace {namespace}", ""]

    body = banner + [f'#include "{directory}/{stem}.h"', ""]
    if used:
        body += [f'#include "{b[1]}"' for b in used] + [""]
    body += [f"namespace {namespace} {{", ""]
    if used:
        body += [b[3] for b in used] + [""]
    for node in pairs:
        body += emit_pair_definition(node)
    body += emit_model_definition(model, tree)
    body += emit_schema_function(function, tree)
    body += [f"}}  // namespace {namespace}", ""]

    target = directory.replace("/", "_")
    deps = ["base", "framework_diag", "framework_schema", "framework_types"] + [b[2] for b in used]
    cmake = [f"# Generated by {GENERATOR}; do not edit; source: {source}",
             f"qv_library({target} SOURCES {stem}.cpp DEPS {' '.join(deps)})", ""]
    return {os.path.join(directory, f"{stem}.h"): "\n".join(header),
            os.path.join(directory, f"{stem}.cpp"): "\n".join(body),
            os.path.join(directory, "CMakeLists.txt"): "\n".join(cmake)}


def any_node(tree, predicate):
    return any(predicate(n) or any_node(n.children, predicate) for n in tree)


def generate(paths):
    files = {}
    for path in paths:
        source = os.path.relpath(os.path.abspath(path), REPO)
        with open(path, encoding="utf-8") as f:
            description = yaml.safe_load(f)
        for key in ("packages", "attributes", "schemas"):
            if key not in description:
                raise DescriptionError(f"{source}: missing {key}")
        packages = description["packages"]
        if not isinstance(packages, list) or not packages or not all(isinstance(p, str) for p in packages):
            raise DescriptionError(f"{source}: packages must be a list of directories")
        for i, schema in enumerate(description["schemas"]):
            for key in ("directory", "kind", "function", "model"):
                if key not in schema:
                    raise DescriptionError(f"{source}: schemas[{i}]: missing {key}")
            for package in packages:
                files.update(render(description, package, source, schema, f"{source}: schemas[{i}]"))
    return files


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=REPO, help="root directory of the output (default: the repository)")
    parser.add_argument("descriptions", nargs="*")
    args = parser.parse_args(argv)
    paths = args.descriptions or sorted(
        os.path.join(HERE, "descriptions", name) for name in os.listdir(os.path.join(HERE, "descriptions"))
        if name.endswith(".yaml"))
    try:
        files = generate(paths)
    except DescriptionError as err:
        print(f"generate.py: {err}", file=sys.stderr)
        return 1
    for relative, text in sorted(files.items()):
        target = os.path.join(args.out, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
