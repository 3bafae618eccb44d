"""End to end: the SQL Server instance resource and data source of both API generations.

One test body, run once for v3alpha1 and once for v3beta1, through the real terraform against the
stand-in; the scaled-clock build makes the waits' minutes pass in fractions of a second.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Standin, TerraformWorkspace, flat, provider_block, requires_provider  # noqa: E402
from standin_client import sqlserver_path  # noqa: E402

PROJECT = "3d5f7a9c-1b2d-4e6f-8a0c-2e4f6a8c0e13"
SETTINGS = {
    "name": "ledger",
    "backup_schedule": "0 3 * * *",
    "flavor_id": "4.16-single",
    "retention_days": 32,
    "class": "premium-perf12",
    "size": 50,
    "acl": ["192.0.2.0/24"],
    "region": None,
}


class Cases:
    """The test body; a subclass names the generation."""

    generation = None  # "alpha" or "beta"

    @property
    def api_version(self):
        return {"alpha": "v3alpha1", "beta": "v3beta1"}[self.generation]

    @property
    def resource_type(self):
        return f"quorvexprivatepreview_sqlservertarn{self.generation}_instance"

    @property
    def address(self):
        return f"{self.resource_type}.db"

    def instances_path(self, region="eu01"):
        return sqlserver_path(self.api_version, PROJECT, region, "/instances")

    def config(self, api, **changes):
        s = dict(SETTINGS, **changes)
        region = f'\n  region          = "{s["region"]}"' if s["region"] else ""
        return provider_block(api) + f"""
