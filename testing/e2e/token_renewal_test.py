"""End to end: one failed token renewal fails no wait.

Through the real terraform (scaled-clock build) with the key flow against the stand-in's token
endpoint: SQL Server instances created in one apply wait through several token lifetimes, so the
waits renew the token on the way, and the first renewal by refresh token is answered 500 once. The
shared token request tries again: no instance ends tainted, and the next plan is empty.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PROVIDER_SOURCE, Standin, TerraformWorkspace, hcl_string, requires_provider  # noqa: E402

PROJECT = "7c9e1b3d-5f7a-4c9e-8b1d-3f5a7c9e1b35"
INSTANCES = 10


def service_account_key():
    """A key document with a new RSA key of its own, as the key flow reads it."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path],
                       check=True, capture_output=True)
        with open(path) as f:
            private_key = f.read()
    return json.dumps({
        "id": "0d4f2c1e-8b7a-4c3d-9e2f-1a0b9c8d7e6f", "publicKey": "unused", "createdAt": "2026-01-02T03:04:05Z",
        "keyType": "USER_MANAGED", "keyOrigin": "GENERATED", "keyAlgorithm": "RSA_2048", "active": True,
        "credentials": {"kid": "kid-1", "iss": "sa@example.invalid", "sub": "6f1b8e5a-3c2d-4e5f-9a8b-7c6d5e4f3a2b",
                        "aud": "https://token.example.invalid", "privateKey": private_key}})


def config(api, key):
    instances = "".join(f"""
resource "quorvexprivatepreview_sqlservertarnalpha_instance" "i{n}" {{
  project_id      = "{PROJECT}"
  name            = "ledger-{n}"
  backup_schedule = "0 3 * * *"
  flavor_id       = "4.16-single"
  retention_days  = 32
  version         = "2022"
  storage = {{
    class = "premium-perf12"
    size  = 50
  }}
  network = {{
    acl = ["192.0.2.0/24"]
  }}
}}
""" for n in range(INSTANCES))
    return f"""terraform {{
  required_providers {{
    quorvexprivatepreview = {{ source = "{PROVIDER_SOURCE}" }}
  }}
}}

provider "quorvexprivatepreview" {{
  sqlservertarn_custom_endpoint = {hcl_string(api.sqlserver_url)}
  token_custom_endpoint         = {hcl_string(api.token_url)}
  service_account_key           = {hcl_string(key)}
}}
""" + instances


@requires_provider(scaled=True)
class TokenRenewalTest(unittest.TestCase):
    def test_a_failed_renewal_fails_no_wait(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            # Tokens of a minute; each create waits through 40 reads, 5 s apart on the provider's clock.
            api.token_lifetime(60)
            api.script("instance", service="sqlserver", generation="v3alpha1",
                       statuses=["PENDING"] * 40 + ["READY"])
            api.fault("/token", 500, method="POST", query={"grant_type": "refresh_token"})
            tf.write(config(api, service_account_key()))
            tf.apply()

            grants = [(r["body"]["grant_type"], r["status"]) for r in api.requests("POST", "/token")]
            self.assertIn(("refresh_token", 500), grants)
            self.assertEqual(grants[0], ("urn:ietf:params:oauth:grant-type:jwt-bearer", 200))
            self.assertEqual(api.faults(), [])
            resources = tf.state_json()["resources"]
            self.assertEqual(len(resources), INSTANCES)
            for resource in resources:
                for instance in resource["instances"]:
                    self.assertNotIn("status", instance, f"{resource['name']} is {instance.get('status')}")
            self.assertEqual(len(api.sqlserver_objects("v3alpha1")["instances"]), INSTANCES)
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()
            self.assertTrue(api.is_empty())


if __name__ == "__main__":
    unittest.main()
