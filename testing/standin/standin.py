#!/usr/bin/env python3
"""Local stand-in of the PostgreSQL REST interface (generation v3alpha1) and, below
/sqlserver, of the SQL Server one (v3alpha1 and v3beta1: sqlserver.py tells its
routes and scripts).

    /usr/bin/python3 standin.py --token TOKEN [--port 0] [--port-file FILE]

Listens on 127.0.0.1 only. The base URL (http://127.0.0.1:PORT) is the first
line on stdout and, with --port-file, the content of that file. State lives in
memory and is lost on exit.

Service routes, below /v3alpha1/projects/{projectId}/regions/{region}:

    POST   /instances                               create (202, {"id"})
    GET    /instances/{instanceId}                  read, advances the status script
    PUT    /instances/{instanceId}                  replace (202; 412 while deleting), runs updateStatuses
    DELETE /instances/{instanceId}                  TERMINATING for terminatingGets GETs, then gone
    GET    /instances/{instanceId}/users            list (page, size, sort)
    POST   /instances/{instanceId}/users            create (201, generated password)
    GET    /instances/{instanceId}/users/{userId}
    PUT    /instances/{instanceId}/users/{userId}   replace (204)
    DELETE /instances/{instanceId}/users/{userId}   (204)
    GET    /instances/{instanceId}/databases        list (page, size, sort)
    POST   /instances/{instanceId}/databases        create (201)
    GET    /instances/{instanceId}/databases/{databaseId}
    PATCH  /instances/{instanceId}/databases/{databaseId}  (204)
    DELETE /instances/{instanceId}/databases/{databaseId}  (204)
    GET    /flavors                                 the catalogue, paged (page, size, sort)

The key flow's token endpoint is POST /token (a form: grant_type with an
assertion JWT, or a refresh_token it issued); its access tokens are unsigned
JWTs whose "exp" tells their lifetime.

The other operations of the interface answer 501. Every service request needs
"Authorization: Bearer TOKEN" or an access token of /token (else 401) and a
User-Agent that starts with "quorvex-terraform-provider/" (else 400); bodies must be JSON objects holding
exactly the declared members (else 400). Failures carry the Error record
{"code", "message", "traceId", "type"}; every reply carries "x-trace-id" and
a JSON content type. Creating or replacing an instance needs a flavorId of
the catalogue.

Admin routes (no auth, JSON in and out, never logged or faulted). Those that
name objects take SQL Server ones when the body holds "service": "sqlserver"
and a "generation" (see sqlserver.py); without "service" they mean PostgreSQL.

    POST /__admin/reset
        Forget every object, script, fault and logged request; restore the
        default flavor catalogue.
    POST /__admin/script
        {"kind": "instance", "id"?: str, "statuses"?: [step], "updateStatuses"?: [step],
         "terminatingGets"?: int}
        {"kind": "database" | "user", "id"?: int, "notFoundGets"?: int}
        Without "id" the settings apply to objects created afterwards; with
        "id" to that object, whose script starts again. A step is a status
        ("READY") or {"status": "READY", "patch": {...}}: the patch is merged
        into that GET reply, a null member removing the member, e.g.
        {"network": {"routerAddress": null}}. Each GET of an instance serves
        the next step; the last one stays. Defaults: statuses
        ["PENDING", "PROGRESSING", "READY"], updateStatuses
        ["PROGRESSING", "READY"], terminatingGets 1 (0: gone at once),
        notFoundGets 0 (the first N GETs of a new database or user answer 404).
    POST /__admin/faults
        {"method"?: "GET" | "*", "path": glob, "query"?: {name: value},
         "status": int, "count"?: int, "body"?: any, "rawBody"?: str,
         "contentType"?: str, "retryAfter"?: str, "after"?: bool}  ->  {"id": int}
        {"method"?: ..., "path": glob, "query"?: ..., "count"?: int,
         "noAnswer": true, "after"?: bool}  ->  {"id": int}
        The next `count` (default 1) service requests whose method, path
        (fnmatch glob on the decoded path) and query (each given name with that
        value) match answer `status` with an Error body, with `body`, or with
        the text `rawBody` sent as it stands (a cut or broken reply, a page),
        typed `contentType` ("" for none; default application/json), with
        `retryAfter` as its Retry-After header; with
        "noAnswer" the connection closes instead, with no reply at all. With
        "after" the request is carried out first (the object is made) and the
        fault replaces its reply: an answer lost on the way back. The path
        "/token" names the token endpoint, whose form fields stand for the
        query.
    GET  /__admin/faults                  -> {"faults": [...]}, those not used up
    POST /__admin/delete
        {"kind": "instance" | "database" | "user", "id": str | int}
        Out-of-band delete, at once; an instance takes its databases and users along.
    GET  /__admin/requests
        -> {"requests": [{"seq", "method", "path", "query": {name: [values]},
            "headers": {name: value}, "body", "status"}]}
        Service requests in arrival order. The Authorization value reads
        "<redacted>"; "body" is the parsed JSON, else the text, else null.
    GET  /__admin/objects
        -> {"instances": [{"id", "projectId", "region", "status", "gets",
                           "terminating", "record"}],
            "databases": [{"id", "projectId", "region", "instanceId", "gets", "record"}],
            "users": [{"id", "projectId", "region", "instanceId", "gets", "password", "record"}],
            "sqlserver": {"v3alpha1": {...}, "v3beta1": {...}}}
        "record" is what a GET answers (for instances without the status).
    GET  /__admin/flavors                 -> {"flavors": [...]}
    POST /__admin/tokens  {"lifetime": seconds}
        How long the tokens /token issues from now on last (default 3600;
        refresh tokens twice as long).
    PUT  /__admin/flavors  {"flavors": [ListFlavors records]}
        Replace the catalogue. The default one holds 30 flavors, more than one
        page of 25.
"""