resource "{self.resource_type}" "db" {{
  project_id      = "{PROJECT}"{region}
  name            = "{s['name']}"
  backup_schedule = "{s['backup_schedule']}"
  flavor_id       = "{s['flavor_id']}"
  retention_days  = {s['retention_days']}
  version         = "2022"
  storage = {{
    class = "{s['class']}"
    size  = {s['size']}
  }}
  network = {{
    acl = {json.dumps(s['acl'])}
  }}
}}
"""

    def values(self, tf, address=None):
        for r in tf.show_json().get("values", {}).get("root_module", {}).get("resources", []):
            if r["address"] == (address or self.address):
                return r["values"]
        return None

    def script(self, api, **settings):
        api.script("instance", service="sqlserver", generation=self.api_version, **settings)

    def requests(self, api, method, suffix=""):
        return api.requests(method, self.instances_path() + suffix)

    def test_lifecycle(self):
        with Standin() as api, TerraformWorkspace(scaled=True, provider_log=True) as tf:
            # The roles listing answers 500 once after READY: the create waits through it.
            self.script(api, rolesStatuses=[500])
            tf.write(self.config(api))
            tf.apply()
            created = self.values(tf)
            iid = created["instance_id"]
            self.assertEqual(created["id"], iid)
            self.assertEqual(created["status"], "READY")
            self.assertEqual(created["region"], "eu01")
            self.assertEqual(created["edition"], "Standard")
            self.assertEqual(created["replicas"], 1)
            self.assertEqual(created["network"]["access_scope"], "PUBLIC")
            self.assertEqual(created["network"]["acl"], SETTINGS["acl"])
            self.assertIsNone(created["encryption"])
            gets = [r["status"] for r in self.requests(api, "GET", f"/{iid}")]
            self.assertEqual(gets[:3], [200, 200, 200], "PENDING, PROGRESSING, READY")
            self.assertEqual([r["status"] for r in self.requests(api, "GET", f"/{iid}/roles")], [500, 200])
            self.assertEqual(len(self.requests(api, "GET", f"/{iid}/users")), 1)
            [post] = self.requests(api, "POST")
            self.assertEqual(post["body"], {
                "backupSchedule": "0 3 * * *", "flavorId": "4.16-single", "name": "ledger",
                "network": {"accessScope": "PUBLIC", "acl": ["192.0.2.0/24"]}, "retentionDays": 32,
                "storage": {"class": "premium-perf12", "size": 50}, "version": "2022"})
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            # In place: every changeable setting goes out again, changed or not.
            tf.write(self.config(api, name="ledger-2", size=60, acl=["192.0.2.0/24", "198.51.100.0/24"]))
            self.assertEqual(tf.plan(), 2)
            self.assertIn("updated in-place", tf.last_plan.stdout)
            tf.apply()
            [put] = self.requests(api, "PUT", f"/{iid}")
            self.assertEqual(put["body"], {
                "backupSchedule": "0 3 * * *", "flavorId": "4.16-single", "name": "ledger-2",
                "network": {"acl": ["192.0.2.0/24", "198.51.100.0/24"]}, "replicas": 1, "retentionDays": 32,
                "storage": {"size": 60}, "version": "2022"})
            updated = self.values(tf)
            self.assertEqual((updated["instance_id"], updated["name"], updated["storage"]["size"]),
                             (iid, "ledger-2", 60))
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            # Another storage class needs another instance.
            tf.write(self.config(api, name="ledger-2", size=60, acl=["192.0.2.0/24", "198.51.100.0/24"],
                                 **{"class": "premium-perf6"}))
            self.assertEqual(tf.plan(), 2)
            self.assertIn("forces replacement", tf.last_plan.stdout)
            tf.apply()
            replaced = self.values(tf)
            self.assertNotEqual(replaced["instance_id"], iid)
            self.assertEqual(replaced["storage"]["class"], "premium-perf6")
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            # Destroy waits until the instance reads 404.
            last = replaced["instance_id"]
            tf.destroy()
            self.assertEqual(len(self.requests(api, "DELETE", f"/{last}")), 1)
            self.assertEqual(self.requests(api, "GET", f"/{last}")[-1]["status"], 404)
            self.assertTrue(api.is_empty())
            log = tf.provider_log()
            self.assertIn(f"sqlservertarn{self.generation}.Instance created", log)
            self.assertIn(f"sqlservertarn{self.generation}.Instance deleted", log)
            self.assertNotIn(api.token, log)

    def test_import_then_empty_plan(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(self.config(api))
            tf.apply()
            iid = self.values(tf)["instance_id"]
            tf.run(["state", "rm", self.address], check=True)
            tf.import_(self.address, f"{PROJECT},eu01,{iid}")
            imported = self.values(tf)
            self.assertEqual((imported["id"], imported["name"]), (iid, SETTINGS["name"]))
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            bad = tf.run(["import", self.address, f"{PROJECT},{iid}"])
            self.assertNotEqual(bad.returncode, 0)
            self.assertIn("Error importing instance", bad.stderr)
            self.assertIn(f'Expected import identifier with format [project_id],[region],[instance_id] Got: '
                          f'"{PROJECT},{iid}"', flat(bad.stderr))
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_out_of_band_delete_is_created_again(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(self.config(api))
            tf.apply()
            iid = self.values(tf)["instance_id"]
            api.delete("instance", iid, service="sqlserver", generation=self.api_version)
            tf.run(["apply", "-refresh-only", "-auto-approve"], check=True)
            self.assertIsNone(self.values(tf))
            self.assertEqual(tf.plan(), 2)
            self.assertIn("will be created", tf.last_plan.stdout)
            tf.apply()
            self.assertNotEqual(self.values(tf)["instance_id"], iid)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_failed_create_keeps_the_instance_tainted(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            self.script(api, statuses=["PENDING", "FAILURE"])
            tf.write(self.config(api))
            failed = tf.run(["apply", "-auto-approve"])
            self.assertNotEqual(failed.returncode, 0)
            summary = {"alpha": "[SQL Server Tarn Alpha - Create] error",
                       "beta": "[SQL Server Tarn BETA - Create] error"}[self.generation]
            self.assertIn(summary, failed.stderr)
            [instance] = api.sqlserver_objects(self.api_version)["instances"]
            reason = {"alpha": f"create failed for instance with id {instance['id']}",
                      "beta": f"create failed for instance {instance['id']} with status FAILURE"}[self.generation]
            self.assertIn("Instance creation waiting: found non-GenericOpenApiError: " + reason,
                          flat(failed.stderr))
            [resource] = tf.state_json()["resources"]
            [held] = resource["instances"]
            self.assertEqual(held.get("status"), "tainted")
            self.assertEqual(held["attributes"]["instance_id"], instance["id"])
            self.assertEqual(held["attributes"]["name"], SETTINGS["name"])
            self.script(api, statuses=["READY"])
            self.assertEqual(tf.plan(), 2)
            self.assertIn("is tainted, so must be replaced", tf.last_plan.stdout)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_values_the_service_cannot_hold_are_refused_before_any_request(self):
        cases = [
            ("a region the service does not offer", {"region": "eu02"}, 'Value must be one of: ["eu01"], got: "eu02"'),
            ("retention days beyond 32 bits", {"retention_days": 2147483648},
             "Value 2147483648 cannot be represented as a 32-bit integer."),
        ]
        for name, changes, detail in cases:
            with self.subTest(name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                tf.write(self.config(api, **changes))
                result = tf.run(["apply", "-auto-approve"])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(detail, flat(result.stderr))
                self.assertEqual(api.requests(), [])

    def test_destroy_after_the_instance_went_behind_terraforms_back(self):
        word = f"quorvexprivatepreview_sqlservertarn{self.generation}"
        children = f"""
