"""End to end: names as they become segments of a request's path, through the real terraform against
the stand-in (scaled-clock build).

- A SQL Server database whose name holds commas and quotes is imported by the identifier that the
  data source prints, in both generations, and then plans no change and is destroyed.
- A configured ".", ".." or "" where a text becomes a path segment is refused at plan time on its
  attribute, before anything is sent, the provider's regions included; a value known only at apply is
  refused before its create.
"""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Standin, TerraformError, TerraformWorkspace, flat, hcl_string, provider_block  # noqa: E402
from harness import requires_provider  # noqa: E402
from database_support import PROJECT, REGION  # noqa: E402
from sqlserver_database_user_test import ALPHA, BETA  # noqa: E402

NAME = 'sales,"2026",q1'
REFUSAL = ('Value must not be empty, blank, "." or "..", got: {value}. The value becomes a segment of the '
           'request\'s path, where an empty or blank segment, "." and ".." name no object.')


class Expression(str):
    """An HCL expression, written as it stands."""


def block(address, attributes):
    """The HCL of the resource or data source ("data.<type>.<label>") at ADDRESS; texts are quoted."""
    *mode, type_name, label = address.split(".")
    def written(value):
        if isinstance(value, Expression):
            return value
        return hcl_string(value) if isinstance(value, str) else json.dumps(value)
    lines = "".join(f"  {name} = {written(value)}\n" for name, value in attributes.items())
    return f'\n{"data" if mode else "resource"} "{type_name}" "{label}" {{\n{lines}}}\n'


def database(generation, instance, name, label="db"):
    return block(f"{generation.type_name('database')}.{label}",
                 {"project_id": PROJECT, "instance_id": instance, "name": name, "owner": "app"})


@requires_provider(scaled=True)
class ImportByThePrintedIdentifierTest(unittest.TestCase):
    def test_a_name_with_commas_and_quotes(self):
        for generation in (ALPHA, BETA):
            with self.subTest(generation.VERSION), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                instance = generation.make_instance(api)
                made = api.call("POST", generation.path(f"/instances/{instance}/databases"),
                                {"name": NAME, "owner": "app"})
                self.assertEqual(made.status, 201, made)
                lookup = f"data.{generation.type_name('database')}.db"
                source = provider_block(api) + block(lookup, {
                    "project_id": PROJECT, "region": REGION, "instance_id": instance, "database_name": NAME})
                source += f'output "id" {{ value = {lookup}.id }}\n'
                tf.write(source)
                tf.apply()
                printed = tf.show_json()["values"]["outputs"]["id"]["value"]
                self.assertEqual(printed, f'{PROJECT},{REGION},{instance},sales,"2026",q1')

                address = f"{generation.type_name('database')}.db"
                tf.write(source + database(generation, instance, NAME))
                tf.import_(address, printed)
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
                tf.destroy()
                self.assertEqual(generation.objects(api)["databases"], [])
                [deleted] = api.requests("DELETE")
                self.assertEqual(deleted["path"], generation.path(f"/instances/{instance}/databases/{NAME}"))


def refusals(instance):
    """(address, attribute, configured value, the other attributes) of texts that become path segments."""
    rows = [(f"{generation.type_name('database')}.{label}", "name", value,
             {"project_id": PROJECT, "instance_id": instance, "owner": "app"})
            for generation in (ALPHA, BETA) for label, value in (("dot", "."), ("dots", ".."), ("empty", ""))]
    return rows + [
        ("quorvexprivatepreview_postgrestarnalpha_user.u", "instance_id", "..",
         {"project_id": PROJECT, "name": "alice", "roles": ["login"]}),
        (f"{BETA.type_name('user')}.u", "project_id", "",
         {"instance_id": instance, "username": "app", "roles": ["login"]}),
        # Only blanks name no project either: the service made one named so.
        ("quorvexprivatepreview_postgrestarnalpha_user.blank", "project_id", " ",
         {"instance_id": instance, "name": "bob", "roles": ["login"]}),
        (f"{ALPHA.type_name('database')}.blank", "name", " \t",
         {"project_id": PROJECT, "instance_id": instance, "owner": "app"}),
        (f"{ALPHA.type_name('database')}.named", "database_name", ".",
         {"project_id": PROJECT, "instance_id": instance, "name": "orders", "owner": "app"}),
        (f"data.{BETA.type_name('database')}.d", "database_name", "..",
         {"project_id": PROJECT, "region": REGION, "instance_id": instance}),
        ("data.quorvexprivatepreview_postgrestarnalpha_instance.i", "project_id", ".",
         {"region": REGION, "instance_id": instance}),
        ("data.quorvexprivatepreview_postgrestarnalpha_flavor.f", "region", "..",
         {"project_id": PROJECT, "cpu": 2, "ram": 4, "node_type": "Single", "storage_class": "premium-perf2"}),
    ]


