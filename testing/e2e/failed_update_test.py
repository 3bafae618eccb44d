"""End to end: an update that fails leaves the state and the service object as they were, for every
resource kind that can reach an update, through the real terraform.

The service refuses the change once where the kind sends it; SQL Server databases and users are never
changed in place, so there the provider refuses it (the v3beta1 database plans a replacement for
every change and never reaches an update). Runs against the scaled-clock build.
"""

import os
import sys
import unittest
from dataclasses import dataclass
from typing import Callable, Optional, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Standin, TerraformError, TerraformWorkspace, flat, printed_commands, provider_block,  # noqa: E402
                     requires_provider)
from database_support import make_instance, resource_values, state_instance  # noqa: E402
from database_test import database_config  # noqa: E402
from instance_test import instance_config  # noqa: E402
from sqlserver_database_user_test import ALPHA, BETA  # noqa: E402
from sqlserver_instance_test import Cases as SqlServerInstance  # noqa: E402
from user_test import user_config  # noqa: E402

# What only a fault of the provider itself would report, by the framework or by terraform.
PROVIDER_FAULTS = ("provider developer", "bug in the provider")


@dataclass
class Kind:
    name: str
    address: str
    config: Callable  # (api, parent, changed) -> the configuration
    objects: Callable  # (api) -> the stand-in's objects of the kind
    error: str  # in the failed apply's diagnostics
    refusal: Optional[Tuple[str, str]] = None  # (method, path glob) the service refuses once; None: the provider refuses
    changed: Optional[Tuple[str, object]] = None  # (attribute, value) once the change is applied
    parent: Callable = lambda api: None  # (api) -> the instance made at the stand-in, for databases and users


def postgres_kinds():
    return [
        Kind("PostgreSQL instance", "quorvexprivatepreview_postgrestarnalpha_instance.db",
             lambda api, _, changed: instance_config(api, name="orders-2" if changed else "orders"),
             lambda api: api.objects()["instances"],
             "Error updating instance", ("PUT", "*/instances/*"), ("name", "orders-2")),
        Kind("PostgreSQL database", "quorvexprivatepreview_postgrestarnalpha_database.db",
             lambda api, instance, changed: database_config(api, instance, "orders-2" if changed else "orders"),
             lambda api: api.objects()["databases"],
             "error updating database", ("PATCH", "*/databases/*"), ("name", "orders-2"), make_instance),
        Kind("PostgreSQL user", "quorvexprivatepreview_postgrestarnalpha_user.u",
             lambda api, instance, changed: user_config(api, instance, "alice-2" if changed else "alice", ["login"]),
             lambda api: api.objects()["users"],
             "Error updating user", ("PUT", "*/users/*"), ("name", "alice-2"), make_instance),
    ]


def sqlserver_kinds(generation):
    version = generation.VERSION
    instance = SqlServerInstance()
    instance.generation = generation.WORD.removeprefix("sqlservertarn")
    objects = generation.objects
    kinds = [
        Kind(f"SQL Server {version} instance", instance.address,
             lambda api, _, changed: instance.config(api, name="ledger-2" if changed else "ledger"),
             lambda api: objects(api)["instances"],
             "Error updating instance", ("PUT", "*/instances/*"), ("name", "ledger-2")),
        Kind(f"SQL Server {version} user", generation.type_name("user") + ".u",
             lambda api, parent, changed: provider_block(api) + generation.user_block(
                 parent, "app", ["login"], extra='  default_database = "reports"\n' if changed else ""),
             lambda api: objects(api)["users"],
             "Error updating user", parent=generation.make_instance),
    ]
    if not generation.beta:
        kinds.append(Kind(
            f"SQL Server {version} database", generation.type_name("database") + ".db",
            lambda api, parent, changed: provider_block(api) + generation.database_block(
                parent, "orders", '"sa"' if changed else '"app"'),
            lambda api: objects(api)["databases"],
            "Error updating database", parent=generation.make_instance))
    return kinds


KINDS = postgres_kinds() + sqlserver_kinds(ALPHA) + sqlserver_kinds(BETA)


def stored(objects):
    return [(o["id"], o["record"]) for o in objects]


def recorded(tf, address):
    """What the state holds of the resource; its list of sensitive paths comes in no fixed order."""
    entry = state_instance(tf, address)
    return entry["attributes"], entry.get("status")


@requires_provider(scaled=True)
class FailedUpdateTest(unittest.TestCase):
    def test_a_failed_update_keeps_the_prior_state(self):
        for kind in KINDS:
            with self.subTest(kind.name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                parent = kind.parent(api)
                tf.write(kind.config(api, parent, False))
                tf.apply()
                prior = recorded(tf, kind.address)
                before = stored(kind.objects(api))
                sent = len(api.requests())
                if kind.refusal:
                    api.fault(kind.refusal[1], 400, method=kind.refusal[0])
                tf.write(kind.config(api, parent, True))
                with self.assertRaises(TerraformError) as failure:
                    tf.apply()
                stderr = flat(failure.exception.result.stderr)
                self.assertIn(kind.error, stderr)
                for fault in PROVIDER_FAULTS:
                    self.assertNotIn(fault, stderr)
                writes = [(r["method"], r["status"]) for r in api.requests()[sent:] if r["method"] != "GET"]
                self.assertEqual(writes, [(kind.refusal[0], 400)] if kind.refusal else [])
                self.assertEqual(recorded(tf, kind.address), prior)
                self.assertEqual(stored(kind.objects(api)), before)

                # The change was not made: the next plan proposes it again.
                self.assertEqual(tf.plan(), 2, tf.last_plan.stdout)
                if kind.refusal:
                    tf.apply()
                    attribute, value = kind.changed
                    self.assertEqual(resource_values(tf, kind.address)[attribute], value)
                else:
                    # The way out it prints, the address on its "with" line filled in, replaces the object.
                    [(address, line)] = printed_commands(failure.exception.result.stderr)
                    self.assertEqual((address, line), (kind.address, " terraform apply -replace='<address>'"))
                    replaced = tf.shell(line.replace("<address>", address), stdin="yes\n")
                    self.assertEqual(replaced.returncode, 0, replaced.stdout + replaced.stderr)
                    self.assertIn("1 added, 0 changed, 1 destroyed", replaced.stdout)
                    [(made, _)] = stored(kind.objects(api))
                    self.assertNotIn(made, [before_id for before_id, _ in before])
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
                tf.destroy()
                self.assertEqual(kind.objects(api), [])


if __name__ == "__main__":
    unittest.main()
