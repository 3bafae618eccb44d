#!/usr/bin/env python3
"""Drives a running stand-in through its service and admin routes."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_client import PYTHON, STANDIN_PY, Standin, api_path  # noqa: E402

P = api_path("p1", "eu01")
INSTANCE = {
    "backupSchedule": "0 2 * * *", "flavorId": "c2m4-single", "name": "orders",
    "network": {"acl": ["192.0.2.0/24"]}, "replicas": 1, "retentionDays": 7,
    "storage": {"performanceClass": "premium-perf2", "size": 10}, "version": "16",
}
ERROR_KEYS = {"code", "message", "traceId", "type"}
PAGINATION_KEYS = {"page", "size", "sort", "totalPages", "totalRows"}


class StandinTest(unittest.TestCase):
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


if __name__ == "__main__":
    unittest.main()
