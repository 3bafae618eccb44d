"""The framework against the real terraform CLI, through the test-only fwtest provider.

FWTEST_PROVIDER_DIR names the directory holding terraform-provider-fwtest (CTest sets it).
No `terraform init`: dev_overrides serves the provider straight from that directory.
"""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import unittest

TERRAFORM = shutil.which("terraform") or "/usr/local/bin/terraform"
SOURCE = "registry.terraform.io/quorvex/fwtest"
PROVIDER_DIR = os.environ.get("FWTEST_PROVIDER_DIR", "")
HEADER = f"""terraform {{
  required_providers {{
    fwtest = {{ source = "{SOURCE}" }}
  }}
}}

provider "fwtest" {{
  label = "e2e"
}}
"""


class Workspace:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="fwtest-e2e-")
        self.dir = os.path.join(self.root, "work")
        self.store = os.path.join(self.root, "store")
        os.makedirs(self.dir)
        os.makedirs(self.store)
        self.rc = os.path.join(self.root, "dev.tfrc")
        with open(self.rc, "w") as f:
            f.write('provider_installation {\n  dev_overrides {\n'
                    f'    "{SOURCE}" = "{os.path.abspath(PROVIDER_DIR)}"\n  }}\n  direct {{}}\n}}\n')

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, body):
        with open(os.path.join(self.dir, "main.tf"), "w") as f:
            f.write(HEADER + body)

    def run(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TF_")}
        env.update(TF_CLI_CONFIG_FILE=self.rc, CHECKPOINT_DISABLE="1", TF_IN_AUTOMATION="1",
                   HOME=self.root, FWTEST_STORE=self.store)
        words = 2 if args[0] == "state" else 1
        flags = ["-no-color"]
        if args[0] in ("apply", "destroy"):
            flags.append("-auto-approve")
        if args[0] in ("apply", "destroy", "plan", "import"):
            flags.append("-input=false")
        cmd = [TERRAFORM, *args[:words], *flags, *args[words:]]
        return subprocess.run(cmd, cwd=self.dir, env=env, capture_output=True, text=True, timeout=300)

    def ok(self, *args):
        r = self.run(*args)
        if r.returncode != 0:
            raise AssertionError(f"terraform {' '.join(args)} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
        return r

    def plan_code(self):
        return self.run("plan", "-detailed-exitcode")

    def state(self):
        with open(os.path.join(self.dir, "terraform.tfstate")) as f:
            return json.load(f)

    def item(self):
        for res in self.state()["resources"]:
            if res["type"] == "fwtest_item":
                return res["instances"][0]
        return None

    def objects(self):
        return sorted(os.path.basename(p)[:-5] for p in glob.glob(os.path.join(self.store, "*.json")))


ITEM = """
resource "fwtest_item" "a" {{
  name = "{name}"
  zone = "{zone}"
  tags = ["x", "y"]
  settings = {{ level = 3 }}
}}

data "fwtest_echo" "e" {{
  input = fwtest_item.a.name
}}

output "echo" {{
  value = data.fwtest_echo.e.output
}}
"""


@unittest.skipUnless(os.access(TERRAFORM, os.X_OK), "terraform is not installed")
@unittest.skipUnless(os.access(os.path.join(PROVIDER_DIR, "terraform-provider-fwtest"), os.X_OK),
                     "terraform-provider-fwtest is not built")
class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()

    def tearDown(self):
        self.ws.close()

    def test_create_update_replace_import_drift_destroy(self):
        ws = self.ws
        ws.write(ITEM.format(name="alpha", zone="z1"))
        ws.ok("apply")
        first = ws.item()["attributes"]
        self.assertEqual(first["status"], "ready")
        self.assertEqual(first["settings"], {"mode": "auto", "level": 3})
        self.assertTrue(first["created"].startswith("e2e:"))
        self.assertEqual(ws.objects(), [first["id"]])
        self.assertIn('echo = "echo:alpha"', ws.ok("output").stdout)
        self.assertEqual(ws.plan_code().returncode, 0, "second plan after create is not empty")

        # Update in place: id and created keep their values, status is known after apply.
        ws.write(ITEM.format(name="beta", zone="z1"))
        plan = ws.run("plan", "-detailed-exitcode")
        self.assertEqual(plan.returncode, 2, plan.stdout)
        self.assertIn("1 to change, 0 to destroy", plan.stdout)
        self.assertIn("(known after apply)", plan.stdout)
        self.assertNotIn("forces replacement", plan.stdout)
        ws.ok("apply")
        updated = ws.item()["attributes"]
        self.assertEqual((updated["id"], updated["created"], updated["name"]), (first["id"], first["created"], "beta"))
        self.assertEqual(ws.plan_code().returncode, 0, "second plan after update is not empty")

        # Replace: zone requires it.
        ws.write(ITEM.format(name="beta", zone="z2"))
        plan = ws.run("plan", "-detailed-exitcode")
        self.assertEqual(plan.returncode, 2, plan.stdout)
        self.assertIn("# forces replacement", plan.stdout)
        self.assertIn("1 to add, 0 to change, 1 to destroy", plan.stdout)
        ws.ok("apply")
        replaced = ws.item()["attributes"]
        self.assertNotEqual(replaced["id"], first["id"])
        self.assertEqual(ws.objects(), [replaced["id"]])
        self.assertEqual(ws.plan_code().returncode, 0, "second plan after replace is not empty")

        # Import: forget it, import it by its id, and the plan is empty again.
        ws.ok("state", "rm", "fwtest_item.a")
        ws.ok("import", "fwtest_item.a", replaced["id"])
        self.assertEqual(ws.item()["attributes"], replaced)
        self.assertEqual(ws.plan_code().returncode, 0, "plan after import is not empty")

        # Drift: the object vanished, so it is planned anew.
        os.remove(os.path.join(ws.store, replaced["id"] + ".json"))
        plan = ws.run("plan", "-detailed-exitcode")
        self.assertEqual(plan.returncode, 2, plan.stdout)
        self.assertIn("has been deleted", plan.stdout)
        self.assertIn("1 to add, 0 to change, 0 to destroy", plan.stdout)
        ws.ok("apply")
        self.assertEqual(ws.plan_code().returncode, 0)

        ws.ok("destroy")
        self.assertEqual(ws.objects(), [])
        self.assertEqual([r for r in ws.state()["resources"] if r["mode"] == "managed"], [])

    def test_failed_create_that_wrote_state_leaves_a_tainted_object(self):
        ws = self.ws
        ws.write('resource "fwtest_item" "a" {\n  name = "gamma"\n  fail_create = true\n}\n')
        r = ws.run("apply")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Error creating item", r.stderr)
        item = ws.item()
        self.assertIsNotNone(item, "the created object was forgotten")
        self.assertEqual(item["status"], "tainted")
        self.assertEqual(item["attributes"]["status"], "broken")
        self.assertEqual(ws.objects(), [item["attributes"]["id"]])
        # The next plan replaces the tainted object.
        ws.write('resource "fwtest_item" "a" {\n  name = "gamma"\n}\n')
        plan = ws.run("plan", "-detailed-exitcode")
        self.assertIn("is tainted, so must be replaced", plan.stdout)
        ws.ok("destroy")
        self.assertEqual(ws.objects(), [])

    def test_validators_refuse_before_any_operation(self):
        ws = self.ws
        ws.write('resource "fwtest_item" "a" {\n  name = "delta"\n  zone = "z9"\n  size = 3\n}\n')
        r = ws.run("plan")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('Value must be one of: ["z1" "z2"], got: "z9"', r.stderr)
        self.assertIn('Value must be one of: ["1" "2" "4"], got: 3', r.stderr)
        self.assertEqual(ws.objects(), [])


if __name__ == "__main__":
    unittest.main()