import argparse
import base64
import copy
import fnmatch
import http
import http.server
import json
import math
import os
import re
import secrets
import sys
import threading
import time
import traceback
import urllib.parse
import uuid

USER_AGENT_PREFIX = "quorvex-terraform-provider/"
API_PREFIX = "/v3alpha1/projects/(?P<projectId>[^/]+)/regions/(?P<region>[^/]+)"
DEFAULT_DATABASE_OWNER = "postgres"
DEFAULT_USER_STATUS = "active"

# Record shapes. A type is "text", "int32", "int64", "boolean", a record name,
# ("list", type) or ("enum", name, values). Members map to (type, required).
TEXT, INT32, INT64, BOOL = "text", "int32", "int64", "boolean"


def LIST(t):
    return ("list", t)


STATUS = ("enum", "Status", ("READY", "PENDING", "PROGRESSING", "FAILURE", "UNKNOWN", "TERMINATING"))
ACCESS_SCOPE = ("enum", "InstanceNetworkAccessScope", ("PUBLIC", "QNA"))
REPLICAS = ("enum", "Replicas", (1, 3))
USER_ROLE = ("enum", "UserRole", ("createdb", "login"))
R, O = True, False

RECORDS = {
    "Error": {"code": (INT32, R), "message": (TEXT, R), "traceId": (TEXT, R), "type": (TEXT, R)},
    "Pagination": {"page": (INT32, R), "size": (INT32, R), "sort": (TEXT, R),
                   "totalPages": (INT32, R), "totalRows": (INT32, R)},
    "CreateInstanceRequestPayload": {
        "backupSchedule": (TEXT, R), "encryption": ("InstanceEncryption", O), "flavorId": (TEXT, R),
        "name": (TEXT, R), "network": ("InstanceNetworkCreate", R), "replicas": (REPLICAS, R),
        "retentionDays": (INT32, R), "storage": ("StorageCreate", R), "version": (TEXT, R)},
    "CreateInstanceResponse": {"id": (TEXT, R)},
    "GetInstanceResponse": {
        "acl": (LIST(TEXT), O), "backupSchedule": (TEXT, R), "connectionInfo": ("InstanceConnectionInfo", R),
        "encryption": ("InstanceEncryption", O), "flavorId": (TEXT, R), "id": (TEXT, R),
        "isDeletable": (BOOL, R), "name": (TEXT, R), "network": ("InstanceNetwork", R),
        "replicas": (REPLICAS, R), "retentionDays": (INT32, R), "status": (STATUS, R),
        "storage": ("Storage", R), "version": (TEXT, R)},
    "InstanceConnectionInfo": {"write": ("InstanceConnectionInfoWrite", R)},
    "InstanceConnectionInfoWrite": {"host": (TEXT, R), "port": (INT32, R)},
    "InstanceEncryption": {"kekKeyId": (TEXT, R), "kekKeyRingId": (TEXT, R),
                           "kekKeyVersion": (TEXT, R), "serviceAccount": (TEXT, R)},
    "InstanceNetwork": {"accessScope": (ACCESS_SCOPE, O), "acl": (LIST(TEXT), R),
                        "instanceAddress": (TEXT, O), "routerAddress": (TEXT, O)},
    "InstanceNetworkCreate": {"accessScope": (ACCESS_SCOPE, O), "acl": (LIST(TEXT), R)},
    "InstanceNetworkUpdate": {"acl": (LIST(TEXT), R)},
    "Storage": {"performanceClass": (TEXT, O), "size": (INT32, O)},
    "StorageCreate": {"performanceClass": (TEXT, R), "size": (INT32, R)},
    "StorageUpdate": {"size": (INT32, O)},
    "UpdateInstanceRequestPayload": {
        "backupSchedule": (TEXT, R), "flavorId": (TEXT, R), "name": (TEXT, R),
        "network": ("InstanceNetworkUpdate", R), "replicas": (REPLICAS, R),
        "retentionDays": (INT32, R), "storage": ("StorageUpdate", R), "version": (TEXT, R)},
    "GetFlavorsResponse": {"flavors": (LIST("ListFlavors"), R), "pagination": ("Pagination", R)},
    "ListFlavors": {"cpu": (INT32, R), "description": (TEXT, R), "id": (TEXT, R), "maxGB": (INT32, R),
                    "memory": (INT32, R), "minGB": (INT32, R), "nodeType": (TEXT, R),
                    "storageClasses": (LIST("FlavorStorageClassesStorageClass"), R)},
    "FlavorStorageClassesStorageClass": {"class": (TEXT, R), "maxIoPerSec": (INT32, R),
                                         "maxThroughInMb": (INT32, R)},
    "CreateDatabaseRequestPayload": {"name": (TEXT, R), "owner": (TEXT, O)},
    "CreateDatabaseResponse": {"id": (INT32, R)},
    "GetDatabaseResponse": {"id": (INT32, R), "name": (TEXT, R), "owner": (TEXT, R)},
    "ListDatabasesResponse": {"databases": (LIST("GetDatabaseResponse"), R), "pagination": ("Pagination", R)},
    "UpdateDatabasePartiallyRequestPayload": {"name": (TEXT, O), "owner": (TEXT, O)},
    "CreateUserRequestPayload": {"name": (TEXT, R), "roles": (LIST(USER_ROLE), O)},
    "CreateUserResponse": {"id": (INT32, R), "name": (TEXT, R), "password": (TEXT, R), "status": (TEXT, R)},
    "GetUserResponse": {"id": (INT32, R), "name": (TEXT, R), "roles": (LIST(USER_ROLE), R), "status": (TEXT, R)},
    "ListUser": {"id": (INT32, R), "name": (TEXT, R), "status": (TEXT, R)},
    "ListUserResponse": {"pagination": ("Pagination", R), "users": (LIST("ListUser"), R)},
    "UpdateUserRequestPayload": {"name": (TEXT, O), "roles": (LIST(USER_ROLE), R)},
}

