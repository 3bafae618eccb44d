"""End to end: the README's way to try the provider against the stand-in works as written, and
shows no secret.

Its stand-in command, its export of the token and its provider block are taken from README.md as
they stand; only the stand-in's port is the one this run got.
"""

import os
import re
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


@requires_provider()
class ReadmeTest(unittest.TestCase):
    def test_the_stand_in_walkthrough_runs_as_written(self):
        with open(README) as f:
            blocks = indented_blocks(f.read())
        [standin] = [b for b in blocks if b.startswith("python3 testing/standin/standin.py")]
        token = re.search(r"--token (\S+)", standin).group(1)
        port = re.search(r"--port (\d+)", standin).group(1)
        [export] = [b for b in blocks if b.startswith("export ")]
        name, value = export[len("export "):].split("=", 1)
        self.assertEqual((name, value), ("QUORVEX_SERVICE_ACCOUNT_TOKEN", token))
        providers = [b for b in blocks if b.startswith('provider "quorvexprivatepreview"')]
        self.assertEqual(len(providers), 1)
        # No block of the README writes a secret into a configuration.
        for block in blocks:
            self.assertNotIn("service_account_token", block)
            if not block.startswith(("python3 ", "export ")):
                self.assertNotIn(token, block)

        with Standin(token=token) as api, TerraformWorkspace() as tf:
            provider = providers[0].replace(f"http://127.0.0.1:{port}", api.base_url)
            tf.write(f"""terraform {{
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
""")
            env = tf.env
            tf.env = lambda: dict(env(), **{name: value})
            result = tf.run(["plan"], check=True)
            self.assertTrue(api.requests("GET"), "the data source read nothing")
            self.assertNotIn(token, result.stdout + result.stderr)
            # The dev_overrides warning is the only one: nothing deprecated is used.
            self.assertEqual(re.findall(r"Warning: .*", result.stdout + result.stderr),
                             ["Warning: Provider development overrides are in effect"])


if __name__ == "__main__":
    unittest.main()
