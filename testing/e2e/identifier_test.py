"""End to end: an identifier the service assigns never names an object the resource does not manage.

Through the real terraform against the stand-in (scaled-clock build):
- an instance_id edited to name another instance (PostgreSQL instance, SQL Server instance of both
  generations): the plan and the destroy are refused while the edit stays, nothing is sent to the
  other instance, and once the edit is reverted the destroy removes the managed instance only;
- a configured instance_id, database_id or user_id on a plan that creates the object (a new resource,
  -replace, a tainted object) is refused at plan time, before anything is written or deleted, while
  the flows that keep the object (the own id configured, ignore_changes, a moved block, import, an
  import block with generated configuration) plan cleanly;
- the SQL Server database's database_name, which follows name, likewise.
"""

import json
import os
import re
import sys
import unittest
from dataclasses import dataclass
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Standin, TerraformError, TerraformWorkspace, api_path, flat, provider_block,  # noqa: E402
                     requires_provider)
from database_support import PROJECT as CHILD_PROJECT, make_instance, state_instance  # noqa: E402
from sqlserver_database_user_test import ALPHA, BETA  # noqa: E402
from standin_client import sqlserver_path  # noqa: E402

PROJECT = "5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b24"
ACL = ["192.0.2.0/24"]


def settings(top, storage):
    """The attributes beside project, name and instance_id, in HCL."""
    def attributes(values, indent):
        return "".join(f"\n{indent}{k} = {json.dumps(v)}" for k, v in values.items())
    return (attributes(top, "  ") + "\n  storage = {" + attributes(storage, "    ") + "\n  }" +
            f"\n  network = {{\n    acl = {json.dumps(ACL)}\n  }}")


POSTGRES = {
    "type": "quorvexprivatepreview_postgrestarnalpha_instance",
    "instances": api_path(PROJECT, "eu01", "/instances"),
    "objects": lambda api: api.objects()["instances"],
    "settings": settings({"backup_schedule": "0 2 * * *", "flavor_id": "c2m4-single", "replicas": 1,
                          "retention_days": 32, "version": "16"},
                         {"performance_class": "premium-perf2", "size": 10}),
    "direct": {"backupSchedule": "0 2 * * *", "flavorId": "c2m4-single", "name": "theirs",
               "network": {"acl": ACL}, "replicas": 1, "retentionDays": 32,
               "storage": {"performanceClass": "premium-perf2", "size": 10}, "version": "16"},
}


def sqlserver(generation, version):
    return {
        "type": f"quorvexprivatepreview_sqlservertarn{generation}_instance",
        "instances": sqlserver_path(version, PROJECT, "eu01", "/instances"),
        "objects": lambda api: api.sqlserver_objects(version)["instances"],
        "settings": settings({"backup_schedule": "0 3 * * *", "flavor_id": "4.16-single", "retention_days": 32,
                              "version": "2022"},
                             {"class": "premium-perf12", "size": 50}),
        "direct": {"backupSchedule": "0 3 * * *", "flavorId": "4.16-single", "name": "theirs",
                   "network": {"accessScope": "PUBLIC", "acl": ACL}, "retentionDays": 32,
                   "storage": {"class": "premium-perf12", "size": 50}, "version": "2022"},
    }


KINDS = [("postgres", POSTGRES), ("sqlserver alpha", sqlserver("alpha", "v3alpha1")),
         ("sqlserver beta", sqlserver("beta", "v3beta1"))]


def config(api, kind, name, instance_id=None):
    """instance_id is an expression."""
    line = f"\n  instance_id     = {instance_id}" if instance_id else ""
    return provider_block(api) + f"""
resource "{kind['type']}" "db" {{
  project_id      = "{PROJECT}"{line}
  name            = "{name}"{kind['settings']}
}}
"""