# Sort keys of the list operations: the service's snake-case field names.
FLAVOR_SORT = {"id": "id", "cpu": "cpu", "ram": "memory", "flavor_description": "description",
               "size_max": "maxGB", "size_min": "minGB", "node_type": "nodeType",
               "storage_class": lambda f: f["storageClasses"][0]["class"] if f["storageClasses"] else ""}
DATABASE_SORT = {"created_at": "seq", "database_id": "id", "database_name": "name", "database_owner": "owner"}
USER_SORT = {"id": "id", "name": "name", "status": "status"}


class NoAnswer(Exception):
    """The connection closes without a reply (a fault's "noAnswer")."""


class BadInput(Exception):
    """A request the service refuses; becomes a reply with the given status."""

    def __init__(self, message, status=400):
        super().__init__(message)
        self.status = status


SCALARS = {
    TEXT: (lambda v: isinstance(v, str), "a string"),
    INT32: (lambda v: type(v) is int and -2**31 <= v < 2**31, "a 32-bit integer"),
    INT64: (lambda v: type(v) is int and -2**63 <= v < 2**63, "a 64-bit integer"),
    BOOL: (lambda v: isinstance(v, bool), "a boolean"),
}


def check(value, typ, where, tolerate_null, records=RECORDS):
    """Checks value against typ (a type of the records table) and returns it cleaned.

    Requests may carry null for an optional member (dropped) or a required
    list (read as empty), as the provider's writers do; replies may not."""
    if isinstance(typ, tuple) and typ[0] == "list":
        if not isinstance(value, list):
            raise BadInput(f"{where}: expected an array")
        return [check(v, typ[1], f"{where}[{i}]", tolerate_null, records) for i, v in enumerate(value)]
    if isinstance(typ, tuple) and typ[0] == "enum":
        if type(value) not in (str, int) or value not in typ[2]:
            raise BadInput(f"{where}: {json.dumps(value)} is not a valid {typ[1]}")
        return value
    if typ in SCALARS:
        accepts, what = SCALARS[typ]
        if not accepts(value):
            raise BadInput(f"{where}: expected {what}")
        return value
    members = records[typ]
    if not isinstance(value, dict):
        raise BadInput(f"{where}: expected an object ({typ})")
    for key in value:
        if key not in members:
            raise BadInput(f"{where}: unknown member {json.dumps(key)} in {typ}")
    out = {}
    for key, (member_type, required) in members.items():
        path = f"{where}.{key}"
        if key not in value:
            if required:
                raise BadInput(f"{path}: required member missing")
            continue
        member = value[key]
        if member is None:
            if tolerate_null and not required:
                continue
            if tolerate_null and isinstance(member_type, tuple) and member_type[0] == "list":
                out[key] = []
                continue
            raise BadInput(f"{path}: must not be null")
        out[key] = check(member, member_type, path, tolerate_null, records)
    return out


def read_payload(body, record, records=RECORDS):
    if not isinstance(body, dict):
        raise BadInput(f"request body must be a JSON object ({record})")
    return check(body, record, "body", tolerate_null=True, records=records)


def conform(value, record, records=RECORDS):
    """Guards every reply: exactly the declared members, or the stand-in is wrong."""
    try:
        return check(value, record, record, tolerate_null=False, records=records)
    except BadInput as e:
        raise AssertionError(f"stand-in reply does not fit {record}: {e}") from None


def merge(base, patch):
    out = copy.deepcopy(base)
    for key, value in patch.items():
        if value is None:
            out.pop(key, None)
        elif isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = merge(out[key], value)
        else:
            out[key] = copy.deepcopy(value)
    return out


def default_flavors():
    classes = [{"class": "premium-perf2", "maxIoPerSec": 2000, "maxThroughInMb": 128},
               {"class": "premium-perf6", "maxIoPerSec": 6000, "maxThroughInMb": 256},
               {"class": "premium-perf12", "maxIoPerSec": 12000, "maxThroughInMb": 512}]
    sizes = [(1, 2), (1, 4), (2, 4), (2, 8), (2, 16), (4, 8), (4, 16), (4, 32),
             (8, 16), (8, 32), (8, 64), (16, 32), (16, 64), (16, 128), (32, 128)]
    flavors = []
    for cpu, memory in sizes:
        for node_type in ("Single", "Replica"):
            flavors.append({
                "cpu": cpu, "description": f"{cpu} vCPU, {memory} GiB RAM, {node_type.lower()}",
                "id": f"c{cpu}m{memory}-{node_type.lower()}", "maxGB": 4000, "memory": memory,
                "minGB": 5, "nodeType": node_type, "storageClasses": copy.deepcopy(classes)})
    return flavors


def normalize_step(step):
    if isinstance(step, str):
        step = {"status": step}
    if not isinstance(step, dict) or set(step) - {"status", "patch"}:
        raise BadInput("a script step is a status or {\"status\", \"patch\"}")
    check(step.get("status"), STATUS, "step.status", tolerate_null=False)
    if not isinstance(step.get("patch", {}), dict):
        raise BadInput("step.patch must be an object")
    return {"status": step["status"], "patch": step.get("patch", {})}


def nonnegative(value, name):
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise BadInput(f"{name} must be a non-negative integer")
    return value


