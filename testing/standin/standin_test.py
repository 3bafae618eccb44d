#!/usr/bin/env python3
"""Drives a running stand-in through its service and admin routes."""

import base64
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_client import PYTHON, STANDIN_PY, Standin, api_path, sqlserver_path  # noqa: E402

P = api_path("p1", "eu01")
INSTANCE = {
    "backupSchedule": "0 2 * * *", "flavorId": "c2m4-single", "name": "orders",
    "network": {"acl": ["192.0.2.0/24"]}, "replicas": 1, "retentionDays": 7,
    "storage": {"performanceClass": "premium-perf2", "size": 10}, "version": "16",
}
ERROR_KEYS = {"code", "message", "traceId", "type"}
PAGINATION_KEYS = {"page", "size", "sort", "totalPages", "totalRows"}


class Case(unittest.TestCase):
    """One stand-in for the tests of a class, reset before each."""

    @classmethod
    def setUpClass(cls):
        cls.standin = Standin().start()

    @classmethod
    def tearDownClass(cls):
        cls.standin.__exit__(None, None, None)

    def setUp(self):
        self.s = self.standin
        self.s.reset()

    # ---- helpers

    def call(self, method, path, body=None, expect=None, **kw):
        reply = self.s.call(method, path, body, **kw)
        self.assertTrue(reply.headers.get("x-trace-id"), "every reply carries x-trace-id")
        self.assertEqual(reply.headers.get("Content-Type"), "application/json")
        if reply.status >= 400:
            self.assertEqual(set(reply.body), ERROR_KEYS, reply.body)
            self.assertEqual(reply.body["code"], reply.status)
            self.assertEqual(reply.body["traceId"], reply.headers["x-trace-id"])
        if expect is not None:
            self.assertEqual(reply.status, expect, reply.body)
        return reply


