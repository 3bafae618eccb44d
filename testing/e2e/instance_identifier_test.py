"""End to end: an instance_id edited to name another instance never reaches that instance.

For the PostgreSQL instance and the SQL Server instance of both generations, through the real
terraform against the stand-in (scaled-clock build): the plan and the destroy are refused while the
edit stays, nothing is sent to the other instance, and once the edit is reverted the destroy removes
the managed instance only.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Standin, TerraformWorkspace, api_path, flat, provider_block, requires_provider  # noqa: E402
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


if __name__ == "__main__":
    unittest.main()