@requires_provider(scaled=True)
class EditedInstanceIdTest(unittest.TestCase):
    def test_another_instance_is_never_addressed(self):
        for name, kind in KINDS:
            with self.subTest(name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                tf.write(config(api, kind, "ours"))
                tf.apply()
                [managed] = [i["id"] for i in kind["objects"](api)]
                reply = api.call("POST", kind["instances"], kind["direct"])
                self.assertEqual(reply.status, 202, reply)
                other = reply.body["id"]

                written = config(api, kind, "renamed", instance_id=f'"{other}"')
                # Unknown while planned: refused in the plan that Terraform makes again before applying.
                later = config(api, kind, "renamed", instance_id="terraform_data.other.output") + f"""
resource "terraform_data" "other" {{
  input = "{other}"
}}
"""
                refusal = (f'This resource manages the instance "{managed}", whose instance_id the service '
                           f'assigned. Revert the change to instance_id')
                for text, commands in ((written, (["plan"], ["destroy", "-auto-approve"])),
                                       (later, (["apply", "-auto-approve"],))):
                    tf.write(text)
                    for command in commands:
                        result = tf.run(command)
                        self.assertNotEqual(result.returncode, 0, result.stdout)
                        self.assertIn("Error: instance_id cannot change", result.stderr)
                        self.assertIn(refusal, flat(result.stderr))
                        self.assertIn(f'To manage the instance "{other}", import it', flat(result.stderr))
                self.assertEqual(api.requests(path=f"{kind['instances']}/{other}*"), [])
                self.assertEqual(api.requests("PUT"), [])

                tf.write(config(api, kind, "ours"))
                tf.destroy()
                [left] = kind["objects"](api)
                self.assertEqual((left["id"], left["record"]["name"]), (other, "theirs"))
                self.assertEqual(api.requests(path=f"{kind['instances']}/{other}*"), [])


@dataclass
class Assigned:
    """A resource kind whose `attribute` the service assigns."""
    name: str
    type: str
    attribute: str
    object: str  # as the refusal names it
    body: Callable  # (api, parent) -> the attributes beside the identifier, in HCL
    parent: Callable = lambda api: None  # (api) -> the instance made at the stand-in, for databases and users
    number: bool = False

    def block(self, api, parent, label="a", identifier=None, extra=""):
        line = f"\n  {self.attribute} = {identifier}" if identifier is not None else ""
        return f"""
resource "{self.type}" "{label}" {{{self.body(api, parent)}{line}
{extra}}}
"""


def instance_kind(name, kind):
    return Assigned(name, kind["type"], "instance_id", "instance",
                    lambda api, _: f'\n  project_id = "{PROJECT}"\n  name = "ours"{kind["settings"]}')


def child_kind(name, type, attribute, rest, parent):
    """A database or user inside an instance made at the stand-in."""
    return Assigned(name, type, attribute, attribute.removesuffix("_id"),
                    lambda api, instance: f'\n  project_id  = "{CHILD_PROJECT}"\n  instance_id = "{instance}"{rest}',
                    parent=parent, number=True)


def sqlserver_user(generation):
    return child_kind(f"SQL Server {generation.VERSION} user", generation.type_name("user"), "user_id",
                      '\n  username    = "app"\n  roles       = ["login"]', generation.make_instance)


ASSIGNED = [
    instance_kind("PostgreSQL instance", POSTGRES),
    instance_kind("SQL Server v3alpha1 instance", sqlserver("alpha", "v3alpha1")),
    instance_kind("SQL Server v3beta1 instance", sqlserver("beta", "v3beta1")),
    child_kind("PostgreSQL database", "quorvexprivatepreview_postgrestarnalpha_database", "database_id",
               '\n  name        = "orders"', make_instance),
    child_kind("PostgreSQL user", "quorvexprivatepreview_postgrestarnalpha_user", "user_id",
               '\n  name        = "alice"\n  roles       = ["login"]', make_instance),
    sqlserver_user(ALPHA),
    sqlserver_user(BETA),
]


def stored(api):
    """The stand-in's objects as the service keeps them, without its count of reads."""
    def strip(value):
        if isinstance(value, dict):
            return {k: strip(v) for k, v in value.items() if k != "gets"}
        if isinstance(value, list):
            return [strip(v) for v in value]
        return value
    return strip(api.objects())


def writes(api, since):
    return [(r["method"], r["path"]) for r in api.requests()[since:] if r["method"] != "GET"]


@requires_provider(scaled=True)
class AssignedIdentifierTest(unittest.TestCase):
    def refused(self, tf, api, kind, *args):
        """Runs terraform ARGS, which must fail at plan time with the refusal and write nothing."""
        since = len(api.requests())
        result = tf.run(list(args))
        self.assertNotEqual(result.returncode, 0, result.stdout)
        stderr = flat(result.stderr)
        self.assertIn(f"Error: {kind.attribute} is assigned by the service", stderr)
        self.assertIn(f"{kind.attribute} is assigned by the service when the {kind.object} is created; remove it "
                      f"from the configuration to create or replace this {kind.object} (use import to manage an "
                      "existing one). If terraform destroy fails on this too, remove the line "
                      "or run terraform destroy -refresh=false.", stderr)
        self.assertEqual(writes(api, since), [])

    def test_an_identifier_on_a_create_is_refused_at_plan(self):
        for kind in ASSIGNED:
            with self.subTest(kind.name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                parent = kind.parent(api)
                address = f"{kind.type}.a"
                quoted = (lambda v: str(v)) if kind.number else (lambda v: f'"{v}"')
                config = lambda *blocks: provider_block(api) + "".join(blocks)  # noqa: E731

                # A new resource that names an identifier of its own.
                tf.write(config(kind.block(api, parent, identifier=quoted(4242 if kind.number else PROJECT))))
                self.refused(tf, api, kind, "apply", "-auto-approve")

                tf.write(config(kind.block(api, parent)))
                tf.apply()
                own = state_instance(tf, address)["attributes"][kind.attribute]
                objects = stored(api)
                with_own = config(kind.block(api, parent, identifier=quoted(own)))
                tf.write(with_own)
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

                # A replacement or a tainted object is planned as a create: refused before the delete,
                # also while the own id is still unknown (it would be known only after the delete).
                self.refused(tf, api, kind, "apply", "-auto-approve", f"-replace={address}")
                pinned = "tonumber(terraform_data.pin.output)" if kind.number else "terraform_data.pin.output"
                tf.write(config(kind.block(api, parent, identifier=pinned),
                                f'\nresource "terraform_data" "pin" {{\n  input = {quoted(own)}\n}}\n'))
                self.refused(tf, api, kind, "apply", "-auto-approve", f"-replace={address}")
                self.assertIsNone(state_instance(tf, "terraform_data.pin"))
                tf.write(with_own)
                tf.run(["taint", address], check=True)
                self.refused(tf, api, kind, "plan")
                tf.run(["untaint", address], check=True)
                self.assertEqual(stored(api), objects)

                # Flows that keep the object.
                other = quoted(4343 if kind.number else "5e7a9c1b-0000-4a7c-9e1b-3d5f7a9c1b24")
                tf.write(config(kind.block(api, parent, identifier=other,
                                           extra=f"  lifecycle {{\n    ignore_changes = [{kind.attribute}]\n  }}\n")))
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
                tf.write(config(kind.block(api, parent, label="b", identifier=quoted(own)),
                                f'\nmoved {{\n  from = {address}\n  to   = {kind.type}.b\n}}\n'))
                tf.apply()
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
                tf.run(["state", "rm", f"{kind.type}.b"], check=True)
                import_id = ",".join([PROJECT if parent is None else CHILD_PROJECT, "eu01",
                                      *([parent] if parent else []), str(own)])
                tf.write(with_own)
                tf.import_(address, import_id)
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

                # An import block with the configuration terraform writes for it, identifier included.
                tf.run(["state", "rm", address], check=True)
                tf.write(config(f'\nimport {{\n  to = {address}\n  id = "{import_id}"\n}}\n'))
                generated = tf.run(["plan", "-generate-config-out=generated.tf"])
                self.assertEqual(generated.returncode, 0, generated.stderr)
                with open(os.path.join(tf.dir, "generated.tf")) as f:
                    self.assertRegex(f.read(), rf"\n\s*{kind.attribute}\s*=\s*{re.escape(quoted(own))}\n")
                tf.apply()
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
                self.assertEqual(stored(api), objects)

                # A tainted object with its own id configured: the destroy's plan is a create plan, and the
                # refusal says the way out.
                tf.run(["taint", address], check=True)
                self.refused(tf, api, kind, "destroy", "-auto-approve")
                tf.destroy("-refresh=false")
                self.assertEqual(tf.state_json()["resources"], [])


    def test_a_replaced_parent_replaces_its_children(self):
        instance, database = ASSIGNED[0], ASSIGNED[3]
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(provider_block(api) + instance.block(api, None) + f"""
resource "{database.type}" "a" {{
  project_id  = "{PROJECT}"
  instance_id = {instance.type}.a.instance_id
  name        = "orders"
}}
""")
            tf.apply()
            self.assertEqual(tf.plan("-replace", f"{instance.type}.a"), 2, tf.last_plan.stdout)
            self.assertIn(f"{database.type}.a must be replaced", tf.last_plan.stdout)
            tf.destroy()


@requires_provider(scaled=True)
class DatabaseNameTest(unittest.TestCase):
    def test_a_database_name_other_than_name_is_refused_at_plan(self):
        for generation in (ALPHA, BETA):
            with self.subTest(generation.VERSION), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                instance = generation.make_instance(api)
                api.call("POST", generation.path(f"/instances/{instance}/users"), {"username": "app", "roles": ["owner"]})

                def config(name, database_name):
                    return provider_block(api) + generation.database_block(
                        instance, name, '"app"', f'  database_name = "{database_name}"\n')

                def refused(args, summary, detail):
                    since = len(api.requests())
                    result = tf.run(args)
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertIn(f"Error: {summary}", result.stderr)
                    self.assertIn(detail, flat(result.stderr))
                    self.assertEqual(writes(api, since), [])

                must_equal = ("database_name must equal name", 'The service names the database after name, '
                              '"orders": database_name "other" can never hold. Set database_name to "orders" or '
                              "remove it.")
                tf.write(config("orders", "other"))
                refused(["apply", "-auto-approve"], *must_equal)
                tf.write(config("orders", "orders"))
                tf.apply()
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
                objects = stored(api)

                hint = ("If terraform destroy fails on this too, remove the line or run terraform destroy "
                        "-refresh=false.")
                tf.write(config("orders", "renamed"))
                for args in (["apply", "-auto-approve"], ["destroy", "-auto-approve"]):
                    refused(args, "database_name cannot change",
                            'This resource manages the database "orders", which the service named after name. '
                            'Revert database_name to "orders" or remove it; to rename the database, change name, '
                            "which replaces it. " + hint)
                # A name known only at apply: database_name cannot be judged before a replacement's delete.
                late = ('\nresource "terraform_data" "n" {\n  input = "sales"\n}\n')
                def late_name(database_name):
                    return config("orders", database_name).replace(
                        'name        = "orders"', "name        = terraform_data.n.output", 1) + late
                tf.write(late_name("orders"))
                refused(["apply", "-auto-approve"], "database_name must equal name",
                        "database_name follows name; remove it, or make name known at plan. If terraform "
                        "destroy fails on this too, remove the line or run terraform destroy -refresh=false.")
                tf.write(late_name("orders").replace('  database_name = "orders"\n', ""))
                self.assertEqual(tf.plan(), 2, tf.last_plan.stdout)
                self.assertIn("must be replaced", tf.last_plan.stdout)
                self.assertEqual(stored(api), objects)
                # A new name replaces the database; the old database_name cannot follow.
                tf.write(config("sales", "orders"))
                for args in (["apply", "-auto-approve"], ["destroy", "-auto-approve"]):
                    refused(args, "database_name must equal name",
                            'database_name "orders" can never hold. Set database_name to "sales" or remove it. ' +
                            hint)
                self.assertEqual(stored(api), objects)
                tf.write(config("sales", "sales"))
                self.assertEqual(tf.plan(), 2, tf.last_plan.stdout)
                self.assertIn("must be replaced", tf.last_plan.stdout)
                # The way past that the hint gives.
                tf.write(config("sales", "orders"))
                tf.destroy("-refresh=false")
                self.assertEqual(generation.objects(api)["databases"], [])


if __name__ == "__main__":
    unittest.main()