class StandinTest(Case):
    # ---- helpers

    def create_instance(self, **changes):
        return self.call("POST", P + "/instances", dict(INSTANCE, **changes), expect=202).body["id"]

    def statuses(self, iid, n):
        return [self.call("GET", f"{P}/instances/{iid}", expect=200).body["status"] for _ in range(n)]

    # ---- tests

    def test_requests_need_token_user_agent_and_json_accept(self):
        cases = [
            ("no token", {"Authorization": None}, 401),
            ("other token", {"Authorization": "Bearer not-the-token"}, 401),
            ("token without scheme", {"Authorization": self.s.token}, 401),
            ("foreign user agent", {"User-Agent": "curl/8.0"}, 400),
            ("no user agent", {"User-Agent": None}, 400),
            ("no accept", {"Accept": None}, 400),
            ("all present", {}, 200),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                self.call("GET", P + "/flavors", headers=headers, expect=status)
        log = self.s.requests()
        self.assertEqual([r["status"] for r in log], [c[2] for c in cases])
        self.assertNotIn(self.s.token, json.dumps(log))
        self.assertEqual(log[-1]["headers"]["Authorization"], "<redacted>")

    def test_token_endpoint_issues_tokens_that_service_requests_may_carry(self):
        form = {"Content-Type": "application/x-www-form-urlencoded", "Authorization": None}

        def token(body, expect):
            return self.call("POST", "/token", body.encode(), headers=form, expect=expect).body

        self.s.token_lifetime(90)
        self.s.fault("/token", 503, method="POST", query={"grant_type": "refresh_token"})
        token("grant_type=password&username=u", 400)
        token("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=not-a-jwt", 400)
        issued = token("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=a.b.c", 200)
        self.assertEqual((issued["expires_in"], issued["token_type"]), (90, "Bearer"))
        claims = json.loads(base64.urlsafe_b64decode(issued["access_token"].split(".")[1] + "=="))
        self.assertAlmostEqual(claims["exp"], time.time() + 90, delta=30)
        bearer = {"Authorization": "Bearer " + issued["access_token"]}
        self.call("GET", P + "/flavors", headers=bearer, expect=200)
        # The first refresh meets the fault; a refresh token the stand-in never issued is refused.
        refresh = "grant_type=refresh_token&refresh_token=" + issued["refresh_token"]
        token(refresh, 503)
        renewed = token(refresh, 200)
        token("grant_type=refresh_token&refresh_token=x.y.z", 401)
        self.call("GET", P + "/flavors", headers={"Authorization": "Bearer " + renewed["access_token"]}, expect=200)
        self.call("GET", "/token", headers=form, expect=405)
        log = [(r["body"], r["status"]) for r in self.s.requests("POST", "/token")]
        self.assertEqual([status for _, status in log], [400, 400, 200, 503, 200, 401])
        self.assertEqual(log[3][0], {"grant_type": "refresh_token"})
        self.assertNotIn(issued["refresh_token"], json.dumps(self.s.requests()))

    def test_instance_walks_through_create_update_and_delete(self):
        iid = self.create_instance(encryption={"kekKeyId": "k", "kekKeyRingId": "r",
                                               "kekKeyVersion": "1", "serviceAccount": "sa"})
        self.assertEqual(self.statuses(iid, 4), ["PENDING", "PROGRESSING", "READY", "READY"])

        got = self.call("GET", f"{P}/instances/{iid}").body
        self.assertEqual(set(got), {"acl", "backupSchedule", "connectionInfo", "encryption", "flavorId", "id",
                                    "isDeletable", "name", "network", "replicas", "retentionDays", "status",
                                    "storage", "version"})
        self.assertEqual(set(got["connectionInfo"]["write"]), {"host", "port"})
        self.assertEqual(got["network"]["accessScope"], "PUBLIC")
        self.assertEqual(set(got["network"]), {"accessScope", "acl", "instanceAddress", "routerAddress"})
        for key in ("backupSchedule", "flavorId", "name", "replicas", "retentionDays", "storage", "version"):
            self.assertEqual(got[key], INSTANCE[key], key)
        self.assertEqual(got["network"]["acl"], ["192.0.2.0/24"])
        self.call("GET", f"{api_path('p2', 'eu01')}/instances/{iid}", expect=404)

        update = {k: INSTANCE[k] for k in ("backupSchedule", "flavorId", "replicas", "retentionDays", "version")}
        update.update(name="orders-2", network={"acl": ["198.51.100.0/24"]}, storage={"size": 20})
        self.call("PUT", f"{P}/instances/{iid}", update, expect=202)
        self.assertEqual(self.statuses(iid, 3), ["PROGRESSING", "READY", "READY"])
        got = self.call("GET", f"{P}/instances/{iid}").body
        self.assertEqual((got["name"], got["acl"], got["network"]["acl"], got["storage"]),
                         ("orders-2", ["198.51.100.0/24"], ["198.51.100.0/24"],
                          {"performanceClass": "premium-perf2", "size": 20}))

        self.call("DELETE", f"{P}/instances/{iid}", expect=202)
        self.call("PUT", f"{P}/instances/{iid}", update, expect=412)
        self.assertEqual(self.statuses(iid, 1), ["TERMINATING"])
        self.call("GET", f"{P}/instances/{iid}", expect=404)
        self.assertTrue(self.s.is_empty())

    def test_instance_status_scripts(self):
        cases = [
            ("failure sticks", {"statuses": ["PENDING", "FAILURE"]}, ["PENDING", "FAILURE", "FAILURE"]),
            ("stuck pending", {"statuses": ["PENDING"]}, ["PENDING", "PENDING", "PENDING"]),
            ("unknown, then terminating", {"statuses": ["UNKNOWN", "TERMINATING"]},
             ["UNKNOWN", "TERMINATING", "TERMINATING"]),
        ]
        for name, script, expected in cases:
            with self.subTest(name):
                self.s.reset()
                self.s.script("instance", **script)
                self.assertEqual(self.statuses(self.create_instance(), 3), expected)

        self.s.reset()
        iid = self.create_instance(network={"accessScope": "QNA", "acl": []})
        self.s.script("instance", id=iid, statuses=[
            {"status": "READY", "patch": {"network": {"instanceAddress": None, "routerAddress": None}}},
            {"status": "READY", "patch": {"network": {"routerAddress": None}}},
            "READY"])
        networks = [self.call("GET", f"{P}/instances/{iid}").body["network"] for _ in range(3)]
        self.assertEqual([sorted(n) for n in networks],
                         [["accessScope", "acl"], ["accessScope", "acl", "instanceAddress"],
                          ["accessScope", "acl", "instanceAddress", "routerAddress"]])

        for name, bad in [("status outside the enumeration", {"statuses": ["DELETED"]}),
                          ("empty script", {"statuses": []}),
                          ("setting of another kind", {"notFoundGets": 1})]:
            with self.subTest(name):
                with self.assertRaises(RuntimeError):
                    self.s.script("instance", **bad)

    def test_instance_delete_scripts(self):
        for gets in (0, 1, 3):
            with self.subTest(terminatingGets=gets):
                self.s.script("instance", terminatingGets=gets)
                iid = self.create_instance()
                self.call("DELETE", f"{P}/instances/{iid}", expect=202)
                self.assertEqual(self.statuses(iid, gets), ["TERMINATING"] * gets)
                self.call("GET", f"{P}/instances/{iid}", expect=404)
                self.assertTrue(self.s.is_empty())

    def test_databases_and_users_answer_404_while_they_appear(self):
        for kind, collection, payload in [("database", "databases", {"name": "d"}),
                                          ("user", "users", {"name": "u"})]:
            with self.subTest(kind):
                self.s.reset()
                iid = self.create_instance()
                self.s.script(kind, notFoundGets=2)
                first = self.call("POST", f"{P}/instances/{iid}/{collection}", payload, expect=201).body["id"]
                self.assertEqual([self.call("GET", f"{P}/instances/{iid}/{collection}/{first}").status
                                  for _ in range(3)], [404, 404, 200])
                self.s.script(kind, notFoundGets=0)
                second = self.call("POST", f"{P}/instances/{iid}/{collection}", {"name": "x"}, expect=201).body["id"]
                self.s.script(kind, id=second, notFoundGets=1)
                self.assertEqual([self.call("GET", f"{P}/instances/{iid}/{collection}/{second}").status
                                  for _ in range(2)], [404, 200])

    def test_databases(self):
        iid = self.create_instance()
        base = f"{P}/instances/{iid}/databases"
        ids = [self.call("POST", base, body, expect=201).body["id"]
               for body in ({"name": "c", "owner": "alice"}, {"name": "a"}, {"name": "b", "owner": "bob"})]
        self.assertEqual(self.call("GET", f"{base}/{ids[1]}").body, {"id": ids[1], "name": "a", "owner": "postgres"})
        self.call("POST", base, {"name": "a"}, expect=409)

        self.call("PATCH", f"{base}/{ids[0]}", {"owner": "carol"}, expect=204)
        self.call("PATCH", f"{base}/{ids[0]}", {"name": "b"}, expect=409)
        self.assertEqual(self.call("GET", f"{base}/{ids[0]}").body, {"id": ids[0], "name": "c", "owner": "carol"})

        pages = [self.call("GET", f"{base}?page={n}&size=2&sort=database_id.asc").body for n in (1, 2, 3)]
        self.assertEqual([[d["id"] for d in p["databases"]] for p in pages], [ids[:2], ids[2:], []])
        self.assertEqual(pages[1]["pagination"],
                         {"page": 2, "size": 2, "sort": "database_id.asc", "totalPages": 2, "totalRows": 3})
        by_name = self.call("GET", f"{base}?sort=database_name.desc").body["databases"]
        self.assertEqual([d["name"] for d in by_name], ["c", "b", "a"])
        self.assertEqual(set(by_name[0]), {"id", "name", "owner"})

        self.call("DELETE", f"{base}/{ids[2]}", expect=204)
        self.call("GET", f"{base}/{ids[2]}", expect=404)
        self.call("DELETE", f"{base}/{ids[2]}", expect=404)

    def test_users(self):
        iid = self.create_instance()
        base = f"{P}/instances/{iid}/users"
        created = [self.call("POST", base, body, expect=201).body
                   for body in ({"name": "app", "roles": ["login"]}, {"name": "ops"})]
        self.assertEqual(set(created[0]), {"id", "name", "password", "status"})
        self.assertTrue(all(len(c["password"]) >= 16 for c in created))
        self.assertNotEqual(created[0]["password"], created[1]["password"])
        self.call("POST", base, {"name": "ops"}, expect=409)

        uid = created[0]["id"]
        self.assertEqual(self.call("GET", f"{base}/{uid}").body,
                         {"id": uid, "name": "app", "roles": ["login"], "status": "active"})
        self.call("PUT", f"{base}/{uid}", {"name": "app2", "roles": ["createdb", "login"]}, expect=204)
        self.call("PUT", f"{base}/{uid}", {"roles": []}, expect=204)
        self.assertEqual(self.call("GET", f"{base}/{uid}").body,
                         {"id": uid, "name": "app2", "roles": [], "status": "active"})

        listed = self.call("GET", base).body
        self.assertEqual(set(listed), {"pagination", "users"})
        self.assertEqual(listed["users"], [{"id": uid, "name": "app2", "status": "active"},
                                           {"id": created[1]["id"], "name": "ops", "status": "active"}])
        self.assertEqual(listed["pagination"]["size"], 10)
        self.assertEqual([u["password"] for u in self.s.objects()["users"]], [c["password"] for c in created])
        self.assertFalse(any(c["password"] in json.dumps(self.s.requests()) for c in created))

        self.call("DELETE", f"{base}/{uid}", expect=204)
        self.call("GET", f"{base}/{uid}", expect=404)

    def test_flavor_catalogue_is_paged(self):
        pages = [self.call("GET", f"{P}/flavors?page={n}&size=25&sort=id.asc", expect=200).body for n in (1, 2, 3)]
        ids = [f["id"] for p in pages for f in p["flavors"]]
        self.assertEqual([len(p["flavors"]) for p in pages], [25, 5, 0])
        self.assertEqual(ids, sorted(set(ids)))
        self.assertEqual(pages[0]["pagination"],
                         {"page": 1, "size": 25, "sort": "id.asc", "totalPages": 2, "totalRows": 30})
        self.assertEqual(set(pages[0]["flavors"][0]), {"cpu", "description", "id", "maxGB", "memory", "minGB",
                                                       "nodeType", "storageClasses"})
        self.assertEqual(set(pages[0]["flavors"][0]["storageClasses"][0]), {"class", "maxIoPerSec", "maxThroughInMb"})
        selectors = {(f["cpu"], f["memory"], f["nodeType"], c["class"])
                     for p in pages for f in p["flavors"] for c in f["storageClasses"]}
        self.assertEqual(len(selectors), 30 * 3, "every cpu/ram/node type/class picks one flavor")

        one = dict(pages[0]["flavors"][0], id="only")
        self.s.set_flavors([one])
        self.assertEqual(self.call("GET", f"{P}/flavors").body["flavors"], [one])
        with self.assertRaises(RuntimeError):
            self.s.set_flavors([dict(one, extra=1)])

        for query in ("sort=id.up", "sort=memory.asc", "page=0", "size=abc"):
            with self.subTest(query):
                self.call("GET", f"{P}/flavors?{query}", expect=400)

    def test_faults(self):
        custom = {"code": 503, "message": "maintenance", "traceId": "t", "type": "ServiceUnavailable"}
        cases = [
            ("count limits", dict(path="*/instances/*", status=502, count=2),
             [("/instances/{iid}", 502), ("/instances/{iid}", 502), ("/instances/{iid}", 200)]),
            ("method filters", dict(path="*/instances/*", status=500, method="DELETE"),
             [("/instances/{iid}", 200), ("/instances/{iid}", 200)]),
            ("query selects", dict(path="*/flavors", status=504, query={"page": 3}),
             [("/flavors?page=1", 200), ("/flavors?page=3", 504), ("/flavors?page=3", 200)]),
            ("path selects", dict(path="*/users", status=404),
             [("/instances/{iid}", 200), ("/instances/{iid}/users", 404)]),
        ]
        for name, fault, calls in cases:
            with self.subTest(name):
                self.s.reset()
                iid = self.create_instance()
                self.s.fault(**fault)
                statuses = [self.call("GET", P + suffix.format(iid=iid)).status for suffix, _ in calls]
                self.assertEqual(statuses, [status for _, status in calls])

        with self.subTest("body replaces the Error record; admin routes are never faulted"):
            self.s.reset()
            self.s.fault(path="*", status=503, body=custom)
            self.assertEqual(len(self.s.faults()), 1)
            self.assertEqual(self.s.call("GET", P + "/flavors").body, custom)
            self.assertEqual(self.s.faults(), [])

        with self.subTest("rawBody goes out as it stands"):
            self.s.fault(path="*", status=201, raw_body='{"id":1,"password":"cut')
            self.assertEqual(self.s.call("GET", P + "/flavors").raw, b'{"id":1,"password":"cut')
            with self.assertRaises(RuntimeError):
                self.s.fault(path="*", status=201, raw_body="x", body={})

        with self.subTest("rawBody with a type of its own, or none"):
            for content_type, header in (("text/html; charset=utf-8", "text/html; charset=utf-8"), ("", None)):
                self.s.fault(path="*", status=502, raw_body="<html></html>", content_type=content_type)
                reply = self.s.call("GET", P + "/flavors")
                self.assertEqual((reply.status, reply.headers.get("Content-Type"), reply.raw),
                                 (502, header, b"<html></html>"))
            with self.assertRaises(RuntimeError):
                self.s.fault(path="*", status=502, body={}, content_type="text/html")

        with self.subTest("after: the request is carried out, then the fault answers"):
            self.s.reset()
            self.s.fault(path="*/instances", status=504, method="POST", after=True, raw_body="<html></html>",
                         content_type="text/html")
            self.assertEqual(self.s.call("POST", f"{P}/instances", INSTANCE).status, 504)
            self.assertEqual(len(self.s.objects()["instances"]), 1)

        with self.subTest("noAnswer closes the connection, after the request or instead of it"):
            for after, made in ((False, 0), (True, 1)):
                self.s.reset()
                self.s.fault(path="*/instances", method="POST", no_answer=True, after=after)
                with self.assertRaises(http.client.RemoteDisconnected):
                    self.s.call("POST", f"{P}/instances", INSTANCE)
                self.assertEqual(len(self.s.objects()["instances"]), made)
                self.assertEqual(self.s.requests()[-1]["status"], 0)
            with self.assertRaises(RuntimeError):
                self.s.fault(path="*", status=502, no_answer=True)

    def test_bad_input_answers_400_and_the_server_goes_on(self):
        iid = self.create_instance()
        cases = [
            ("invalid JSON", "POST", "/instances", b"{", 400),
            ("array body", "POST", "/instances", [INSTANCE], 400),
            ("missing member", "POST", "/instances", {k: v for k, v in INSTANCE.items() if k != "version"}, 400),
            ("nested undeclared member", "POST", "/instances",
             dict(INSTANCE, storage={"performanceClass": "p", "size": 1, "iops": 5}), 400),
            ("number as text", "POST", "/instances", dict(INSTANCE, retentionDays="7"), 400),
            ("replicas outside 1 and 3", "POST", "/instances", dict(INSTANCE, replicas=2), 400),
            ("boolean for replicas", "POST", "/instances", dict(INSTANCE, replicas=True), 400),
            ("access scope in lower case", "POST", "/instances",
             dict(INSTANCE, network={"accessScope": "qna", "acl": []}), 400),
            ("null for required text", "POST", "/instances", dict(INSTANCE, name=None), 400),
            ("flavor not in the catalogue", "POST", "/instances", dict(INSTANCE, flavorId="nope"), 400),
            ("role outside the enumeration", "POST", f"/instances/{iid}/users", {"name": "u", "roles": ["admin"]}, 400),
            ("database id not a number", "GET", f"/instances/{iid}/databases/abc", None, 400),
            ("unknown instance", "GET", "/instances/none/databases", None, 404),
            ("unknown route", "GET", "/nowhere", None, 404),
            ("operation the stand-in does not serve", "GET", "/versions", None, 501),
            ("method not offered", "PATCH", "/flavors", None, 405),
        ]
        for name, method, suffix, body, status in cases:
            with self.subTest(name):
                self.call(method, P + suffix, body, expect=status)
        with self.subTest("malformed request line"):
            with socket.create_connection(("127.0.0.1", int(self.s.base_url.rsplit(":", 1)[1]))) as conn:
                conn.sendall(b"NOT HTTP AT ALL\r\n\r\n")
                head, _, body = conn.makefile("rb").read().partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 400"), head)
            self.assertEqual(set(json.loads(body)), ERROR_KEYS)
        with self.subTest("body not sent as JSON"):
            self.call("POST", P + "/instances", INSTANCE, headers={"Content-Type": "text/plain"}, expect=400)
        self.assertEqual([i["id"] for i in self.s.objects()["instances"]], [iid])

    def test_out_of_band_delete(self):
        iid = self.create_instance()
        db = self.call("POST", f"{P}/instances/{iid}/databases", {"name": "d"}, expect=201).body["id"]
        user = self.call("POST", f"{P}/instances/{iid}/users", {"name": "u"}, expect=201).body["id"]
        self.s.delete("database", db)
        self.call("GET", f"{P}/instances/{iid}/databases/{db}", expect=404)
        self.call("GET", f"{P}/instances/{iid}/users/{user}", expect=200)
        self.s.delete("instance", iid)
        self.call("GET", f"{P}/instances/{iid}", expect=404)
        self.assertTrue(self.s.is_empty())
        with self.assertRaises(RuntimeError):
            self.s.delete("user", user)

    def test_request_log_records_what_was_sent(self):
        iid = self.create_instance()
        self.call("GET", f"{P}/instances/{iid}/users?page=2&size=5")
        create, listing = self.s.requests()
        self.assertEqual((create["method"], create["path"], create["body"], create["status"]),
                         ("POST", P + "/instances", INSTANCE, 202))
        self.assertEqual(create["headers"]["Content-Type"], "application/json")
        self.assertEqual(listing["query"], {"page": ["2"], "size": ["5"]})
        self.assertEqual(listing["body"], None)
        self.assertEqual(self.s.requests(method="GET", path="*/users"), [listing])

    def test_concurrent_creates_get_distinct_ids(self):
        iid = self.create_instance()
        replies = []

        def create(n):
            replies.append(self.s.call("POST", f"{P}/instances/{iid}/users", {"name": f"u{n}"}))

        threads = [threading.Thread(target=create, args=(n,)) for n in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(r.status for r in replies), [201] * 16)
        self.assertEqual(len({r.body["id"] for r in replies}), 16)

    def test_port_file_holds_the_url_printed_on_stdout(self):
        with tempfile.TemporaryDirectory() as tmp:
            port_file = os.path.join(tmp, "url")
            proc = subprocess.Popen([PYTHON, STANDIN_PY, "--token", "t", "--port-file", port_file],
                                    stdout=subprocess.PIPE, text=True)
            try:
                line = proc.stdout.readline().strip()
                with open(port_file) as f:
                    self.assertEqual(f.read().strip(), line)
                self.assertRegex(line, r"^http://127\.0\.0\.1:\d+$")
            finally:
                proc.terminate()
                proc.wait(5)
                proc.stdout.close()


GENERATIONS = ("v3alpha1", "v3beta1")
SQL_INSTANCE = {
    "backupSchedule": "0 3 * * *", "flavorId": "4.16-single", "name": "ledger",
    "network": {"acl": ["198.51.100.0/24"]}, "retentionDays": 14,
    "storage": {"class": "premium-perf2", "size": 50}, "version": "2022",
}
SQL_UPDATE = {
    "backupSchedule": "0 4 * * *", "flavorId": "4.16-single", "name": "ledger-2", "network": {"acl": []},
    "replicas": 3, "retentionDays": 21, "storage": {"size": 60}, "version": "2022",
}
SQL_INSTANCE_KEYS = {"backupSchedule", "edition", "flavorId", "id", "isDeletable", "name", "network", "replicas",
                     "retentionDays", "status", "storage", "version"}
CREATE_USER_KEYS = {"default_database", "host", "id", "password", "port", "roles", "status", "uri", "username"}
GET_USER_KEYS = CREATE_USER_KEYS - {"password", "uri"}
GET_DATABASE_KEYS = {"collationName", "compatibilityLevel", "id", "name", "owner"}


class SqlServerTest(Case):
    """The SQL Server interface below /sqlserver, both generations."""

    # ---- helpers

    def path(self, gen, suffix=""):
        return sqlserver_path(gen, "p1", "eu01", suffix)

    def script(self, gen, kind, id=None, **settings):
        self.s.script(kind, id, service="sqlserver", generation=gen, **settings)

    def create_instance(self, gen, **changes):
        return self.call("POST", self.path(gen, "/instances"), dict(SQL_INSTANCE, **changes), expect=202).body["id"]

    def create_child(self, gen, iid, collection, body):
        return self.call("POST", self.path(gen, f"/instances/{iid}/{collection}"), body, expect=201).body

    def outcome(self, gen, iid, method, suffix):
        """The status an instance GET reports, else the HTTP status."""
        reply = self.call(method, self.path(gen, f"/instances/{iid}{suffix}"))
        return reply.body["status"] if (method, suffix, reply.status) == ("GET", "", 200) else reply.status

    # ---- tests

    def test_requests_go_through_the_shared_checks_faults_and_log(self):
        iid = self.create_instance("v3beta1")
        roles = self.path("v3beta1", f"/instances/{iid}/roles")
        cases = [
            ("no token", {"Authorization": None}, 401),
            ("foreign user agent", {"User-Agent": "curl/8.0"}, 400),
            ("no accept", {"Accept": None}, 400),
            ("all present", {}, 200),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                self.call("GET", roles, headers=headers, expect=status)
        self.s.fault("/sqlserver/v3beta1/*/roles", 503)
        self.call("GET", roles, expect=503)
        self.call("GET", roles, expect=200)
        log = self.s.requests(path="/sqlserver/v3beta1/*")
        self.assertEqual([r["status"] for r in log], [202] + [c[2] for c in cases] + [503, 200])
        self.assertEqual(log[0]["body"], SQL_INSTANCE)
        self.assertEqual(self.s.requests(path="/v3alpha1/*"), [], "PostgreSQL paths are not SQL Server's")

    def test_instance_walks_through_create_update_and_delete(self):
        for gen in GENERATIONS:
            with self.subTest(gen):
                self.s.reset()
                encryption = {"kekKeyId": "k", "kekKeyRingId": "r", "kekKeyVersion": "1", "serviceAccount": "sa"}
                iid = self.create_instance(gen, encryption=encryption)
                base = self.path(gen, f"/instances/{iid}")
                self.assertEqual([self.outcome(gen, iid, "GET", "") for _ in range(4)],
                                 ["PENDING", "PROGRESSING", "READY", "READY"])
                got = self.call("GET", base).body
                self.assertEqual(set(got), SQL_INSTANCE_KEYS | {"encryption"})
                self.assertEqual((got["edition"], got["replicas"], got["isDeletable"], got["encryption"]),
                                 ("Standard", 1, True, encryption))
                self.assertEqual(set(got["network"]), {"accessScope", "acl", "instanceAddress", "routerAddress"})
                self.assertEqual((got["network"]["accessScope"], got["network"]["acl"], got["storage"]),
                                 ("PUBLIC", ["198.51.100.0/24"], {"class": "premium-perf2", "size": 50}))
                other = "v3beta1" if gen == "v3alpha1" else "v3alpha1"
                self.call("GET", self.path(other, f"/instances/{iid}"), expect=404)
                self.call("GET", sqlserver_path(gen, "p2", "eu01", f"/instances/{iid}"), expect=404)
                self.call("GET", base + "/roles", expect=200)
                self.assertEqual(self.call("GET", base + "/users").body,
                                 {"pagination": {"page": 1, "size": 10, "sort": "", "totalPages": 0, "totalRows": 0},
                                  "users": []})

                self.call("PUT", base, SQL_UPDATE, expect=202)
                self.assertEqual([self.outcome(gen, iid, "GET", "") for _ in range(3)],
                                 ["PROGRESSING", "READY", "READY"])
                got = self.call("GET", base).body
                self.assertEqual((got["name"], got["replicas"], got["retentionDays"], got["network"]["acl"],
                                  got["storage"]), ("ledger-2", 3, 21, [], {"class": "premium-perf2", "size": 60}))

                self.call("DELETE", base, expect=202)
                self.call("PUT", base, SQL_UPDATE, expect=412)
                self.assertEqual([self.outcome(gen, iid, "GET", "") for _ in range(2)], ["TERMINATING", 404])
                self.call("DELETE", base, expect=404)
                self.assertTrue(self.s.is_empty())

    def test_instance_scripts(self):
        cases = [
            ("failure sticks", {"statuses": ["PENDING", "FAILURE"]},
             [("GET", "", "PENDING"), ("GET", "", "FAILURE"), ("GET", "", "FAILURE")]),
            ("leading 404s after create", {"notFoundGets": 2},
             [("GET", "", 404), ("GET", "", 404), ("GET", "", "PENDING"), ("GET", "", "PROGRESSING")]),
            ("roles probe fails twice", {"rolesStatuses": [500, 500]},
             [("GET", "/roles", 500), ("GET", "/roles", 500), ("GET", "/roles", 200)]),
            ("users probe statuses in turn", {"usersStatuses": [500, 200, 403]},
             [("GET", "/users", 500), ("GET", "/users", 200), ("GET", "/users", 403), ("GET", "/users", 200),
              ("GET", "/roles", 200)]),
            ("gone at once", {"terminatingGets": 0}, [("DELETE", "", 202), ("GET", "", 404)]),
            ("long delete", {"terminatingGets": 2},
             [("DELETE", "", 202), ("GET", "", "TERMINATING"), ("GET", "", "TERMINATING"), ("GET", "", 404)]),
        ]
        for gen, other in (GENERATIONS, GENERATIONS[::-1]):
            for name, script, calls in cases:
                with self.subTest(gen=gen, case=name):
                    self.s.reset()
                    self.script(gen, "instance", **script)
                    iid = self.create_instance(gen)
                    self.assertEqual([self.outcome(gen, iid, m, suffix) for m, suffix, _ in calls],
                                     [want for _, _, want in calls])
                    unscripted = self.create_instance(other)
                    self.assertEqual(self.outcome(other, unscripted, "GET", ""), "PENDING")

        with self.subTest("QNA addresses come late, scripted for one instance"):
            self.s.reset()
            iid = self.create_instance("v3beta1", network={"accessScope": "QNA", "acl": []})
            self.script("v3beta1", "instance", id=iid, notFoundGets=1, statuses=[
                {"status": "READY", "patch": {"network": {"instanceAddress": None, "routerAddress": None}}},
                {"status": "READY", "patch": {"network": {"routerAddress": None}}},
                "READY"])
            self.call("GET", self.path("v3beta1", f"/instances/{iid}"), expect=404)
            networks = [self.call("GET", self.path("v3beta1", f"/instances/{iid}")).body["network"] for _ in range(3)]
            self.assertEqual([sorted(n) for n in networks],
                             [["accessScope", "acl"], ["accessScope", "acl", "instanceAddress"],
                              ["accessScope", "acl", "instanceAddress", "routerAddress"]])
            self.assertEqual(networks[2]["accessScope"], "QNA")

    def test_databases_are_addressed_by_name(self):
        for gen, first_id in (("v3alpha1", 3_000_000_001), ("v3beta1", 4_000_000_001)):
            with self.subTest(gen):
                self.s.reset()
                iid = self.create_instance(gen)
                base = self.path(gen, f"/instances/{iid}/databases")
                made = [self.create_child(gen, iid, "databases", body) for body in (
                    {"name": "sales", "owner": "app"},
                    {"name": "a/b c", "owner": "ops", "collation": "Latin1_General_BIN2", "compatibility": 150},
                    {"name": 'q,"1"', "owner": "app"})]
                self.assertEqual([m["id"] for m in made], [first_id, first_id + 1, first_id + 2])
                self.assertEqual(self.call("GET", f"{base}/sales").body,
                                 {"collationName": "Latin1_General_CI_AS", "compatibilityLevel": 160,
                                  "id": first_id, "name": "sales", "owner": "app"})
                odd = self.call("GET", f"{base}/a%2Fb%20c").body
                self.assertEqual(set(odd), GET_DATABASE_KEYS)
                self.assertEqual((odd["collationName"], odd["compatibilityLevel"]), ("Latin1_General_BIN2", 150))
                self.assertEqual(self.call("GET", f"{base}/q%2C%221%22").body["name"], 'q,"1"')
                self.call("POST", base, {"name": "sales", "owner": "x"}, expect=409)
                self.call("GET", f"{base}/Sales", expect=404)
                self.call("GET", f"{base}/{first_id}", expect=404)

                self.call("DELETE", f"{base}/sales", expect=204)
                self.call("GET", f"{base}/sales", expect=404)
                self.call("DELETE", f"{base}/sales", expect=404)
                self.create_child(gen, iid, "databases", {"name": "sales", "owner": "app"})

        with self.subTest("owner in quotes from the second read on"):
            self.s.reset()
            iid = self.create_instance("v3alpha1")
            self.script("v3alpha1", "database", readPatches=[{}, {"owner": '"sa"'}])
            self.create_child("v3alpha1", iid, "databases", {"name": "d", "owner": "sa"})
            owners = [self.call("GET", self.path("v3alpha1", f"/instances/{iid}/databases/d")).body["owner"]
                      for _ in range(3)]
            self.assertEqual(owners, ["sa", '"sa"', '"sa"'])
            [stored] = self.s.sqlserver_objects("v3alpha1")["databases"]
            self.assertEqual((stored["name"], stored["record"]["owner"], stored["gets"]), ("d", "sa", 3))

    def test_users(self):
        for gen, first_id in (("v3alpha1", 5_000_000_001), ("v3beta1", 6_000_000_001)):
            with self.subTest(gen):
                self.s.reset()
                iid = self.create_instance(gen)
                base = self.path(gen, f"/instances/{iid}/users")
                created = [self.create_child(gen, iid, "users", body) for body in (
                    {"username": "app", "roles": ["login", "reader", "writer"], "default_database": "sales"},
                    {"username": "ops@x", "roles": []})]
                first = created[0]
                self.assertEqual(set(first), CREATE_USER_KEYS)
                self.assertEqual([c["id"] for c in created], [first_id, first_id + 1])
                self.assertGreater(first["id"], 2**31)
                self.assertEqual(first["roles"], ["writer", "reader", "login"], "not in the order sent")
                self.assertEqual((first["host"], first["port"], first["status"], first["default_database"]),
                                 (f"{iid}.sqlserver.standin.invalid", 1433, "active", "sales"))
                self.assertGreaterEqual(len(first["password"]), 16)
                self.assertNotEqual(first["password"], created[1]["password"])
                self.assertEqual(first["uri"],
                                 f"sqlserver://app:{first['password']}@{iid}.sqlserver.standin.invalid:1433/sales")
                self.assertTrue(created[1]["uri"].startswith("sqlserver://ops%40x:"))
                self.assertTrue(created[1]["uri"].endswith(":1433/master"))

                got = self.call("GET", f"{base}/{first['id']}").body
                self.assertEqual(got, {k: first[k] for k in GET_USER_KEYS})
                self.call("POST", base, {"username": "app", "roles": ["login"]}, expect=409)
                self.call("POST", base, {"username": "x", "roles": ["sysadmin"]}, expect=400)
                self.call("GET", f"{base}/{first['id'] + 100}", expect=404)

                listed = self.call("GET", f"{base}?page=1&size=1&sort=name.desc").body
                self.assertEqual(listed, {"pagination": {"page": 1, "size": 1, "sort": "name.desc", "totalPages": 2,
                                                         "totalRows": 2},
                                          "users": [{"id": first_id + 1, "status": "active", "username": "ops@x"}]})
                stored = self.s.sqlserver_objects(gen)["users"]
                self.assertEqual([(u["password"], u["uri"]) for u in stored], [(c["password"], c["uri"]) for c in created])
                self.assertEqual(stored[0]["record"]["roles"], ["login", "reader", "writer"])
                self.assertFalse(any(c["password"] in json.dumps(self.s.requests()) for c in created))

                self.call("DELETE", f"{base}/{first['id']}", expect=204)
                self.call("GET", f"{base}/{first['id']}", expect=404)
                self.call("DELETE", f"{base}/{first['id']}", expect=404)

    def test_reads_answer_404_after_create_and_200_after_delete(self):
        kinds = [("database", "databases", {"name": "d", "owner": "o"}, lambda made: "d"),
                 ("user", "users", {"username": "u", "roles": ["login"]}, lambda made: made["id"])]
        cases = [
            ("appears after two reads", {"notFoundGets": 2}, [404, 404, 200, 200], []),
            ("lingers for two reads", {"goneGets": 2}, [200], [200, 200, 404]),
            ("both", {"notFoundGets": 1, "goneGets": 1}, [404], [200, 404]),
        ]
        for gen in GENERATIONS:
            for kind, collection, body, key in kinds:
                for name, script, before, after in cases:
                    with self.subTest(gen=gen, kind=kind, case=name):
                        self.s.reset()
                        iid = self.create_instance(gen)
                        self.script(gen, kind, **script)
                        made = self.create_child(gen, iid, collection, body)
                        one = self.path(gen, f"/instances/{iid}/{collection}/{key(made)}")
                        self.assertEqual([self.call("GET", one).status for _ in before], before)
                        self.call("DELETE", one, expect=204)
                        self.assertEqual([self.call("GET", one).status for _ in after], after)
                        self.assertTrue(self.s.sqlserver_objects(gen)[collection] == [])

        with self.subTest("a database made again while the deleted one lingers"):
            self.s.reset()
            iid = self.create_instance("v3alpha1")
            one = self.path("v3alpha1", f"/instances/{iid}/databases/d")
            self.script("v3alpha1", "database", goneGets=5)
            first = self.create_child("v3alpha1", iid, "databases", {"name": "d", "owner": "o"})["id"]
            self.call("DELETE", one, expect=204)
            self.script("v3alpha1", "database", notFoundGets=1, goneGets=0)
            second = self.create_child("v3alpha1", iid, "databases", {"name": "d", "owner": "o"})["id"]
            self.assertNotEqual(first, second)
            self.call("GET", one, expect=404)
            self.assertEqual(self.call("GET", one, expect=200).body["id"], second)
            self.call("DELETE", one, expect=204)
            self.call("GET", one, expect=404)

        with self.subTest("a script by id replaces what is left"):
            self.s.reset()
            iid = self.create_instance("v3beta1")
            self.script("v3beta1", "user", notFoundGets=10**6)
            uid = self.create_child("v3beta1", iid, "users", {"username": "u", "roles": []})["id"]
            one = self.path("v3beta1", f"/instances/{iid}/users/{uid}")
            self.call("GET", one, expect=404)
            self.script("v3beta1", "user", id=uid, notFoundGets=1)
            self.assertEqual([self.call("GET", one).status for _ in range(2)], [404, 200])

    def test_owner_is_listed_only_after_some_listings(self):
        iid = self.create_instance("v3beta1")
        users = self.path("v3beta1", f"/instances/{iid}/users?size=100")
        self.create_child("v3beta1", iid, "users", {"username": "early", "roles": []})
        self.script("v3beta1", "user", hiddenListings=2)
        self.create_child("v3beta1", iid, "users", {"username": "owner", "roles": ["owner"]})
        self.script("v3beta1", "instance", id=iid, usersStatuses=[404])
        listings = [self.call("GET", users) for _ in range(4)]
        self.assertEqual([r.status for r in listings], [404, 200, 200, 200])
        self.assertEqual([[u["username"] for u in r.body["users"]] for r in listings[1:]],
                         [["early"], ["early"], ["early", "owner"]])
        self.assertEqual(listings[3].body["pagination"]["size"], 100)

    def test_bad_input_answers_400_and_unserved_operations_501(self):
        iid = self.create_instance("v3alpha1")
        cases = [
            ("nested undeclared member", "POST", "/instances",
             dict(SQL_INSTANCE, storage={"class": "c", "size": 1, "performanceClass": "p"}), 400),
            ("replicas are not sent on create", "POST", "/instances", dict(SQL_INSTANCE, replicas=1), 400),
            ("version other than 2022", "POST", "/instances", dict(SQL_INSTANCE, version="2019"), 400),
            ("version as a number", "POST", "/instances", dict(SQL_INSTANCE, version=2022), 400),
            ("access scope in lower case", "POST", "/instances",
             dict(SQL_INSTANCE, network={"accessScope": "qna", "acl": []}), 400),
            ("empty access scope", "POST", "/instances", dict(SQL_INSTANCE, network={"accessScope": "", "acl": []}),
             400),
            ("empty name", "POST", "/instances", dict(SQL_INSTANCE, name=""), 400),
            ("storage beyond 32 bits is fine", "POST", "/instances",
             dict(SQL_INSTANCE, storage={"class": "c", "size": 2**40}), 202),
            ("null acl reads as none", "POST", "/instances", dict(SQL_INSTANCE, network={"acl": None}), 202),
            ("replicas outside 1 and 3", "PUT", f"/instances/{iid}", dict(SQL_UPDATE, replicas=2), 400),
            ("update with an access scope", "PUT", f"/instances/{iid}",
             dict(SQL_UPDATE, network={"acl": [], "accessScope": "PUBLIC"}), 400),
            ("compatibility beyond 32 bits", "POST", f"/instances/{iid}/databases",
             {"name": "d", "owner": "o", "compatibility": 2**31}, 400),
            ("database without owner", "POST", f"/instances/{iid}/databases", {"name": "d"}, 400),
            ("user name also in camel case", "POST", f"/instances/{iid}/users",
             {"username": "u", "userName": "u", "roles": []}, 400),
            ("user without roles", "POST", f"/instances/{iid}/users", {"username": "u"}, 400),
            ("user id not a number", "GET", f"/instances/{iid}/users/abc", None, 400),
            ("unknown instance", "GET", "/instances/none/roles", None, 404),
            ("partial update", "PATCH", f"/instances/{iid}", {}, 501),
            ("database list", "GET", f"/instances/{iid}/databases", None, 501),
            ("user reset", "POST", f"/instances/{iid}/users/5/reset", None, 501),
            ("storages of a flavor", "GET", "/storages/4.16-single", None, 501),
            ("method not offered", "PUT", f"/instances/{iid}/roles", None, 405),
        ]
        for name, method, suffix, body, status in cases:
            with self.subTest(name):
                self.call(method, self.path("v3alpha1", suffix), body, expect=status)
        self.call("GET", f"/sqlserver/v2/projects/p1/regions/eu01/instances/{iid}", expect=404)
        self.call("GET", f"/v3alpha1/projects/p1/regions/eu01/instances/{iid}", expect=404)

    def test_admin_scripts_and_deletes_name_service_and_generation(self):
        iid = self.create_instance("v3beta1")
        db = self.create_child("v3beta1", iid, "databases", {"name": "d", "owner": "o"})["id"]
        user = self.create_child("v3beta1", iid, "users", {"username": "u", "roles": []})["id"]
        refused = [
            ("no generation", lambda: self.s.script("instance", service="sqlserver", notFoundGets=1)),
            ("unknown service", lambda: self.s.script("instance", service="nosql", generation="v3beta1")),
            ("setting of another kind", lambda: self.script("v3beta1", "database", hiddenListings=1)),
            ("status outside the enumeration", lambda: self.script("v3beta1", "instance", statuses=["DELETED"])),
            ("statuses that are no HTTP statuses", lambda: self.script("v3beta1", "instance", rolesStatuses=["500"])),
            ("patches that are no objects", lambda: self.script("v3beta1", "user", readPatches=[1])),
            ("object of the other generation", lambda: self.script("v3alpha1", "instance", id=iid, notFoundGets=1)),
            ("database named by its name", lambda: self.s.delete("database", "d", service="sqlserver",
                                                                  generation="v3beta1")),
        ]
        for name, action in refused:
            with self.subTest(name):
                with self.assertRaises(RuntimeError):
                    action()

        self.s.delete("database", db, service="sqlserver", generation="v3beta1")
        self.call("GET", self.path("v3beta1", f"/instances/{iid}/databases/d"), expect=404)
        self.call("GET", self.path("v3beta1", f"/instances/{iid}/users/{user}"), expect=200)
        self.s.delete("instance", iid, service="sqlserver", generation="v3beta1")
        self.call("GET", self.path("v3beta1", f"/instances/{iid}"), expect=404)
        self.assertTrue(self.s.is_empty())
        with self.assertRaises(RuntimeError):
            self.s.delete("user", user, service="sqlserver", generation="v3beta1")

        self.create_instance("v3alpha1")
        self.assertFalse(self.s.is_empty())
        self.assertEqual(len(self.s.sqlserver_objects("v3alpha1")["instances"]), 1)
        self.s.reset()
        self.assertTrue(self.s.is_empty())


if __name__ == "__main__":
    unittest.main()
