"""End-to-end harness: the real terraform CLI, the provider through dev_overrides, the stand-in.

    import unittest
    from harness import Standin, TerraformWorkspace, provider_block, requires_provider

    @requires_provider(scaled=True)
    class InstanceTest(unittest.TestCase):
        def test_create(self):
            with Standin() as api, TerraformWorkspace(scaled=True) as tf:
                tf.write(provider_block(api) + '''
                    resource "quorvexprivatepreview_postgrestarnalpha_instance" "a" { ... }''')
                tf.apply()
                self.assertEqual(tf.plan(), 0)
                tf.destroy()
                self.assertTrue(api.is_empty())

QV_PROVIDER_DIR (and QV_SCALED_PROVIDER_DIR, the build whose clock runs faster) name the
directories holding terraform-provider-quorvexprivatepreview; CTest sets both.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin_client import Standin, api_path, sqlserver_path  # noqa: E402,F401  (re-exported for tests)

PROVIDER_SOURCE = "registry.terraform.io/quorvex/quorvexprivatepreview"
PROVIDER_BINARY = "terraform-provider-quorvexprivatepreview"
TERRAFORM = shutil.which("terraform") or "/usr/local/bin/terraform"
# Commands that would otherwise stop to ask.
PROMPTING_COMMANDS = {"apply", "plan", "destroy", "import", "refresh"}
# Commands of two words: the flags go after both.
COMMAND_GROUPS = {"providers", "state", "workspace"}


def provider_dir(scaled=False):
    """The directory with the provider binary, or None while it is not built."""
    directory = os.environ.get("QV_SCALED_PROVIDER_DIR" if scaled else "QV_PROVIDER_DIR")
    if directory and os.access(os.path.join(directory, PROVIDER_BINARY), os.X_OK):
        return os.path.abspath(directory)
    return None


def requires_provider(scaled=False):
    """Skips a test or test class until the provider binary and terraform are there."""
    if not os.access(TERRAFORM, os.X_OK):
        return unittest.skip("terraform is not installed")
    variable = "QV_SCALED_PROVIDER_DIR" if scaled else "QV_PROVIDER_DIR"
    return unittest.skipUnless(provider_dir(scaled), f"no {PROVIDER_BINARY} in ${variable}")


def hcl_string(text):
    # JSON string escapes are valid HCL; template sequences must not be interpreted.
    return json.dumps(text).replace("${", "$${").replace("%{", "%%{")


def provider_block(standin=None, *, endpoint=None, sqlserver_endpoint=None, token=None, extra=""):
    """The terraform block with the provider's source and a provider block for the static token flow.

    Both services' endpoints name the stand-in unless given."""
    endpoint = endpoint if endpoint is not None else standin.base_url
    sqlserver_endpoint = sqlserver_endpoint if sqlserver_endpoint is not None else standin.sqlserver_url
    token = token if token is not None else standin.token
    return f"""terraform {{
  required_providers {{
    quorvexprivatepreview = {{ source = "{PROVIDER_SOURCE}" }}
  }}
}}

provider "quorvexprivatepreview" {{
  postgrestarn_custom_endpoint  = {hcl_string(endpoint)}
  sqlservertarn_custom_endpoint = {hcl_string(sqlserver_endpoint)}
  service_account_token         = {hcl_string(token)}
{extra}}}
"""


def flat(text):
    """TEXT on one line, its runs of white space one space each: Terraform wraps long messages."""
    return " ".join(text.split())


def printed_commands(stderr):
    """(address, command) for each diagnostic in STDERR that ends with a command to run: the address
    on its "with" line, and the command's line as printed, which Terraform leaves unwrapped."""
    found = []
    for diagnostic in re.split(r"^(?:Error|Warning): ", stderr, flags=re.M)[1:]:
        commands = [line for line in diagnostic.splitlines() if line.startswith(" terraform ")]
        where = re.search(r"^  with (.+),$", diagnostic, flags=re.M)
        if commands:
            found.append((where.group(1) if where else None, commands[-1]))
    return found


def await_request(api, method, path, process, bound=120):
    """Returns once the stand-in has logged a METHOD request to PATH (a glob); fails when PROCESS
    ends first or nothing comes within BOUND seconds."""
    deadline = time.monotonic() + bound
    while not api.requests(method, path):
        if process.poll() is not None:
            raise AssertionError(f"{' '.join(process.args[1:3])} ended before it sent {method} {path}")
        if time.monotonic() > deadline:
            raise AssertionError(f"no {method} {path} within {bound} s")
        time.sleep(0.05)


