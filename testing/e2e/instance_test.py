"""End to end: the PostgreSQL instance resource and data source through the real terraform.

Runs against the scaled-clock build, so the waits' minutes pass in fractions of a second.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Standin, TerraformWorkspace, api_path, flat, printed_commands, provider_block,  # noqa: E402
                     requires_provider)

PROJECT = "8f1c6a2e-5b0d-4c7e-9a3f-2d4b6e8a0c11"
ADDRESS = "quorvexprivatepreview_postgrestarnalpha_instance.db"
DATA_ADDRESS = "data.quorvexprivatepreview_postgrestarnalpha_instance.db"
INSTANCES = api_path(PROJECT, "eu01", "/instances")

SETTINGS = {
    "name": "orders",
    "backup_schedule": "0 2 * * *",
    "flavor_id": "c2m4-single",
    "replicas": 1,
    "retention_days": 32,
    "version": "16",
    "performance_class": "premium-perf2",
    "size": 10,
    "acl": ["192.0.2.0/24"],
}


def instance_config(api, **changes):
    s = dict(SETTINGS, **changes)
    access_scope = f'\n    access_scope = "{s["access_scope"]}"' if "access_scope" in s else ""
    return provider_block(api) + f"""
resource "quorvexprivatepreview_postgrestarnalpha_instance" "db" {{
  project_id      = "{PROJECT}"
  name            = "{s['name']}"
  backup_schedule = "{s['backup_schedule']}"
  flavor_id       = "{s['flavor_id']}"
  replicas        = {s['replicas']}
  retention_days  = {s['retention_days']}
  version         = "{s['version']}"
  storage = {{
    performance_class = "{s['performance_class']}"
    size              = {s['size']}
  }}
  network = {{
    acl = {json.dumps(s['acl'])}{access_scope}
  }}
}}
"""


def resource_values(tf, address=ADDRESS):
    for r in tf.show_json().get("values", {}).get("root_module", {}).get("resources", []):
        if r["address"] == address:
            return r["values"]
    return None


def requests(api, method, path_suffix=""):
    return api.requests(method, INSTANCES + path_suffix)


@requires_provider(scaled=True)
class InstanceLifecycleTest(unittest.TestCase):
    def test_create_update_replace_destroy(self):
        with Standin() as api, TerraformWorkspace(scaled=True, provider_log=True) as tf:
            tf.write(instance_config(api))
            tf.apply()
            created = resource_values(tf)
            iid = created["instance_id"]
            self.assertEqual(created["id"], f"{PROJECT},eu01,{iid}")
            self.assertEqual(created["status"], "READY")
            self.assertEqual(created["region"], "eu01")
            self.assertEqual(created["network"]["access_scope"], "PUBLIC")
            self.assertEqual(created["acl"], SETTINGS["acl"])
            self.assertEqual(created["connection_info"]["write"]["port"], 5432)
            self.assertIsNone(created["encryption"])
            # The create waited through the scripted statuses, then probed the users.
            gets = requests(api, "GET", f"/{iid}")
            self.assertGreaterEqual(len(gets), 3)
            self.assertEqual(len(requests(api, "GET", f"/{iid}/users")), 1)
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            # In place: every changeable setting goes out again, changed or not.
            tf.write(instance_config(api, name="orders-renamed", size=20, acl=["192.0.2.0/24", "198.51.100.0/24"]))
            self.assertEqual(tf.plan(), 2)
            self.assertIn("updated in-place", tf.last_plan.stdout)
            tf.apply()
            put = requests(api, "PUT", f"/{iid}")[-1]["body"]
            self.assertEqual(put, {"backupSchedule": "0 2 * * *", "flavorId": "c2m4-single", "name": "orders-renamed",
                                   "network": {"acl": ["192.0.2.0/24", "198.51.100.0/24"]}, "replicas": 1,
                                   "retentionDays": 32, "storage": {"size": 20}, "version": "16"})
            updated = resource_values(tf)
            self.assertEqual((updated["instance_id"], updated["name"], updated["storage"]["size"]),
                             (iid, "orders-renamed", 20))
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            # A new performance class needs a new instance.
            tf.write(instance_config(api, name="orders-renamed", size=20, performance_class="premium-perf6",
                                     acl=["192.0.2.0/24", "198.51.100.0/24"]))
            self.assertEqual(tf.plan(), 2)
            self.assertIn("must be replaced", tf.last_plan.stdout)
            self.assertIn("forces replacement", tf.last_plan.stdout)
            tf.apply()
            replaced = resource_values(tf)
            self.assertNotEqual(replaced["instance_id"], iid)
            self.assertEqual(replaced["storage"]["performance_class"], "premium-perf6")
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            tf.destroy()
            self.assertTrue(api.is_empty())
            log = tf.provider_log()
            self.assertIn("Postgres Tarn instance created", log)
            self.assertNotIn(api.token, log)

    def test_import_then_empty_plan(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(instance_config(api))
            tf.apply()
            iid = resource_values(tf)["instance_id"]
            tf.run(["state", "rm", ADDRESS], check=True)
            tf.import_(ADDRESS, f"{PROJECT},eu01,{iid}")
            imported = resource_values(tf)
            self.assertEqual(imported["id"], f"{PROJECT},eu01,{iid}")
            self.assertEqual(imported["name"], SETTINGS["name"])
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            bad = tf.run(["import", "-no-color", ADDRESS, f"{PROJECT},{iid}"])
            self.assertNotEqual(bad.returncode, 0)
            self.assertIn("Error importing instance", bad.stderr)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_a_reply_without_optional_members_plans_no_replacement(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(instance_config(api))
            tf.apply()
            before = resource_values(tf)
            iid = before["instance_id"]
            without = {"status": "READY", "patch": {
                "network": {"accessScope": None, "instanceAddress": None, "routerAddress": None},
                "storage": {"performanceClass": None, "size": None}}}
            api.script("instance", id=iid, statuses=[without], updateStatuses=[without])
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.run(["apply", "-refresh-only", "-auto-approve"], check=True)
            after = resource_values(tf)
            self.assertEqual(after["network"], before["network"])
            self.assertEqual(after["storage"], before["storage"])
            # A real change still updates in place, keeping what the reply leaves out.
            tf.write(instance_config(api, name="orders-renamed"))
            tf.apply()
            self.assertEqual([r["method"] for r in requests(api, "PUT", "/*")], ["PUT"])
            self.assertEqual(resource_values(tf)["storage"], before["storage"])
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_out_of_band_delete_is_recreated(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(instance_config(api))
            tf.apply()
            iid = resource_values(tf)["instance_id"]
            api.delete("instance", iid)
            tf.run(["apply", "-refresh-only", "-auto-approve", "-input=false"], check=True)
            self.assertIsNone(resource_values(tf))
            self.assertEqual(tf.plan(), 2)
            self.assertIn("will be created", tf.last_plan.stdout)
            tf.apply()
            self.assertNotEqual(resource_values(tf)["instance_id"], iid)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_failed_create_wait_keeps_the_instance_tainted(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            api.script("instance", statuses=["PENDING", "TERMINATING"])
            tf.write(instance_config(api))
            failed = tf.run(["apply", "-auto-approve", "-input=false"])
            self.assertNotEqual(failed.returncode, 0)
            self.assertIn("Error creating instance", failed.stderr)
            self.assertIn("has unexpected status TERMINATING", failed.stderr)
            self.assertIn(f'The instance "{SETTINGS["name"]}" exists, and Terraform keeps it in the state as tainted: '
                          "the next apply deletes it and creates it again. If it turns out ready, keep it instead. "
                          """Put the address on the "with" line above in place of <address>: """
                          "terraform untaint '<address>'", flat(failed.stderr))
            [instance] = api.objects()["instances"]
            state = tf.state_json()
            [resource] = state["resources"]
            [held] = resource["instances"]
            self.assertEqual(held.get("status"), "tainted")
            self.assertEqual(held["attributes"]["instance_id"], instance["id"])
            self.assertEqual(held["attributes"]["name"], SETTINGS["name"])
            self.assertIsNone(held["attributes"]["status"])
            # The next apply replaces the tainted instance.
            api.script("instance", statuses=["READY"])
            self.assertEqual(tf.plan(), 2)
            self.assertIn("is tainted, so must be replaced", tf.last_plan.stdout)
            # The command printed, the address on its "with" line filled in, keeps it instead.
            [(address, untaint)] = printed_commands(failed.stderr)
            self.assertEqual((address, untaint), (ADDRESS, " terraform untaint '<address>'"))
            kept = tf.shell(untaint.replace("<address>", address))
            self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
            tf.plan()
            self.assertNotIn("must be replaced", tf.last_plan.stdout)
            self.assertEqual([i["id"] for i in api.objects()["instances"]], [instance["id"]])
            tf.destroy()
            self.assertTrue(api.is_empty())


@requires_provider(scaled=True)
class InstanceFaultTest(unittest.TestCase):
    def test_values_the_service_cannot_hold_are_refused_before_any_request(self):
        too_big = "Value 2147483648 cannot be represented as a 32-bit integer."
        cases = [("create", {"retention_days": 2147483648}, "POST", too_big),
                 ("update", {"size": 2147483648}, "PUT", "Attribute storage.size: " + too_big)]
        for name, changes, method, detail in cases:
            with self.subTest(name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                if name == "update":
                    tf.write(instance_config(api))
                    tf.apply()
                tf.write(instance_config(api, **changes))
                result = tf.run(["apply", "-auto-approve", "-input=false"])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("Invalid Attribute Value", result.stderr)
                self.assertIn(detail, flat(result.stderr))
                self.assertEqual(api.requests(method, INSTANCES + "*"), [])

    def test_a_refused_value_is_one_error_at_validate_that_says_which_attribute(self):
        # Terraform shows a top-level attribute's error on its line, and one inside a nested
        # attribute on the resource's first line, without the path: there the detail names it.
        cases = [
            ("a fraction", {"replicas": 1.5}, "replicas",
             ("Invalid Attribute Value", "Value 1.5 is not an integer.")),
            ("a nested enum", {"access_scope": "SECRET"}, "resource ",
             ("Invalid Attribute Value Match",
              'Attribute network.access_scope: Value must be one of: ["PUBLIC" "QNA"], got: "SECRET"')),
        ]
        for name, changes, shown_at, error in cases:
            with self.subTest(name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                config = instance_config(api, **changes)
                tf.write(config)
                result = tf.run(["validate", "-json"])
                self.assertEqual(result.returncode, 1, result.stdout)
                line = next(n for n, text in enumerate(config.splitlines(), 1) if text.strip().startswith(shown_at))
                errors = [(d["summary"], d["detail"], d["address"], d["range"]["start"]["line"])
                          for d in json.loads(result.stdout)["diagnostics"] if d["severity"] == "error"]
                self.assertEqual(errors, [(*error, ADDRESS, line)])

    def test_service_faults(self):
        # (name, fault on the instance path, terraform command, expected text in stderr or None for success)
        cases = [
            ("gateway errors during the create wait are retried", "create", 502, 4, None),
            # A new instance may not be visible at once.
            ("the first polls' 404 passes", "create", 404, 2, None),
            # The polls from 30 s every 5 s: the one at 300 s is the first past 5 minutes.
            ("not found for 5 minutes of the create wait ends it, saying the instance is gone", "create", 404, 55,
             'The service no longer knows the instance "orders" in project "' + PROJECT + '": it was deleted, or '
             "its create was undone. The next apply creates it again."),
            ("a refused read keeps the state", "refresh", 403, 1, "read instance failed"),
            ("a failed read after delete keeps the instance", "destroy", 500, 1, "Error deleting instance"),
        ]
        for name, when, status, count, failure in cases:
            with self.subTest(name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                tf.write(instance_config(api))
                if when == "create":
                    api.fault(INSTANCES + "/*", status, method="GET", count=count)
                    result = tf.run(["apply", "-auto-approve", "-input=false"])
                else:
                    if when == "destroy":
                        # Gone at once, so the refresh of the final destroy drops it from the state.
                        api.script("instance", terminatingGets=0)
                    tf.apply()
                    api.fault(INSTANCES + "/*", status, method="GET", count=count)
                    command = (["apply", "-refresh-only", "-auto-approve", "-input=false"] if when == "refresh"
                               else ["destroy", "-auto-approve", "-input=false", "-refresh=false"])
                    result = tf.run(command)
                if failure is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(failure, flat(result.stderr))
                    self.assertNotIn("untaint", result.stderr)
                    self.assertIsNotNone(resource_values(tf))
                self.assertEqual(api.faults(), [])
                tf.destroy()
                self.assertTrue(api.is_empty())

    def test_a_create_wait_rides_out_polls_without_an_answer(self):
        # Four polls of the create wait, 20 s, meet a connection closed without a reply: the
        # instance is kept, untainted, once a later poll finds it ready.
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(instance_config(api))
            api.fault(INSTANCES + "/*", method="GET", count=4, no_answer=True)
            result = tf.run(["apply", "-auto-approve", "-input=false"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(api.faults(), [])
            [resource] = tf.state_json()["resources"]
            self.assertNotIn("status", resource["instances"][0])
            self.assertEqual(len(api.requests("POST", INSTANCES)), 1)
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_a_wait_keeps_away_as_long_as_the_service_asks(self):
        # The service's 503 asks for two hours, past the destroy wait's 30 minutes: the wait polls
        # no more and ends at its own time-out, naming the reply.
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(instance_config(api))
            tf.apply()
            iid = resource_values(tf)["instance_id"]
            api.script("instance", terminatingGets=5)
            api.fault(INSTANCES + "/*", 503, method="GET", retry_after="7200")
            reads = len(requests(api, "GET", f"/{iid}"))
            result = tf.run(["destroy", "-auto-approve", "-input=false", "-refresh=false"])
            self.assertNotEqual(result.returncode, 0)
            self.assertEqual(api.faults(), [])
            self.assertIn("WaitWithContext() has timed out; its last poll was answered so: 503 Service Unavailable",
                          flat(result.stderr))
            self.assertEqual(len(requests(api, "GET", f"/{iid}")) - reads, 1)
            self.assertEqual([r["name"] for r in tf.state_json()["resources"]], ["db"])

    def test_a_destroy_rides_out_reads_without_an_answer(self):
        # The reads after the accepted delete meet a connection closed without a reply: the destroy
        # reads again until the service answers, and the instance leaves the state.
        with Standin() as api, TerraformWorkspace(scaled=True, provider_log=True) as tf:
            tf.write(instance_config(api))
            tf.apply()
            iid = resource_values(tf)["instance_id"]
            reads = len(requests(api, "GET", f"/{iid}"))
            api.fault(INSTANCES + "/*", method="GET", count=3, no_answer=True)
            result = tf.run(["destroy", "-auto-approve", "-input=false", "-refresh=false"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(api.faults(), [])
            self.assertEqual(tf.state_json().get("resources", []), [])
            self.assertEqual(len(requests(api, "DELETE", f"/{iid}")), 1)
            self.assertEqual(len(requests(api, "GET", f"/{iid}")) - reads, 4)
            # The outage is a warning when it begins and a line when the service answers again; a
            # user who reads no log is told at the end of the destroy.
            log = tf.provider_log()
            self.assertEqual(log.count("a poll got no answer (at "), 1, log)
            self.assertIn("0s into the wait): the wait polls on until the service answers or its time-out of 30m0s "
                          "ends it", log)
            self.assertEqual(log.count("the service answers the polls again, after "), 1, log)
            shown = flat(result.stdout + result.stderr)
            self.assertRegex(shown, r'During the destroy of the instance "orders" in project "[^"]+", polls had no '
                             r"answer of the service for [\dhms]+: the service's endpoint could not be reached or did "
                             r"not answer\. The wait rode it out\.")

    def test_destroy_after_the_instance_went_behind_terraforms_back(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(instance_config(api) + f"""