resource "{word}_user" "u" {{
  project_id  = "{PROJECT}"
  instance_id = {self.address}.instance_id
  username    = "app"
  roles       = ["owner"]
}}

resource "{word}_database" "d" {{
  project_id  = "{PROJECT}"
  instance_id = {self.address}.instance_id
  name        = "orders"
  owner       = {word}_user.u.username
}}
"""
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(self.config(api) + children)
            tf.apply()
            api.delete("instance", self.values(tf)["instance_id"], service="sqlserver", generation=self.api_version)
            before = len(api.requests())
            # Nothing is read first: each delete meets the 404 of an object gone, and is done, with
            # no wait for a deletion that it did not start.
            tf.destroy("-refresh=false")
            self.assertEqual(tf.state_json()["resources"], [])
            self.assertEqual([(r["method"], r["status"]) for r in api.requests()[before:]], [("DELETE", 404)] * 3)

    def test_data_source(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            data_address = f"data.{self.resource_type}.db"
            tf.write(self.config(api) + f"""
data "{self.resource_type}" "db" {{
  project_id  = "{PROJECT}"
  region      = "eu01"
  instance_id = {self.address}.instance_id
}}
""")
            tf.apply()
            iid = self.values(tf)["instance_id"]
            data = self.values(tf, data_address)
            self.assertEqual((data["instance_id"], data["tf_original_api_id"]), (iid, iid))
            self.assertIsNone(data["id"])
            self.assertIsNone(data["encryption"])
            self.assertEqual(data["region"], "eu01")
            self.assertEqual(data["network"]["acl"], SETTINGS["acl"])
            self.assertEqual(data["storage"], {"class": "premium-perf12", "size": 50})
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()

            # A missing instance reads as "does not exist"; a 500 shows what the service said.
            missing = "00000000-0000-0000-0000-000000000000"
            tf.write(provider_block(api) + f"""
data "{self.resource_type}" "db" {{
  project_id  = "{PROJECT}"
  region      = "eu01"
  instance_id = "{missing}"
}}
""")
            for fault in (None, 500):
                if fault:
                    api.fault(self.instances_path() + "/*", fault, method="GET")
                result = tf.run(["plan"])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("Reading instance", result.stderr)
                if fault:
                    self.assertIn("Calling API: 500 Internal Server Error, status code 500", flat(result.stderr))
                    self.assertNotIn("does not exist", flat(result.stderr))
                else:
                    self.assertIn(f'instance with ID "{missing}" does not exist in project "{PROJECT}".',
                                  flat(result.stderr))


@requires_provider(scaled=True)
class AlphaInstanceTest(Cases, unittest.TestCase):
    generation = "alpha"


@requires_provider(scaled=True)
class BetaInstanceTest(Cases, unittest.TestCase):
    generation = "beta"


@requires_provider(scaled=True)
class InstanceSchemaTest(unittest.TestCase):
    def test_both_generations_offer_the_same_schema(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(provider_block(api))
            tf.run(["init"], check=False)
            schemas = tf.providers_schema_json()["provider_schemas"]
            [provider] = schemas.values()
            alpha = provider["resource_schemas"]["quorvexprivatepreview_sqlservertarnalpha_instance"]
            beta = provider["resource_schemas"]["quorvexprivatepreview_sqlservertarnbeta_instance"]
            self.assertEqual(alpha, beta)
            attributes = alpha["block"]["attributes"]
            self.assertEqual(attributes["retention_days"]["description"],
                             "The days for how long the backup files should be stored before cleaned up. 30 to 365")
            self.assertTrue(attributes["retention_days"]["required"])
            self.assertTrue(attributes["replicas"]["computed"])
            self.assertNotIn("optional", attributes["replicas"])
            network = attributes["network"]["nested_type"]["attributes"]
            self.assertEqual(network["access_scope"]["description"],
                             "The network access scope of the instance\n\n\u26a0\ufe0f **Note:** This feature is "
                             "in private preview. Supplying this object is only permitted for enabled accounts. If "
                             "your account does not have access, the request will be rejected.\n")
            self.assertEqual(provider["data_source_schemas"]["quorvexprivatepreview_sqlservertarnalpha_instance"],
                             provider["data_source_schemas"]["quorvexprivatepreview_sqlservertarnbeta_instance"])
            data = provider["data_source_schemas"]["quorvexprivatepreview_sqlservertarnalpha_instance"]
            self.assertEqual(data["block"]["attributes"]["id"]["description"], "The terraform internal identifier.")
            self.assertEqual(len(data["block"]["attributes"]), 17)


if __name__ == "__main__":
    unittest.main()