def diagnostics(stderr):
    """Terraform's error blocks, each on one line."""
    return [flat(text.replace("│", " ")) for text in stderr.split("Error: ")[1:]]


@requires_provider(scaled=True)
class PathSegmentTest(unittest.TestCase):
    def test_refused_at_plan_on_the_attribute_with_nothing_sent(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = "6f1e2d3c-4b5a-4968-8776-5f4e3d2c1b0a"
            rows = refusals(instance)
            tf.write(provider_block(api) + "".join(block(address, dict(others, **{attribute: value}))
                                                   for address, attribute, value, others in rows))
            result = tf.run(["plan"])
            self.assertNotEqual(result.returncode, 0, result.stdout)
            blocks = diagnostics(result.stderr)
            self.assertEqual(len(blocks), len(rows), result.stderr)
            for address, attribute, value, _ in rows:
                with self.subTest(address):
                    line = re.compile(rf"\d+: {attribute} = {re.escape(hcl_string(value))}")
                    [found] = [b for b in blocks if f"with {address}," in b]
                    self.assertTrue(found.startswith("Invalid Attribute Value "), found)
                    self.assertRegex(found, line)
                    self.assertIn(REFUSAL.format(value=hcl_string(value)), found)
            self.assertEqual(api.requests(), [])

    def test_the_providers_regions_are_refused_at_plan_with_nothing_sent(self):
        # Either stands in for the region of every object that names none.
        for attribute in ("default_region", "region"):
            with self.subTest(attribute), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                tf.write(provider_block(api, extra=f'  {attribute} = ".."\n') + block(
                    "quorvexprivatepreview_postgrestarnalpha_database.db",
                    {"project_id": PROJECT, "instance_id": "6f1e2d3c-4b5a-4968-8776-5f4e3d2c1b0a", "name": "orders"}))
                result = tf.run(["plan"])
                self.assertNotEqual(result.returncode, 0, result.stdout)
                [found] = diagnostics(result.stderr)
                self.assertTrue(found.startswith("Invalid Attribute Value "), found)
                self.assertIn(f'in provider "quorvexprivatepreview": ', found)
                self.assertRegex(found, rf'\d+: {attribute} = "\.\."')
                self.assertIn(REFUSAL.format(value='".."'), found)
                self.assertEqual(api.requests(), [])

    def test_a_value_known_only_at_apply_is_refused_before_its_create(self):
        for generation in (ALPHA, BETA):
            with self.subTest(generation.VERSION), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                instance = generation.make_instance(api)
                tf.write(provider_block(api) + database(generation, instance, Expression("terraform_data.n.output")) +
                         block("terraform_data.n", {"input": ".."}))
                self.assertEqual(tf.plan(), 2, tf.last_plan.stdout)
                since = len(api.requests())
                with self.assertRaises(TerraformError) as failure:
                    tf.apply()
                [found] = diagnostics(failure.exception.result.stderr)
                self.assertIn(f"with {generation.type_name('database')}.db,", found)
                self.assertIn(REFUSAL.format(value='".."'), found)
                self.assertEqual(api.requests()[since:], [])
                self.assertEqual(generation.objects(api)["databases"], [])


if __name__ == "__main__":
    unittest.main()
