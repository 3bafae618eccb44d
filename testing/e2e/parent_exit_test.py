"""End to end: the provider ends when the process that started it is gone.

Terraform killed with SIGKILL never calls Shutdown; a provider waiting on the service would otherwise
run on for its whole wait. Runs the shipped build: its waits take real minutes.
"""

import os
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (PROVIDER_BINARY, TERRAFORM, Standin, TerraformWorkspace, api_path, provider_block,  # noqa: E402
                     provider_dir, requires_provider)
from database_support import PROJECT, REGION, make_instance  # noqa: E402

MAGIC_COOKIE = ("TF_PLUGIN_MAGIC_COOKIE", "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2")
# Only bounds a failure: a provider that stays is reported instead of hanging the run.
EXIT_BOUND = 60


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


@requires_provider()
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
        with Standin() as api, TerraformWorkspace() as tf:
            instance = make_instance(api)
            users = api_path(PROJECT, REGION, f"/instances/{instance}/users/*")
            # Never found: the create would wait out its 15 minutes.
            api.script("user", notFoundGets=10**6)
            tf.write(provider_block(api) + f"""
resource "quorvexprivatepreview_postgrestarnalpha_user" "u" {{
  project_id  = "{PROJECT}"
  instance_id = "{instance}"
  name        = "alice"
}}
""")
            command = [TERRAFORM, "apply", "-no-color", "-input=false", "-auto-approve"]
            terraform = subprocess.Popen(command, cwd=tf.dir, env=tf.env(), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
            try:
                # The create waits once the service has been asked for the user.
                deadline = time.monotonic() + 120
                while not api.requests("GET", users):
                    self.assertIsNone(terraform.poll(), "terraform ended before the create waited")
                    self.assertLess(time.monotonic(), deadline, "the create never asked for the user")
                    time.sleep(0.1)
                providers = provider_children(terraform.pid)
                self.assertEqual(len(providers), 1, providers)
                terraform.send_signal(signal.SIGKILL)
                terraform.wait()
                for pid in providers:
                    wait_for_exit(self, pid)
            finally:
                try:
                    os.killpg(terraform.pid, signal.SIGKILL)  # also a provider that stayed
                except ProcessLookupError:
                    pass
                terraform.wait()


if __name__ == "__main__":
    unittest.main()