class State:
    def __init__(self, mounts=()):
        self.lock = threading.Lock()
        self.mounts = list(mounts)  # modules of the services served below a base path of their own
        self.reset()

    def reset(self):
        self.instances = {}
        self.databases = {}
        self.users = {}
        self.faults = []
        self.log = []
        self.flavors = default_flavors()
        self.seq = 0
        self.access_tokens = set()
        self.refresh_tokens = set()
        self.token_lifetime = 3600
        self.next_fault = 1
        self.next_number = 1
        self.defaults = {
            "instance": {"statuses": [normalize_step(s) for s in ("PENDING", "PROGRESSING", "READY")],
                         "updateStatuses": [normalize_step(s) for s in ("PROGRESSING", "READY")],
                         "terminatingGets": 1},
            "database": {"notFoundGets": 0},
            "user": {"notFoundGets": 0},
        }
        for mount in self.mounts:
            mount.reset(self)

    def number(self):
        self.next_number += 1
        return self.next_number - 1


class RawBody(str):
    """A reply body sent as it stands, not as JSON, with its own Content-Type ("" for none) and headers."""

    def __new__(cls, text, content_type="application/json", headers=()):
        body = super().__new__(cls, text)
        body.content_type = content_type
        body.headers = tuple(headers)
        return body


def trace_id():
    return uuid.uuid4().hex


def fault_reply(fault, trace):
    if fault.get("noAnswer"):
        raise NoAnswer()
    status = fault["status"]
    headers = [("Retry-After", fault["retryAfter"])] if "retryAfter" in fault else []
    if "rawBody" in fault:
        return status, RawBody(fault["rawBody"], fault.get("contentType", "application/json"), headers)
    body = fault["body"] if "body" in fault else error_body(status, "injected fault", trace)
    return status, RawBody(json.dumps(body) + "\n", headers=headers) if headers else body


JWT_BEARER_GRANT = "urn:ietf:params:oauth:grant-type:jwt-bearer"


