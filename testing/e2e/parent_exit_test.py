"""End to end: the provider ends its calls when Terraform stops it, and ends when Terraform is gone.

Terraform killed with SIGKILL never calls Shutdown; a provider waiting on the service would otherwise
run on for its whole wait. Ctrl-C makes Terraform stop the provider, whose waits must end then, and
the state keeps what was created. Runs the shipped build: its waits take real minutes (the SQL Server
user create pauses 90 s before it first reads the new user).
"""

import contextlib
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (PROVIDER_BINARY, Standin, TerraformWorkspace, api_path, await_request, flat,  # noqa: E402
                     provider_block, provider_dir, requires_provider)
from database_support import PROJECT, REGION, make_instance, state_instance  # noqa: E402
from sqlserver_database_user_test import ALPHA, BETA  # noqa: E402

MAGIC_COOKIE = ("TF_PLUGIN_MAGIC_COOKIE", "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2")
# Only bounds a failure: a provider that stays is reported instead of hanging the run.
EXIT_BOUND = 60
# Terraform stops in about a second after Ctrl-C, the provider within one of its parent's death;
# generous for a loaded machine, far short of the waits they would otherwise sit out.
STOP_BOUND = 10
# Seconds after the user's POST: surely inside the create's 90-s pause.
INTO_THE_PAUSE = 3


def wait_for_exit(test, pid):
    """Waits for process `pid` (not our child) to end: its pidfd turns readable."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        ready, _, _ = select.select([fd], [], [], EXIT_BOUND)
        test.assertTrue(ready, f"the provider (pid {pid}) still runs {EXIT_BOUND} s after its parent died")
    finally:
        os.close(fd)


def read_line(test, stream):
    """A line from `stream`, failing rather than hanging when none comes."""
    ready, _, _ = select.select([stream], [], [], EXIT_BOUND)
    test.assertTrue(ready, f"nothing to read within {EXIT_BOUND} s")
    return stream.readline()


def children(pid):
    """The pids of the children of every thread of `pid`."""
    found = set()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.update(int(p) for p in f.read().split())
        except FileNotFoundError:
            pass
    return found


def provider_children(pid):
    found = set()
    for child in children(pid):
        try:
            if os.path.basename(os.readlink(f"/proc/{child}/exe")) == PROVIDER_BINARY:
                found.add(child)
        except FileNotFoundError:
            pass
    return found


@contextlib.contextmanager
def applying(tf):
    """`terraform apply` started in TF; at the end, whatever of its process group is left is killed."""
    terraform = tf.start(["apply", "-auto-approve"])
    try:
        yield terraform
    finally:
        try:
            os.killpg(terraform.pid, signal.SIGKILL)  # also a provider that stayed
        except ProcessLookupError:
            pass
        terraform.communicate()


@requires_provider()
@requires_provider(scaled=True)
class ParentExitTest(unittest.TestCase):
    def test_an_idle_provider_exits_and_cleans_up(self):
        binary = os.path.join(provider_dir(), PROVIDER_BINARY)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TF_", "PLUGIN_", "QUORVEX_"))}
        env[MAGIC_COOKIE[0]] = MAGIC_COOKIE[1]
        env["PLUGIN_PROTOCOL_VERSIONS"] = "6"
        pid_read, pid_write = os.pipe()
        # A parent in between that reports the provider's pid on the pipe and dies on command.
        parent = subprocess.Popen(["/bin/sh", "-c", f'"$0" & echo $! >&{pid_write}; wait', binary], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  pass_fds=(pid_write,), text=True)
        os.close(pid_write)
        pid = None
        try:
            with os.fdopen(pid_read) as f:
                pid = int(read_line(self, f))
            handshake = read_line(self, parent.stdout).strip().split("|")
            self.assertEqual(handshake[:3], ["1", "6", "unix"], handshake)
            socket_dir = os.path.dirname(handshake[3])
            self.assertTrue(os.path.isdir(socket_dir))

            parent.send_signal(signal.SIGKILL)
            parent.wait()
            wait_for_exit(self, pid)
            # A clean stop, not a crash: the socket directory is gone and stdout ended.
            self.assertFalse(os.path.exists(socket_dir))
            self.assertEqual(parent.stdout.read(), "")
        finally:
            for leftover in filter(None, [pid, parent.pid]):
                try:
                    os.kill(leftover, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            parent.wait()
            parent.stdout.close()

    def test_a_waiting_provider_exits_when_terraform_is_killed(self):
        with Standin() as api:
            postgres, sqlserver = make_instance(api), ALPHA.make_instance(api)
            # Never found: the create would wait out its 15 minutes.
            api.script("user", notFoundGets=10**6)
            cases = [
                # (name, configuration, the request after which the provider waits, seconds after it)
                ("polling", f"""
