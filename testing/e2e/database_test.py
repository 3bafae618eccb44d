"""End to end: the PostgreSQL database resource and data source through the real terraform.

Runs against the scaled-clock build, so the waits' minutes pass in fractions of a second.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Standin, TerraformError, TerraformWorkspace, api_path, flat, provider_block,  # noqa: E402
                     requires_provider)
from database_support import PROJECT, REGION, make_instance, resource_values, state_instance  # noqa: E402

ADDRESS = "quorvexprivatepreview_postgrestarnalpha_database.db"


def database_config(api, instance, name, owner=None, database_id=None):
    owner_line = f'  owner       = "{owner}"\n' if owner else ""
    id_line = f"  database_id = {database_id}\n" if database_id is not None else ""
    return provider_block(api) + f"""
resource "quorvexprivatepreview_postgrestarnalpha_database" "db" {{
  project_id  = "{PROJECT}"
  instance_id = "{instance}"
  name        = "{name}"
{owner_line}{id_line}}}
"""


@requires_provider(scaled=True)
class DatabaseResourceTest(unittest.TestCase):
    def test_lifecycle(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            databases = api_path(PROJECT, REGION, f"/instances/{instance}/databases")
            # The service answers 404 while a new database appears; the create waits it out.
            api.script("database", notFoundGets=2)
            tf.write(database_config(api, instance, "orders"))
            tf.apply()
            self.assertEqual(tf.plan(), 0)
            values = resource_values(tf, ADDRESS)
            number = values["database_id"]
            self.assertEqual(values["id"], number)
            self.assertEqual(values["owner"], "postgres")
            self.assertEqual(values["region"], REGION)
            # Without an owner in the configuration the create sends an empty one.
            self.assertEqual(api.requests("POST", databases)[-1]["body"], {"name": "orders", "owner": ""})

            # A rename of a database whose owner is not configured keeps the owner.
            tf.write(database_config(api, instance, "orders2"))
            tf.apply()
            self.assertEqual(api.requests("PATCH", f"{databases}/*")[-1]["body"], {"name": "orders2"})
            self.assertEqual(resource_values(tf, ADDRESS)["owner"], "postgres")
            self.assertEqual(tf.plan(), 0)

            tf.write(database_config(api, instance, "orders2", owner="alice"))
            tf.apply()
            self.assertEqual(api.requests("PATCH", f"{databases}/*")[-1]["body"], {"owner": "alice"})
            self.assertEqual(tf.plan(), 0)

            # Import by the comma-separated identifier, then nothing to change.
            tf.run(["state", "rm", ADDRESS], check=True)
            tf.import_(ADDRESS, f"{PROJECT},{REGION},{instance},{number}")
            self.assertEqual(tf.plan(), 0)
            self.assertEqual(resource_values(tf, ADDRESS)["id"], number)

            # Deleted outside Terraform: the refresh drops it at once and the plan creates it again.
            api.delete("database", number)
            self.assertEqual(tf.plan(), 2)
            self.assertIn("will be created", tf.last_plan.stdout)
            tf.apply()
            self.assertEqual(tf.plan(), 0)

            tf.destroy()
            self.assertEqual(api.objects()["databases"], [])

    def test_a_configured_database_id_never_addresses_another_database(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            databases = api_path(PROJECT, REGION, f"/instances/{instance}/databases")
            other = api.call("POST", databases, {"name": "not-ours", "owner": "bob"}).body["id"]
            tf.write(database_config(api, instance, "orders"))
            tf.apply()
            number = resource_values(tf, ADDRESS)["database_id"]

            # Pointing database_id at another database, alone or with a rename, is refused
            # before anything is sent; the state keeps the managed database.
            for name in ("orders", "renamed"):
                with self.subTest(name=name):
                    before = len(api.requests())
                    tf.write(database_config(api, instance, name, database_id=other))
                    with self.assertRaises(TerraformError) as failure:
                        tf.apply()
                    self.assertIn("database_id cannot change", failure.exception.result.stderr)
                    self.assertEqual([r for r in api.requests()[before:] if r["method"] != "GET"], [])
                    self.assertEqual(resource_values(tf, ADDRESS)["database_id"], number)

            # Naming the managed database is no change; a rename goes to it.
            tf.write(database_config(api, instance, "orders", database_id=number))
            self.assertEqual(tf.plan(), 0)
            tf.write(database_config(api, instance, "renamed", database_id=number))
            tf.apply()
            self.assertEqual([r["path"] for r in api.requests("PATCH")], [f"{databases}/{number}"])

            tf.write(database_config(api, instance, "renamed"))
            tf.destroy()
            self.assertEqual([r["path"] for r in api.requests("DELETE")], [f"{databases}/{number}"])
            self.assertEqual([(d["id"], d["record"]["name"]) for d in api.objects()["databases"]],
                             [(other, "not-ours")])

    def test_failed_create_wait_keeps_the_database_tainted(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            # Never readable: the create's 15-minute wait runs out.
            api.script("database", notFoundGets=10**6)
            tf.write(database_config(api, instance, "orders"))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("Getting database details after creation", failure.exception.result.stderr)
            entry = state_instance(tf, ADDRESS)
            self.assertIsNotNone(entry)
            self.assertEqual(entry.get("status"), "tainted")
            [created] = api.objects()["databases"]
            self.assertEqual(entry["attributes"]["database_id"], created["id"])
            self.assertIsNone(entry["attributes"]["owner"])
            api.script("database", id=created["id"], notFoundGets=0)
            tf.destroy()
            self.assertEqual(api.objects()["databases"], [])

    def test_identifier_beyond_32_bits_is_refused_before_any_request(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            tf.write(database_config(api, instance, "orders"))
            with self.assertRaises(TerraformError) as failure:
                tf.import_(ADDRESS, f"{PROJECT},{REGION},{instance},4294967297")
            self.assertIn("databaseID too large for int32", failure.exception.result.stderr)
            self.assertEqual(api.requests("GET", api_path(PROJECT, REGION, f"/instances/{instance}/databases/*")), [])


@requires_provider(scaled=True)
class DatabaseDataSourceTest(unittest.TestCase):
    def test_lookup_pages_until_found(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            databases = api_path(PROJECT, REGION, f"/instances/{instance}/databases")
            numbers = []
            for i in range(30):
                owner = '"bob"' if i == 29 else "bob"
                reply = api.call("POST", databases, {"name": f"db{i}", "owner": owner})
                numbers.append(reply.body["id"])
            tf.write(provider_block(api) + f"""
data "quorvexprivatepreview_postgrestarnalpha_database" "db" {{
  project_id  = "{PROJECT}"
  region      = "{REGION}"
  instance_id = "{instance}"
  database_id = {numbers[-1]}
}}
output "db" {{ value = data.quorvexprivatepreview_postgrestarnalpha_database.db }}
""")
            tf.apply()
            out = tf.show_json()["values"]["outputs"]["db"]["value"]
            self.assertEqual(out["name"], "db29")
            self.assertEqual(out["owner"], "bob")
            self.assertEqual(out["id"], f"{PROJECT},{REGION},{instance},{numbers[-1]}")
            self.assertEqual(out["tf_original_api_id"], numbers[-1])
            pages = [r["query"]["page"] for r in api.requests("GET", databases)]
            self.assertEqual(pages[-2:], [["1"], ["2"]])

            tf.write(provider_block(api) + f"""
data "quorvexprivatepreview_postgrestarnalpha_database" "db" {{
  project_id  = "{PROJECT}"
  region      = "{REGION}"
  instance_id = "{instance}"
  database_id = 999999
}}
""")
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn(f"database not found for instance {instance}",
                          flat(failure.exception.result.stderr))


if __name__ == "__main__":
    unittest.main()