def unsigned_jwt(exp):
    """A token the stand-in issues: a JWT whose claims give its expiry; nobody checks its signature."""
    def part(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
    return f'{part({"alg": "none", "typ": "JWT"})}.{part({"exp": exp, "jti": uuid.uuid4().hex})}.c2ln'


def error_body(status, message, trace):
    return {"code": status, "message": message, "traceId": trace,
            "type": http.HTTPStatus(status).phrase.replace(" ", "").replace("-", "")}


def page_of(items, query, sort_keys):
    """Applies page, size and sort of a list request; returns (items, pagination)."""
    def number(name, default):
        text = query.get(name, [str(default)])[-1]
        try:
            value = int(text)
        except ValueError:
            raise BadInput(f"query {name}={text!r} is not an integer") from None
        if value < 1:
            raise BadInput(f"query {name} must be at least 1")
        return value

    page, size = number("page", 1), number("size", 10)
    sort = query.get("sort", [""])[-1]
    if sort:
        field, _, direction = sort.rpartition(".")
        if field not in sort_keys or direction not in ("asc", "desc"):
            raise BadInput(f"query sort={sort!r} is not a valid sort key")
        key = sort_keys[field]
        items = sorted(items, key=key if callable(key) else (lambda item: item[key]),
                       reverse=direction == "desc")
    total = len(items)
    pagination = {"page": page, "size": size, "sort": sort,
                  "totalPages": math.ceil(total / size), "totalRows": total}
    return items[(page - 1) * size:page * size], pagination


class Service:
    """The REST operations. Every method runs under the state lock."""

    def __init__(self, state):
        self.s = state

    # ---- instances

    def find_instance(self, p, terminating_status=404):
        """The addressed instance; one being deleted answers terminating_status (0: served)."""
        inst = self.s.instances.get(p["instanceId"])
        if inst is None or (inst["projectId"], inst["region"]) != (p["projectId"], p["region"]):
            raise BadInput(f"instance {p['instanceId']} not found", 404)
        if terminating_status and inst["terminating"] is not None:
            raise BadInput(f"instance {p['instanceId']} is being deleted", terminating_status)
        return inst

    def check_flavor(self, flavor_id):
        if not any(f["id"] == flavor_id for f in self.s.flavors):
            raise BadInput(f"flavorId {flavor_id!r} is not in the catalogue")

    def create_instance(self, p, q, body):
        payload = read_payload(body, "CreateInstanceRequestPayload")
        self.check_flavor(payload["flavorId"])
        n = self.s.number()
        iid = str(uuid.uuid4())
        network = payload["network"]
        record = {
            "acl": list(network["acl"]),
            "backupSchedule": payload["backupSchedule"],
            "connectionInfo": {"write": {"host": f"{iid}.postgresql.standin.invalid", "port": 5432}},
            "flavorId": payload["flavorId"],
            "id": iid,
            "isDeletable": True,
            "name": payload["name"],
            "network": {"accessScope": network.get("accessScope", "PUBLIC"), "acl": list(network["acl"]),
                        "instanceAddress": f"10.32.{n % 256}.10", "routerAddress": f"10.32.{n % 256}.1"},
            "replicas": payload["replicas"],
            "retentionDays": payload["retentionDays"],
            "storage": dict(payload["storage"]),
            "version": payload["version"],
        }
        if "encryption" in payload:
            record["encryption"] = dict(payload["encryption"])
        script = copy.deepcopy(self.s.defaults["instance"])
        self.s.instances[iid] = {"id": iid, "projectId": p["projectId"], "region": p["region"],
                                 "record": record, "steps": script["statuses"], "gets": 0,
                                 "script": script, "terminating": None, "served": None}
        return 202, conform({"id": iid}, "CreateInstanceResponse")

    def get_instance(self, p, q, body):
        inst = self.find_instance(p, terminating_status=0)
        if inst["terminating"] is not None:
            reply = dict(inst["record"], status="TERMINATING")
            inst["terminating"] -= 1
            if inst["terminating"] <= 0:
                self.remove_instance(inst["id"])
            return 200, conform(reply, "GetInstanceResponse")
        step = inst["steps"][min(inst["gets"], len(inst["steps"]) - 1)]
        inst["gets"] += 1
        inst["served"] = step["status"]
        reply = merge(dict(inst["record"], status=step["status"]), step["patch"])
        return 200, conform(reply, "GetInstanceResponse")

    def update_instance(self, p, q, body):
        inst = self.find_instance(p, terminating_status=412)
        payload = read_payload(body, "UpdateInstanceRequestPayload")
        self.check_flavor(payload["flavorId"])
        record = inst["record"]
        for key in ("backupSchedule", "flavorId", "name", "replicas", "retentionDays", "version"):
            record[key] = payload[key]
        record["acl"] = list(payload["network"]["acl"])
        record["network"]["acl"] = list(payload["network"]["acl"])
        if "size" in payload["storage"]:
            record["storage"]["size"] = payload["storage"]["size"]
        inst["steps"], inst["gets"] = inst["script"]["updateStatuses"], 0
        return 202, None

    def delete_instance(self, p, q, body):
        inst = self.find_instance(p, terminating_status=0)
        if inst["terminating"] is None:
            self.remove_children(inst["id"])
            inst["terminating"] = inst["script"]["terminatingGets"]
            if inst["terminating"] == 0:
                self.remove_instance(inst["id"])
        return 202, None

    def remove_children(self, iid):
        for table in (self.s.databases, self.s.users):
            for key in [k for k, v in table.items() if v["instanceId"] == iid]:
                del table[key]

    def remove_instance(self, iid):
        self.remove_children(iid)
        del self.s.instances[iid]

    # ---- databases and users share one shape: numbered children of an instance

    def children(self, table, p):
        return [c for c in table.values() if c["instanceId"] == p["instanceId"]]

    def find_child(self, table, p, id_name, kind):
        self.find_instance(p)
        try:
            number = int(p[id_name])
        except ValueError:
            raise BadInput(f"{id_name} {p[id_name]!r} is not an integer") from None
        child = table.get(number)
        if child is None or child["instanceId"] != p["instanceId"]:
            raise BadInput(f"{kind} {number} not found", 404)
        return child

    def add_child(self, table, p, kind, record, **extra):
        self.find_instance(p)
        if any(c["record"]["name"] == record["name"] for c in self.children(table, p)):
            raise BadInput(f"{kind} {record['name']!r} already exists", 409)
        number = self.s.number()
        record = dict(record, id=number)
        table[number] = dict(extra, id=number, projectId=p["projectId"], region=p["region"],
                             instanceId=p["instanceId"], record=record, gets=0, seq=number,
                             notFoundGets=self.s.defaults[kind]["notFoundGets"])
        return record

    def get_child(self, table, p, id_name, kind, record_name):
        child = self.find_child(table, p, id_name, kind)
        child["gets"] += 1
        if child["notFoundGets"] > 0:
            child["notFoundGets"] -= 1
            raise BadInput(f"{kind} {child['id']} not found", 404)
        return 200, conform(child["record"], record_name)

    def update_child(self, table, p, id_name, kind, payload_record, body):
        """Reads the payload and applies its optional new name; the caller applies the rest."""
        child = self.find_child(table, p, id_name, kind)
        payload = read_payload(body, payload_record)
        name = payload.get("name", child["record"]["name"])
        if name != child["record"]["name"] and any(
                c["record"]["name"] == name for c in self.children(table, p)):
            raise BadInput(f"{kind} {name!r} already exists", 409)
        child["record"]["name"] = name
        return child, payload

    def list_children(self, table, p, q, sort_keys, entry):
        self.find_instance(p)
        rows = [dict(c["record"], seq=c["seq"]) for c in self.children(table, p)]
        rows, pagination = page_of(rows, q, sort_keys)
        return [{k: r[k] for k in entry} for r in rows], pagination

    def delete_child(self, table, p, id_name, kind):
        child = self.find_child(table, p, id_name, kind)
        del table[child["id"]]
        return 204, None

    def create_database(self, p, q, body):
        payload = read_payload(body, "CreateDatabaseRequestPayload")
        owner = payload.get("owner") or DEFAULT_DATABASE_OWNER
        record = self.add_child(self.s.databases, p, "database", {"name": payload["name"], "owner": owner})
        return 201, conform({"id": record["id"]}, "CreateDatabaseResponse")

    def get_database(self, p, q, body):
        return self.get_child(self.s.databases, p, "databaseId", "database", "GetDatabaseResponse")

    def list_databases(self, p, q, body):
        rows, pagination = self.list_children(self.s.databases, p, q, DATABASE_SORT,
                                              RECORDS["GetDatabaseResponse"])
        return 200, conform({"databases": rows, "pagination": pagination}, "ListDatabasesResponse")

    def update_database(self, p, q, body):
        child, payload = self.update_child(self.s.databases, p, "databaseId", "database",
                                           "UpdateDatabasePartiallyRequestPayload", body)
        if "owner" in payload:
            child["record"]["owner"] = payload["owner"] or DEFAULT_DATABASE_OWNER
        return 204, None

    def delete_database(self, p, q, body):
        return self.delete_child(self.s.databases, p, "databaseId", "database")

    def create_user(self, p, q, body):
        payload = read_payload(body, "CreateUserRequestPayload")
        password = secrets.token_urlsafe(18)
        record = self.add_child(self.s.users, p, "user", {"name": payload["name"],
                                "roles": payload.get("roles", []), "status": DEFAULT_USER_STATUS},
                                password=password)
        reply = {"id": record["id"], "name": record["name"], "password": password, "status": record["status"]}
        return 201, conform(reply, "CreateUserResponse")

    def get_user(self, p, q, body):
        return self.get_child(self.s.users, p, "userId", "user", "GetUserResponse")

    def list_users(self, p, q, body):
        rows, pagination = self.list_children(self.s.users, p, q, USER_SORT, RECORDS["ListUser"])
        return 200, conform({"pagination": pagination, "users": rows}, "ListUserResponse")

    def update_user(self, p, q, body):
        child, payload = self.update_child(self.s.users, p, "userId", "user", "UpdateUserRequestPayload", body)
        child["record"]["roles"] = payload["roles"]
        return 204, None

    def delete_user(self, p, q, body):
        return self.delete_child(self.s.users, p, "userId", "user")

    # ---- catalogue

    def get_flavors(self, p, q, body):
        rows, pagination = page_of(self.s.flavors, q, FLAVOR_SORT)
        return 200, conform({"flavors": rows, "pagination": pagination}, "GetFlavorsResponse")


def compile_routes():
    table = [
        ("POST", "/instances", "create_instance"),
        ("GET", "/instances", None),
        ("GET", "/instances/{instanceId}", "get_instance"),
        ("PUT", "/instances/{instanceId}", "update_instance"),
        ("PATCH", "/instances/{instanceId}", None),
        ("DELETE", "/instances/{instanceId}", "delete_instance"),
        ("POST", "/instances/{instanceId}/clone", None),
        ("POST", "/instances/{instanceId}/protections", None),
        ("GET", "/instances/{instanceId}/collations", None),
        ("GET", "/instances/{instanceId}/backups", None),
        ("GET", "/instances/{instanceId}/backups/{backupId}", None),
        ("GET", "/instances/{instanceId}/roles", None),
        ("GET", "/instances/{instanceId}/users", "list_users"),
        ("POST", "/instances/{instanceId}/users", "create_user"),
        ("GET", "/instances/{instanceId}/users/{userId}", "get_user"),
        ("PUT", "/instances/{instanceId}/users/{userId}", "update_user"),
        ("PATCH", "/instances/{instanceId}/users/{userId}", None),
        ("DELETE", "/instances/{instanceId}/users/{userId}", "delete_user"),
        ("POST", "/instances/{instanceId}/users/{userId}/reset", None),
        ("GET", "/instances/{instanceId}/databases", "list_databases"),
        ("POST", "/instances/{instanceId}/databases", "create_database"),
        ("GET", "/instances/{instanceId}/databases/{databaseId}", "get_database"),
        ("PUT", "/instances/{instanceId}/databases/{databaseId}", None),
        ("PATCH", "/instances/{instanceId}/databases/{databaseId}", "update_database"),
        ("DELETE", "/instances/{instanceId}/databases/{databaseId}", "delete_database"),
        ("GET", "/flavors", "get_flavors"),
        ("GET", "/versions", None),
    ]
    return route_patterns(API_PREFIX, table)


def route_patterns(prefix, table):
    """(method, path with {placeholders}, handler) rows -> (method, pattern of the path below prefix, handler)."""
    return [(method, re.compile("^" + prefix + re.sub(r"\{(\w+)\}", r"(?P<\1>[^/]+)", path) + "$"), handler)
            for method, path, handler in table]


ROUTES = compile_routes()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "standin"

    def log_message(self, fmt, *args):
        pass  # the request log is read through /__admin/requests

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_GET

    # ---- plumbing

    def send_error(self, code, message=None, explain=None):
        # Malformed request lines and headers get the Error record too, not an HTML page.
        trace = trace_id()
        self.close_connection = True
        self.request_version = self.protocol_version  # else an unparsable line is answered without a status line
        self.reply(code, error_body(code, message or "malformed request", trace), trace)

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, body, trace):
        if isinstance(body, RawBody):
            data = body.encode()
        else:
            data = b"" if body is None else (json.dumps(body) + "\n").encode()
        content_type = body.content_type if isinstance(body, RawBody) else "application/json"
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("x-trace-id", trace)
        for name, value in getattr(body, "headers", ()):
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD" and status != 204:
            self.wfile.write(data)

    def dispatch(self):
        trace = trace_id()
        try:
            raw = self.read_body()
        except (ValueError, OSError):
            self.close_connection = True
            self.reply(400, error_body(400, "unreadable request body", trace), trace)
            return
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        try:
            if path.startswith("/__admin/"):
                status, body = self.admin(path, query, raw)
            elif path == "/token":
                status, body = self.token_endpoint(raw, trace)
            else:
                status, body = self.service(path, url.path, query, raw, trace)
        except BadInput as e:
            status, body = e.status, error_body(e.status, str(e), trace)
        except NoAnswer:
            self.close_connection = True
            return
        except Exception as e:  # a stand-in bug must not take the server down
            traceback.print_exc(file=sys.stderr)
            status, body = 500, error_body(500, f"stand-in failure: {e}", trace)
        self.reply(status, body, trace)

    def service(self, path, raw_path, query, raw, trace):
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = raw.decode("utf-8", "replace")
        return self.logged(path, query, body, lambda: self.answer(path, raw_path, query, raw, body, trace))

    def logged(self, path, query, body, answer):
        """answer() -> (status, reply), with the request and its status in the request log."""
        state = self.server.state
        headers = {}
        for name, value in self.headers.items():
            value = "<redacted>" if name.lower() == "authorization" else value
            headers[name] = headers[name] + ", " + value if name in headers else value
        with state.lock:
            state.seq += 1
            entry = {"seq": state.seq, "method": self.command, "path": path, "query": query,
                     "headers": headers, "body": body, "status": None}
            state.log.append(entry)
        status = 500
        try:
            status, reply = answer()
            return status, reply
        except BadInput as e:
            status = e.status
            raise
        except NoAnswer:
            status = 0
            raise
        finally:
            with state.lock:
                entry["status"] = status

    def token_endpoint(self, raw, trace):
        """The key flow's token endpoint: a signed assertion or a refresh token it issued buys an access
        token; its faults are those of the path "/token". The log keeps only the grant type."""
        state = self.server.state
        form = urllib.parse.parse_qs(raw.decode("utf-8", "replace"), keep_blank_values=True)
        grant = form.get("grant_type", [""])[-1]

        def answer():
            if self.command != "POST":
                raise BadInput(f"method {self.command} not allowed on /token", 405)
            with state.lock:
                # A fault may name the grant it answers: {"query": {"grant_type": "refresh_token"}}.
                fault = self.take_fault("/token", form)
                if fault is not None:
                    return fault_reply(fault, trace)
                if grant == JWT_BEARER_GRANT:
                    if len(form.get("assertion", [""])[-1].split(".")) != 3:
                        raise BadInput("assertion must be a JWT")
                elif grant == "refresh_token":
                    if form.get("refresh_token", [""])[-1] not in state.refresh_tokens:
                        raise BadInput("unknown refresh token", 401)
                else:
                    raise BadInput(f"unsupported grant_type {grant!r}")
                now = int(time.time())
                access, refresh = unsigned_jwt(now + state.token_lifetime), unsigned_jwt(now + 2 * state.token_lifetime)
                state.access_tokens.add(access)
                state.refresh_tokens.add(refresh)
                return 200, {"access_token": access, "refresh_token": refresh, "expires_in": state.token_lifetime,
                             "token_type": "Bearer", "scope": ""}

        return self.logged("/token", {}, {"grant_type": grant}, answer)

    def answer(self, path, raw_path, query, raw, body, trace):
        state = self.server.state
        bearer = self.headers.get("Authorization", "")
        with state.lock:
            issued = bearer.removeprefix("Bearer ") in state.access_tokens
        if bearer != "Bearer " + self.server.token and not issued:
            raise BadInput("missing or wrong bearer token", 401)
        agents = self.headers.get_all("User-Agent") or []
        if len(agents) != 1 or not agents[0].startswith(USER_AGENT_PREFIX):
            raise BadInput(f"User-Agent must be one value starting with {USER_AGENT_PREFIX!r}, got {agents!r}")
        if "application/json" not in self.headers.get("Accept", ""):
            raise BadInput("Accept must name application/json")
        if raw and not self.headers.get("Content-Type", "").startswith("application/json"):
            raise BadInput("a request body must be sent as application/json")
        if raw and isinstance(body, str):
            raise BadInput("request body is not valid JSON")
        with state.lock:
            fault = self.take_fault(path, query)
        if fault is not None and not fault.get("after"):
            return fault_reply(fault, trace)
        carried_out = self.route(path, raw_path, query, body)
        return carried_out if fault is None else fault_reply(fault, trace)

    def route(self, path, raw_path, query, body):
        state = self.server.state
        allowed = []
        routes = [(r, Service) for r in ROUTES] + [(r, m.Service) for m in state.mounts for r in m.ROUTES]
        for (method, pattern, handler), service in routes:
            match = pattern.match(raw_path)
            if not match:
                continue
            allowed.append(method)
            if method != self.command:
                continue
            if handler is None:
                raise BadInput(f"{method} {path} is not served by the stand-in", 501)
            params = {k: urllib.parse.unquote(v) for k, v in match.groupdict().items()}
            with state.lock:
                return getattr(service(state), handler)(params, query, body)
        if allowed:
            raise BadInput(f"method {self.command} not allowed on {path}", 405)
        raise BadInput(f"no route {path}", 404)

    def take_fault(self, path, query):
        for fault in self.server.state.faults:
            if fault["method"] not in ("*", self.command):
                continue
            if not fnmatch.fnmatchcase(path, fault["path"]):
                continue
            if any(query.get(k, [None])[-1] != str(v) for k, v in fault.get("query", {}).items()):
                continue
            fault["count"] -= 1
            if fault["count"] <= 0:
                self.server.state.faults.remove(fault)
            return fault
        return None

    # ---- admin

    def admin(self, path, query, raw):
        if self.client_address[0] != "127.0.0.1":
            raise BadInput("admin routes answer 127.0.0.1 only", 403)
        try:
            body = json.loads(raw) if raw else {}
        except ValueError:
            raise BadInput("admin body is not valid JSON") from None
        if not isinstance(body, dict):
            raise BadInput("admin body must be a JSON object")
        routes = {
            ("POST", "/__admin/reset"): self.admin_reset,
            ("POST", "/__admin/script"): self.admin_script,
            ("POST", "/__admin/faults"): self.admin_add_fault,
            ("GET", "/__admin/faults"): lambda s, b: (200, {"faults": s.faults}),
            ("POST", "/__admin/delete"): self.admin_delete,
            ("GET", "/__admin/requests"): lambda s, b: (200, {"requests": s.log}),
            ("GET", "/__admin/objects"): self.admin_objects,
            ("GET", "/__admin/flavors"): lambda s, b: (200, {"flavors": s.flavors}),
            ("PUT", "/__admin/flavors"): self.admin_set_flavors,
            ("POST", "/__admin/tokens"): self.admin_tokens,
        }
        handler = routes.get((self.command, path))
        if handler is None:
            raise BadInput(f"no admin route {self.command} {path}", 404)
        state = self.server.state
        with state.lock:
            status, reply = handler(state, body)
            return status, json.loads(json.dumps(reply))  # a snapshot, taken under the lock

    def admin_reset(self, s, body):
        s.reset()
        return 200, {}

    def admin_script(self, s, body):
        mount = mount_named(s, body)
        if mount is not None:
            return mount.admin_script(s, body)
        kind = body.get("kind")
        settings = {k: v for k, v in body.items() if k not in ("kind", "id")}
        if kind == "instance":
            allowed = {"statuses", "updateStatuses", "terminatingGets"}
        elif kind in ("database", "user"):
            allowed = {"notFoundGets"}
        else:
            raise BadInput("kind must be instance, database or user")
        if set(settings) - allowed:
            raise BadInput(f"a {kind} script takes {sorted(allowed)}")
        for key, value in settings.items():
            if key in ("statuses", "updateStatuses"):
                if not isinstance(value, list) or not value:
                    raise BadInput(f"{key} must be a non-empty list")
                settings[key] = [normalize_step(step) for step in value]
            else:
                nonnegative(value, key)
        if "id" not in body:
            s.defaults[kind].update(settings)
            return 200, {}
        table = {"instance": s.instances, "database": s.databases, "user": s.users}[kind]
        obj = table.get(body["id"])
        if obj is None:
            raise BadInput(f"{kind} {body['id']!r} not found", 404)
        if kind == "instance":
            obj["script"].update(settings)
            obj["steps"], obj["gets"] = obj["script"]["statuses"], 0
            if obj["terminating"] is not None and "terminatingGets" in settings:
                obj["terminating"] = settings["terminatingGets"]
        else:
            obj.update(settings)
        return 200, {}

    def admin_add_fault(self, s, body):
        if set(body) - {"method", "path", "query", "status", "count", "body", "rawBody", "contentType",
                        "retryAfter", "after", "noAnswer"}:
            raise BadInput("a fault takes method, path, query, status, count, body or rawBody and contentType, "
                           "retryAfter, after, noAnswer")
        for flag in ("after", "noAnswer"):
            if not isinstance(body.get(flag, False), bool):
                raise BadInput(f"{flag} must be true or false")
        if "retryAfter" in body and not isinstance(body["retryAfter"], str):
            raise BadInput("retryAfter must be a text")
        if body.get("noAnswer") and {"status", "body", "rawBody", "contentType", "retryAfter"} & set(body):
            raise BadInput("noAnswer takes no status and no body")
        if "rawBody" in body and ("body" in body or not isinstance(body["rawBody"], str)):
            raise BadInput("rawBody must be a text, in place of body")
        if "contentType" in body and ("rawBody" not in body or not isinstance(body["contentType"], str)):
            raise BadInput("contentType must be a text, with rawBody")
        status = body.get("status")
        if not body.get("noAnswer") and (isinstance(status, bool) or not isinstance(status, int)
                                         or not 100 <= status <= 599):
            raise BadInput("status must be an HTTP status code")
        if not isinstance(body.get("path"), str):
            raise BadInput("path must be a glob")
        if not isinstance(body.get("query", {}), dict):
            raise BadInput("query must be an object")
        count = body.get("count", 1)
        if nonnegative(count, "count") == 0:
            raise BadInput("count must be at least 1")
        fault = dict(body, id=s.next_fault, method=str(body.get("method", "*")).upper(), count=count)
        s.next_fault += 1
        s.faults.append(fault)
        return 200, {"id": fault["id"]}

    def admin_delete(self, s, body):
        mount = mount_named(s, body)
        if mount is not None:
            return mount.admin_delete(s, body)
        kind, key = body.get("kind"), body.get("id")
        if kind == "instance" and key in s.instances:
            Service(s).remove_instance(key)
        elif kind in ("database", "user") and key in (s.databases if kind == "database" else s.users):
            del (s.databases if kind == "database" else s.users)[key]
        else:
            raise BadInput(f"{kind} {key!r} not found", 404)
        return 200, {}

    def admin_objects(self, s, body):
        def child(c, *extra):
            return {k: c[k] for k in ("id", "projectId", "region", "instanceId", "gets", *extra, "record")}
        return 200, {
            "instances": [{"id": i["id"], "projectId": i["projectId"], "region": i["region"],
                           "status": "TERMINATING" if i["terminating"] is not None else i["served"],
                           "gets": i["gets"], "terminating": i["terminating"] is not None,
                           "record": i["record"]} for i in s.instances.values()],
            "databases": [child(d) for d in s.databases.values()],
            "users": [child(u, "password") for u in s.users.values()],
            **{m.SERVICE: m.admin_objects(s) for m in s.mounts},
        }

    def admin_tokens(self, s, body):
        if set(body) != {"lifetime"}:
            raise BadInput("tokens takes lifetime")
        if nonnegative(body["lifetime"], "lifetime") == 0:
            raise BadInput("lifetime must be at least 1")
        s.token_lifetime = body["lifetime"]
        return 200, {}

    def admin_set_flavors(self, s, body):
        flavors = body.get("flavors")
        if not isinstance(flavors, list):
            raise BadInput("flavors must be a list")
        s.flavors = [check(f, "ListFlavors", f"flavors[{i}]", tolerate_null=False) for i, f in enumerate(flavors)]
        return 200, {}