resource "quorvexprivatepreview_postgrestarnalpha_user" "u" {{
  project_id  = "{PROJECT}"
  instance_id = "{postgres}"
  name        = "alice"
}}
""", ("GET", api_path(PROJECT, REGION, f"/instances/{postgres}/users/*")), 0),
                ("first pause", ALPHA.user_block(sqlserver, "app", ["login"]),
                 ("POST", ALPHA.path(f"/instances/{sqlserver}/users")), INTO_THE_PAUSE),
            ]
            for name, config, (method, path), into in cases:
                with self.subTest(name), TerraformWorkspace() as tf:
                    tf.write(provider_block(api) + config)
                    with applying(tf) as terraform:
                        await_request(api, method, path, terraform)
                        time.sleep(into)
                        providers = provider_children(terraform.pid)
                        self.assertEqual(len(providers), 1, providers)
                        terraform.send_signal(signal.SIGKILL)
                        terraform.wait()
                        killed = time.monotonic()
                        for pid in providers:
                            wait_for_exit(self, pid)
                        self.assertLess(time.monotonic() - killed, STOP_BOUND)

    def test_ctrl_c_in_the_user_create_pause_keeps_the_user(self):
        for generation in (ALPHA, BETA):
            with self.subTest(generation.VERSION), Standin() as api, TerraformWorkspace() as tf:
                instance = generation.make_instance(api)
                tf.write(provider_block(api) + generation.user_block(instance, "app", ["login"]))
                with applying(tf) as terraform:
                    await_request(api, "POST", generation.path(f"/instances/{instance}/users"), terraform)
                    time.sleep(INTO_THE_PAUSE)
                    # Ctrl-C in a terminal signals the whole group, the provider included.
                    os.killpg(terraform.pid, signal.SIGINT)
                    try:
                        _, stderr = terraform.communicate(timeout=STOP_BOUND)
                    except subprocess.TimeoutExpired:
                        self.fail(f"terraform still runs {STOP_BOUND} s after Ctrl-C")
                self.assertEqual(terraform.returncode, 1, stderr)
                self.assertIn("Instance creation waiting: the wait was stopped (Ctrl-C or Terraform's stop) The "
                              'service may still be making the user "app". It exists, and Terraform keeps it in the '
                              "state as tainted", flat(stderr))
                [stored] = generation.objects(api)["users"]
                entry = state_instance(tf, f"{generation.type_name('user')}.u")
                self.assertEqual(entry.get("status"), "tainted")
                self.assertEqual(entry["attributes"]["user_id"], stored["id"])
                self.assertEqual(entry["attributes"]["password"], stored["password"])
                # The scaled build destroys: its delete wait takes no real time.
                with TerraformWorkspace(scaled=True) as fast:
                    for name in ("main.tf", "terraform.tfstate"):
                        shutil.copy(os.path.join(tf.dir, name), fast.dir)
                    fast.destroy()
                self.assertEqual(generation.objects(api)["users"], [])


if __name__ == "__main__":
    unittest.main()
