"""Starts the stand-in as a child process and talks to it: service calls and admin routes.

Shared by the stand-in's own test and the end-to-end harness."""

import fnmatch
import http.client
import json
import os
import secrets
import selectors
import subprocess
import tempfile
import urllib.parse

STANDIN_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin.py")
PYTHON = "/usr/bin/python3"
USER_AGENT = "quorvex-terraform-provider/standin-client"
SQLSERVER_BASE = "/sqlserver"  # where the stand-in serves the SQL Server interface


class Reply:
    def __init__(self, status, headers, raw):
        self.status = status
        self.headers = headers
        self.raw = raw
        try:
            self.body = json.loads(raw) if raw else None
        except ValueError:
            self.body = raw.decode("utf-8", "replace")

    def __repr__(self):
        return f"Reply({self.status}, {self.body!r})"


def api_path(project, region, suffix=""):
    return f"/v3alpha1/projects/{project}/regions/{region}{suffix}"


def sqlserver_path(generation, project, region, suffix=""):
    """A SQL Server path of the generation "v3alpha1" or "v3beta1", below the stand-in's base URL."""
    return f"{SQLSERVER_BASE}/{generation}/projects/{project}/regions/{region}{suffix}"


class Standin:
    """The stand-in on 127.0.0.1, any free port. Use as a context manager."""

    def __init__(self, token=None, start_timeout=10):
        self.token = token or secrets.token_hex(16)
        self.start_timeout = start_timeout
        self.process = None
        self.base_url = None
        self._stderr = None

    # ---- lifecycle

    def start(self):
        self._stderr = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([PYTHON, STANDIN_PY, "--token", self.token],
                                        stdout=subprocess.PIPE, stderr=self._stderr,
                                        stdin=subprocess.DEVNULL, text=True)
        with selectors.DefaultSelector() as sel:
            sel.register(self.process.stdout, selectors.EVENT_READ)
            if not sel.select(self.start_timeout):
                self.stop()
                raise RuntimeError("stand-in did not report its URL in time")
        line = self.process.stdout.readline().strip()
        if not line.startswith("http://127.0.0.1:"):
            self.stop()
            raise RuntimeError(f"stand-in did not start: {line!r} {self.stderr_text()}")
        self.base_url = line
        parts = urllib.parse.urlsplit(line)
        self._address = (parts.hostname, parts.port)
        return self

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process = None

    @property
    def token_url(self):
        """The provider's token_custom_endpoint, for the key flow."""
        return self.base_url + "/token"

    @property
    def sqlserver_url(self):
        """The provider's sqlservertarn_custom_endpoint."""
        return self.base_url + SQLSERVER_BASE

    def stderr_text(self):
        if self._stderr is None:
            return ""
        self._stderr.seek(0)
        return self._stderr.read()

    def __enter__(self):
        return self.start()

    def __exit__(self, exc_type, exc, tb):
        self.stop()
        failures = self.stderr_text()
        self._stderr.close()
        # A traceback means the stand-in itself broke: never let that pass as a provider result.
        if exc_type is None and "Traceback" in failures:
            raise AssertionError("the stand-in failed while serving:\n" + failures)
        return False

    # ---- raw calls

    def call(self, method, path, body=None, headers=None, timeout=30):
        """One request; headers maps names to values, None removing a default header."""
        sent = {"Authorization": f"Bearer {self.token}", "User-Agent": USER_AGENT,
                "Accept": "application/json"}
        data = None
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            sent["Content-Type"] = "application/json"
        for name, value in (headers or {}).items():
            if value is None:
                sent.pop(name, None)
            else:
                sent[name] = value
        conn = http.client.HTTPConnection(*self._address, timeout=timeout)
        try:
            # skip_accept_encoding keeps http.client from adding headers of its own.
            conn.putrequest(method, path, skip_accept_encoding=True)
            for name, value in sent.items():
                conn.putheader(name, value)
            if data is not None:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
            response = conn.getresponse()
            return Reply(response.status, response.headers, response.read())
        finally:
            conn.close()

    def admin(self, method, route, body=None):
        reply = self.call(method, "/__admin/" + route, body, headers={"Authorization": None})
        if reply.status >= 300:
            raise RuntimeError(f"admin {method} {route}: {reply.status} {reply.body}")
        return reply.body

    # ---- admin helpers (shapes documented at the top of standin.py and sqlserver.py)

    def reset(self):
        self.admin("POST", "reset")

    def script(self, kind, id=None, **settings):
        """A script of the kind; SQL Server ones name service="sqlserver" and the generation among the settings."""
        body = dict(settings, kind=kind)
        if id is not None:
            body["id"] = id
        self.admin("POST", "script", body)

    def fault(self, path, status=None, method="*", count=1, query=None, body=None, raw_body=None, content_type=None,
              after=False, no_answer=False, retry_after=None):
        """The next `count` matching requests get `status` (or, `no_answer`, a closed connection); `after`: once
        the request has been carried out; `retry_after`: the reply's Retry-After."""
        fault = {"method": method, "path": path, "count": count}
        if status is not None:
            fault["status"] = status
        if after:
            fault["after"] = True
        if no_answer:
            fault["noAnswer"] = True
        if content_type is not None:
            fault["contentType"] = content_type
        if query is not None:
            fault["query"] = query
        if body is not None:
            fault["body"] = body
        if raw_body is not None:
            fault["rawBody"] = raw_body
        if retry_after is not None:
            fault["retryAfter"] = retry_after
        return self.admin("POST", "faults", fault)["id"]

    def token_lifetime(self, seconds):
        """How long the tokens of /token issued from now on last."""
        self.admin("POST", "tokens", {"lifetime": seconds})

    def faults(self):
        return self.admin("GET", "faults")["faults"]

    def delete(self, kind, id, **service):
        """An out-of-band delete; SQL Server objects need service="sqlserver" and generation=...."""
        self.admin("POST", "delete", dict(service, kind=kind, id=id))

    def requests(self, method=None, path=None):
        """The logged service requests, optionally only those of a method and a path glob."""
        return [r for r in self.admin("GET", "requests")["requests"]
                if (method is None or r["method"] == method)
                and (path is None or fnmatch.fnmatchcase(r["path"], path))]

    def objects(self):
        return self.admin("GET", "objects")

    def sqlserver_objects(self, generation):
        return self.objects()["sqlserver"][generation]

    def is_empty(self):
        """True when no service holds any object."""
        def empty(objects):
            return all(empty(v) for v in objects.values()) if isinstance(objects, dict) else not objects
        return empty(self.objects())

    def flavors(self):
        return self.admin("GET", "flavors")["flavors"]

    def set_flavors(self, flavors):
        self.admin("PUT", "flavors", {"flavors": flavors})