def mount_named(state, body):
    """The mounted service an admin body names in "service" (taken out of it); None for PostgreSQL."""
    name = body.pop("service", "postgresql")
    if name == "postgresql":
        return None
    for mount in state.mounts:
        if mount.SERVICE == name:
            return mount
    raise BadInput(f"service must be one of {['postgresql'] + [m.SERVICE for m in state.mounts]}")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256  # the provider may open hundreds of connections at once

    def __init__(self, port, token):
        super().__init__(("127.0.0.1", port), Handler)
        import sqlserver  # it builds on this module, so it is loaded once this one is complete
        self.state = State(mounts=[sqlserver])
        self.token = token


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in of the PostgreSQL and SQL Server REST interfaces.")
    parser.add_argument("--token", required=True, help="the bearer token requests must carry")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--port-file", help="also write the base URL into this file")
    args = parser.parse_args(argv)
    server = Server(args.port, args.token)
    url = f"http://127.0.0.1:{server.server_address[1]}"
    if args.port_file:
        # Written whole and renamed, so a reader never sees half a URL.
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(url + "\n")
        os.replace(tmp, args.port_file)
    print(url, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    # Run as the module "standin", the one the mounted services import, so that both share one
    # copy of its classes (BadInput above all).
    import standin
    standin.main()