resource "quorvexprivatepreview_postgrestarnalpha_database" "d" {{
  project_id  = "{PROJECT}"
  instance_id = {ADDRESS}.instance_id
  name        = "orders"
}}

resource "quorvexprivatepreview_postgrestarnalpha_user" "u" {{
  project_id  = "{PROJECT}"
  instance_id = {ADDRESS}.instance_id
  name        = "app"
  roles       = ["login"]
}}
""")
            tf.apply()
            api.delete("instance", resource_values(tf)["instance_id"])
            before = len(api.requests())
            # Nothing is read first: each delete meets the 404 of an object gone, and is done.
            tf.destroy("-refresh=false")
            self.assertEqual(tf.state_json()["resources"], [])
            self.assertEqual([(r["method"], r["status"]) for r in api.requests()[before:]], [("DELETE", 404)] * 3)


@requires_provider(scaled=True)
class InstanceDataSourceTest(unittest.TestCase):
    def test_reads_the_instance(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            tf.write(instance_config(api) + f"""
data "quorvexprivatepreview_postgrestarnalpha_instance" "db" {{
  project_id  = "{PROJECT}"
  region      = "eu01"
  instance_id = {ADDRESS}.instance_id
}}
""")
            tf.apply()
            iid = resource_values(tf)["instance_id"]
            data = resource_values(tf, DATA_ADDRESS)
            self.assertEqual(data["tf_original_api_id"], f"{PROJECT},eu01,{iid}")
            self.assertEqual(data["instance_id"], iid)
            self.assertEqual(data["network"]["acl"], SETTINGS["acl"])
            self.assertIsNone(data["acl"])
            self.assertIsNone(data["id"])
            self.assertIsNone(data["encryption"])
            self.assertEqual(data["storage"], {"performance_class": "premium-perf2", "size": 10})
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()

    def test_a_failed_read_says_what_happened(self):
        missing = "00000000-0000-0000-0000-000000000000"
        page = "<html><body>502 Bad Gateway</body></html>"
        cases = [
            ("a missing instance", None, None, f'Instance with ID "{missing}" does not exist in project "{PROJECT}".'),
            ("a refused token", "not-the-token", None, "Calling API: 401 Unauthorized, status code 401"),
            # A page says who answered and what to do, once, after the body.
            ("a gateway's page", None, page,
             f"status code 502, Body: {page} A gateway or proxy on the way answered, not the service: the service "
             "or the way to it is failing; try again later."),
        ]
        for name, token, fault_page, detail in cases:
            with self.subTest(name), Standin() as api, TerraformWorkspace(scaled=True) as tf:
                if fault_page:
                    api.fault(INSTANCES + "/*", 502, method="GET", raw_body=fault_page, content_type="text/html")
                tf.write(provider_block(api, token=token) + f"""
data "quorvexprivatepreview_postgrestarnalpha_instance" "db" {{
  project_id  = "{PROJECT}"
  region      = "eu01"
  instance_id = "{missing}"
}}
""")
                result = tf.run(["plan", "-input=false"])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("Reading instance", result.stderr)
                self.assertIn(detail, flat(result.stderr))
                if token or fault_page:
                    self.assertNotIn("does not exist", flat(result.stderr))
                self.assertLessEqual(flat(result.stderr).count("try again later"), 1)


if __name__ == "__main__":
    unittest.main()
