#!/usr/bin/env python3
"""Smoke test of the end-to-end harness itself."""

import json
import os
import tempfile
import unittest
from unittest import mock

from harness import (PROVIDER_SOURCE, Standin, TerraformError, TerraformWorkspace, hcl_string, provider_block,
                     provider_dir, requires_provider)


class StandinTest(unittest.TestCase):
    def test_starts_serves_and_stops(self):
        with Standin() as api:
            self.assertEqual(api.call("GET", "/v3alpha1/projects/p/regions/eu01/flavors").status, 200)
            process = api.process
        # Reaped, so its port is closed. Probing the port instead could reach whoever took the number since.
        self.assertIsNotNone(process.returncode)


class WorkspaceTest(unittest.TestCase):
    """What needs no provider: the CLI configuration, the environment, the flags."""

    def setUp(self):
        self.binary_dir = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, self.binary_dir)

    def test_terraform_reads_the_private_cli_configuration(self):
        leaking = {"QUORVEX_SERVICE_ACCOUNT_TOKEN": "from-the-shell", "TF_LOG": "trace", "HOME": "/root"}
        with mock.patch.dict(os.environ, leaking), \
                TerraformWorkspace(self.binary_dir, provider_log=True) as tf:
            with open(tf.cli_config) as f:
                self.assertIn(f'"{PROVIDER_SOURCE}" = "{self.binary_dir}"', f.read())
            env = tf.env()
            self.assertEqual((env["HOME"], env["CHECKPOINT_DISABLE"], env["TF_IN_AUTOMATION"]), (tf.dir, "1", "1"))
            self.assertEqual((env["TF_LOG_PROVIDER"], env["TF_LOG_PATH"]), ("trace", tf.log_path))
            self.assertNotIn("QUORVEX_SERVICE_ACCOUNT_TOKEN", env)
            self.assertNotIn("TF_LOG", env)
            result = tf.run(["version"], check=True)
            self.assertNotIn("CLI configuration", result.stdout + result.stderr)
            # A command of two words takes its flags after both.
            self.assertEqual(tf.run(["providers", "schema", "-json"], check=True).returncode, 0)
            workdir = tf.dir
        self.assertFalse(os.path.exists(workdir))

    def test_hcl_strings_survive_terraform(self):
        tricky = 'quo"te back\\slash ${not.a.reference} %{ if x } \u00e9'
        with TerraformWorkspace(self.binary_dir) as tf:
            tf.write(f"output \"t\" {{ value = {hcl_string(tricky)} }}\n")
            tf.apply()
            self.assertEqual(json.loads(tf.run(["output", "-json", "t"], check=True).stdout), tricky)

    def test_a_run_past_its_timeout_is_ended(self):
        with TerraformWorkspace(self.binary_dir) as tf:
            # A run that never ends by itself, however fast or slow the machine.
            tf.write('resource "terraform_data" "w" {\n  provisioner "local-exec" { command = "sleep infinity" }\n}\n')
            with self.assertRaisesRegex(TerraformError, "exited timeout"):
                tf.run(["apply", "-auto-approve"], timeout=1)

    def test_workspace_skips_without_a_binary(self):
        with mock.patch.dict(os.environ, {"QV_PROVIDER_DIR": self.binary_dir}):
            self.assertIsNone(provider_dir())
            with self.assertRaises(unittest.SkipTest):
                TerraformWorkspace()


class ProviderTest(unittest.TestCase):
    def validate_empty_configuration(self, scaled):
        with Standin() as api, TerraformWorkspace(scaled=scaled) as tf:
            tf.write(provider_block(api))
            result = tf.validate()
            self.assertIn("The configuration is valid", result.stdout)
            schema = tf.providers_schema_json()
            self.assertIn(PROVIDER_SOURCE, schema["provider_schemas"])
            self.assertEqual(api.requests(), [], "validate calls no service")

    @requires_provider()
    def test_validate_with_the_shipped_build(self):
        self.validate_empty_configuration(scaled=False)

    @requires_provider(scaled=True)
    def test_validate_with_the_scaled_build(self):
        self.validate_empty_configuration(scaled=True)


if __name__ == "__main__":
    unittest.main()
