"""End to end: the README's ways to try the provider against the stand-in work as written, and
show no secret.

Its stand-in command, its commands that write a key, its export of the token and its provider
blocks are taken from README.md as they stand; only the stand-in's port is the one this run got.
"""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PROVIDER_SOURCE, Standin, TerraformWorkspace, requires_provider  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def indented_blocks(text):
    """The README's code blocks: runs of lines indented by four blanks."""
    blocks, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip() == "":
            blocks.append("\n".join(block))
            block = []
    return blocks


def configuration(provider):
    """A configuration with the README's provider block and a data source that reads."""
    return f"""terraform {{
  required_providers {{
    quorvexprivatepreview = {{ source = "{PROVIDER_SOURCE}" }}
  }}
}}

{provider}

data "quorvexprivatepreview_postgrestarnalpha_flavor" "f" {{
  project_id    = "8f1c6a2e-5b0d-4c7e-9a3f-2d4b6e8a0c11"
  region        = "eu01"
  cpu           = 2
  ram           = 4
  node_type     = "Single"
  storage_class = "premium-perf6"
}}
"""


@requires_provider()
class ReadmeTest(unittest.TestCase):
    def setUp(self):
        with open(README) as f:
            self.blocks = indented_blocks(f.read())
        [standin] = [b for b in self.blocks if b.startswith("python3 testing/standin/standin.py")]
        self.token = re.search(r"--token (\S+)", standin).group(1)
        self.port = re.search(r"--port (\d+)", standin).group(1)
        self.providers = [b for b in self.blocks if b.startswith('provider "quorvexprivatepreview"')]
        self.assertEqual(len(self.providers), 2)

    def local(self, text, api):
        """TEXT with the README's stand-in address replaced by this run's."""
        return text.replace(f"http://127.0.0.1:{self.port}", api.base_url)

    def assert_planned_quietly(self, result):
        self.assertNotIn(self.token, result.stdout + result.stderr)
        # The dev_overrides warning is the only one: nothing deprecated is used.
        self.assertEqual(re.findall(r"Warning: .*", result.stdout + result.stderr),
                         ["Warning: Provider development overrides are in effect"])

    def test_the_stand_in_walkthrough_runs_as_written(self):
        [export] = [b for b in self.blocks if b.startswith("export ")]
        name, value = export[len("export "):].split("=", 1)
        self.assertEqual((name, value), ("QUORVEX_SERVICE_ACCOUNT_TOKEN", self.token))
        [provider] = [b for b in self.providers if "service_account_key_path" not in b]
        # No block of the README writes a secret into a configuration.
        for block in self.blocks:
            self.assertNotIn("service_account_token", block)
            if not block.startswith(("python3 ", "export ")):
                self.assertNotIn(self.token, block)

        with Standin(token=self.token) as api, TerraformWorkspace() as tf:
            tf.write(configuration(self.local(provider, api)))
            env = tf.env
            tf.env = lambda: dict(env(), **{name: value})
            result = tf.run(["plan"], check=True)
            self.assertTrue(api.requests("GET"), "the data source read nothing")
            self.assertEqual(api.requests("POST", "/token"), [])
            self.assert_planned_quietly(result)

    def test_the_key_flow_walkthrough_runs_as_written(self):
        [commands] = [b for b in self.blocks if b.startswith("openssl ")]
        [provider] = [b for b in self.providers if "service_account_key_path" in b]
        self.assertIn(f'token_custom_endpoint         = "http://127.0.0.1:{self.port}/token"', provider)

        with Standin(token=self.token) as api, TerraformWorkspace() as tf:
            subprocess.run(["bash", "-euo", "pipefail", "-c", self.local(commands, api)], cwd=tf.dir, check=True,
                           capture_output=True, env=tf.env())
            tf.write(configuration(self.local(provider, api)))
            result = tf.run(["plan"], check=True)
            grants = [(r["body"]["grant_type"], r["status"]) for r in api.requests("POST", "/token")]
            self.assertEqual(grants, [("urn:ietf:params:oauth:grant-type:jwt-bearer", 200)])
            reads = api.requests("GET")
            self.assertTrue(reads, "the data source read nothing")
            self.assertTrue(all(r["status"] == 200 for r in reads), reads)
            self.assert_planned_quietly(result)


if __name__ == "__main__":
    unittest.main()