class TerraformError(AssertionError):
    def __init__(self, result):
        self.result = result
        super().__init__(f"terraform {' '.join(result.args[1:])} exited {result.returncode}\n"
                         f"--- stdout\n{result.stdout}\n--- stderr\n{result.stderr}")


class TerraformWorkspace:
    """A private working directory, CLI configuration and HOME for terraform runs."""

    def __init__(self, provider_directory=None, *, scaled=False, provider_log=False, timeout=600):
        self.provider_directory = provider_directory or provider_dir(scaled)
        if self.provider_directory is None:
            raise unittest.SkipTest(f"no {PROVIDER_BINARY} built")
        self.timeout = timeout
        self.dir = tempfile.mkdtemp(prefix="qv-e2e-")
        self.cli_config = os.path.join(self.dir, "dev.tfrc")
        self.log_path = os.path.join(self.dir, "provider.log") if provider_log else None
        self.last_plan = None  # the CompletedProcess of the latest plan(), for failure messages
        with open(self.cli_config, "w") as f:
            f.write(f"""provider_installation {{
  dev_overrides {{
    "{PROVIDER_SOURCE}" = {hcl_string(self.provider_directory)}
  }}
  direct {{}}
}}
""")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self):
        # Credentials and log settings of the calling shell must not leak into the provider.
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TF_", "QUORVEX_", "CHECKPOINT_"))}
        env.update(TF_CLI_CONFIG_FILE=self.cli_config, CHECKPOINT_DISABLE="1", TF_IN_AUTOMATION="1",
                   HOME=self.dir)
        if self.log_path:
            env.update(TF_LOG_PROVIDER="trace", TF_LOG_PATH=self.log_path)
        return env

    def write(self, text, name="main.tf"):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def start(self, args):
        """Starts terraform ARGS here and returns the process; always -no-color, and -input=false
        where it could prompt. Its own process group holds the providers it starts, as a terminal's
        would: signal the group to stand for Ctrl-C, or to end everything."""
        args = list(args)
        words = 2 if args and args[0] in COMMAND_GROUPS else 1
        flags = ["-no-color"] + (["-input=false"] if args and args[0] in PROMPTING_COMMANDS else [])
        command = [TERRAFORM] + args[:words] + flags + args[words:]
        return subprocess.Popen(command, cwd=self.dir, env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)

    def run(self, args, check=False, timeout=None):
        """Runs terraform ARGS here (see start) and waits for it."""
        process = self.start(args)
        command = process.args
        try:
            stdout, stderr = process.communicate(timeout=timeout or self.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                stdout, stderr = process.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                stdout, stderr = process.communicate()
            raise TerraformError(subprocess.CompletedProcess(command, "timeout", stdout, stderr)) from None
        result = subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
        if check and result.returncode != 0:
            raise TerraformError(result)
        return result

    def shell(self, line, stdin=""):
        """Runs LINE here as a POSIX shell that it is pasted into would, with STDIN as its input."""
        return subprocess.run(["sh", "-c", line], cwd=self.dir, env=self.env(), input=stdin, capture_output=True,
                              text=True, timeout=self.timeout)

    def apply(self, *args):
        return self.run(["apply", "-auto-approve", *args], check=True)

    def destroy(self, *args):
        return self.run(["destroy", "-auto-approve", *args], check=True)

    def import_(self, address, id, *args):
        return self.run(["import", *args, address, id], check=True)

    def validate(self):
        return self.run(["validate"], check=True)

    def plan(self, *args, detailed_exitcode=True):
        """The exit code: 0 no changes, 2 changes (only with detailed_exitcode); errors raise."""
        result = self.run(["plan", *(["-detailed-exitcode"] if detailed_exitcode else []), *args])
        if result.returncode not in (0, 2):
            raise TerraformError(result)
        self.last_plan = result
        return result.returncode

    def show_json(self):
        """`terraform show -json` of the state."""
        return json.loads(self.run(["show", "-json"], check=True).stdout)

    def state_json(self):
        """The state file as terraform wrote it (sensitive values and identities included)."""
        with open(os.path.join(self.dir, "terraform.tfstate")) as f:
            return json.load(f)

    def providers_schema_json(self):
        return json.loads(self.run(["providers", "schema", "-json"], check=True).stdout)

    def provider_log(self):
        """What the provider logged; needs provider_log=True."""
        if not self.log_path:
            raise ValueError("workspace made without provider_log=True")
        if not os.path.exists(self.log_path):
            return ""
        with open(self.log_path) as f:
            return f.read()
