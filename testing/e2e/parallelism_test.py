"""End to end: 200 databases at -parallelism=200 through the real terraform.

Runs the shipped build: each create pauses 15 real seconds before its first check, so all 200 creates
are inside the provider at once, far past the 64 calls its server once took. Nothing may be lost or
made twice.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Standin, TerraformWorkspace, api_path, provider_block, requires_provider  # noqa: E402
from database_support import PROJECT, REGION, make_instance  # noqa: E402

COUNT = 200
PARALLELISM = f"-parallelism={COUNT}"


@requires_provider()
class ParallelismTest(unittest.TestCase):
    def test_two_hundred_databases_at_once(self):
        with Standin() as api, TerraformWorkspace() as tf:
            instance = make_instance(api)
            databases = api_path(PROJECT, REGION, f"/instances/{instance}/databases")
            tf.write(provider_block(api) + f"""
resource "quorvexprivatepreview_postgrestarnalpha_database" "db" {{
  count       = {COUNT}
  project_id  = "{PROJECT}"
  instance_id = "{instance}"
  name        = format("db%03d", count.index)
}}
""")
            tf.apply(PARALLELISM)
            names = sorted(d["record"]["name"] for d in api.objects()["databases"])
            self.assertEqual(names, [f"db{i:03d}" for i in range(COUNT)])
            posts = api.requests("POST", databases)
            self.assertEqual(len(posts), COUNT, "one create per database, no retries")
            # Every create waits 15 s before its first read: the creates sent before the first read
            # were all in the provider at the same time.
            first_read = min(r["seq"] for r in api.requests("GET", databases + "/*"))
            at_once = sum(1 for r in posts if r["seq"] < first_read)
            self.assertGreater(at_once, 64, "the creates did not overlap; the test proves nothing")
            state = tf.state_json()
            [resource] = [r for r in state["resources"] if r["type"].endswith("_database")]
            self.assertEqual(len(resource["instances"]), COUNT)

            self.assertEqual(tf.plan(PARALLELISM), 0, tf.last_plan and tf.last_plan.stdout)

            tf.destroy(PARALLELISM)
            self.assertEqual(api.objects()["databases"], [])
            self.assertEqual(len(api.requests("DELETE", databases + "/*")), COUNT)


if __name__ == "__main__":
    unittest.main()
