"""The stand-in's SQL Server REST interface, generations v3alpha1 and v3beta1.

standin.py serves it below the base path /sqlserver (`BASE`), so the provider's
sqlservertarn_custom_endpoint is http://127.0.0.1:PORT/sqlserver while the PostgreSQL routes keep
http://127.0.0.1:PORT. Each generation has a store of its own: an instance made through /v3alpha1 is
unknown under /v3beta1. What every request goes through is standin.py's: the bearer token, the
User-Agent and Accept checks, exactly the declared members in a body (else 400), the faults and the
request log, whose paths include /sqlserver.

Service routes, below /sqlserver/{generation}/projects/{projectId}/regions/{region}, the generation
being v3alpha1 or v3beta1:

    POST   /instances                                  create (202, {"id"})
    GET    /instances/{instanceId}                     read: notFoundGets 404s, then the status script
    PUT    /instances/{instanceId}                     replace (202; 412 while deleting), runs updateStatuses
    DELETE /instances/{instanceId}                     (202) TERMINATING for terminatingGets GETs, then gone
    GET    /instances/{instanceId}/roles               {"roles"}, once the scripted rolesStatuses are used up
    GET    /instances/{instanceId}/users               list (page, size, sort), once usersStatuses are used up
    POST   /instances/{instanceId}/users               create (201; 409 for a taken username)
    GET    /instances/{instanceId}/users/{userId}
    DELETE /instances/{instanceId}/users/{userId}      (204)
    POST   /instances/{instanceId}/databases           create (201, {"id"}; 409 for a taken name)
    GET    /instances/{instanceId}/databases/{databaseName}
    DELETE /instances/{instanceId}/databases/{databaseName}  (204)

The other sixteen operations of the interface (the partial update, listing and protecting instances,
flavors, storages, versions, listing databases, collations, compatibility levels, resetting a user,
backups and restores) answer 501; the provider calls none of them.

What the service makes up:
- Database and user ids are 64-bit and above 2^31, each kind in a range of its own per generation:
  v3alpha1 databases from 3000000001, users from 5000000001; v3beta1 databases from 4000000001,
  users from 6000000001.
- A new instance has edition "Standard", one replica, access scope "PUBLIC" unless given, and both
  network addresses. A new database without collation or compatibility gets "Latin1_General_CI_AS"
  and 160. A new user without default_database gets "master", status "active", the instance's host
  "{instanceId}.sqlserver.standin.invalid" and port 1433, a generated password, and the uri
  "sqlserver://{username}:{password}@{host}:1433/{default_database}" (percent-encoded) that carries
  it. Only the create reply holds the password and the uri.
- A user's roles must be among the instance's roles, ROLES below (else 400). Replies list them in
  the reverse of the order they were sent in.
- The owner of a database is taken as given; it need not be a user.

Scripts. The admin routes of standin.py take SQL Server objects when their body says
"service": "sqlserver" and names a "generation" ("v3alpha1" or "v3beta1"):

    POST /__admin/script
        {"service": "sqlserver", "generation": g, "kind": "instance", "id"?: str,
         "statuses"?: [step], "updateStatuses"?: [step], "terminatingGets"?: int,
         "notFoundGets"?: int, "rolesStatuses"?: [int], "usersStatuses"?: [int]}
        {"service": "sqlserver", "generation": g, "kind": "database" | "user", "id"?: int,
         "notFoundGets"?: int, "goneGets"?: int, "readPatches"?: [object],
         "hiddenListings"?: int (users only)}
        Without "id" the settings apply to the objects of that generation created afterwards; with
        "id" they replace what is left of that object's settings, and "statuses" or "readPatches"
        start again from their first entry.
        - statuses, updateStatuses, terminatingGets: as for PostgreSQL (defaults ["PENDING",
          "PROGRESSING", "READY"], ["PROGRESSING", "READY"], 1); a step is a status or
          {"status", "patch"}, the patch merged into that GET reply, e.g.
          {"network": {"instanceAddress": null, "routerAddress": null}} for a QNA instance whose
          addresses are not there yet.
        - notFoundGets (default 0): the first N GETs of the new object answer 404. An instance's
          status script starts after them.
        - rolesStatuses, usersStatuses (default []): the next listings of the instance's roles, or
          of its users, answer these statuses in turn with an Error body; an entry below 300 serves
          that listing. The users listing is the instance create wait's probe and the v3beta1 owner
          wait alike.
        - goneGets (default 0): after a DELETE, N more GETs still find the object (200); another
          DELETE answers 404, and a database made again under the name replaces it.
        - readPatches (default []): the GETs after the not-found ones merge these objects in turn
          into the reply, the last one staying, a null member removing the member, e.g.
          [{}, {"owner": "\\"sa\\""}] for a database whose owner comes back in quotes from the second
          read on.
        - hiddenListings (default 0): the user is left out of the first N listings of its
          instance's users (the v3beta1 owner wait does not see it yet).
    POST /__admin/delete  {"service": "sqlserver", "generation": g, "kind": "instance" | "database" |
        "user", "id": str | int}
        Out-of-band delete, at once; an instance takes its databases and users along. A database is
        named by its numeric id.
    GET  /__admin/objects
        -> {..., "sqlserver": {"v3alpha1": {"instances": [...], "databases": [...], "users": [...]},
                               "v3beta1": {...}}}
        instances: {"id", "projectId", "region", "status", "gets", "terminating", "record"};
        databases: {"id", "projectId", "region", "instanceId", "name", "gets", "record"};
        users: {"id", "projectId", "region", "instanceId", "gets", "password", "uri", "record"}.
        "record" is what a GET answers before scripts (instances without status; users with their
        roles in the order sent). Objects deleted but still readable through goneGets are not listed.
    POST /__admin/reset   forgets the SQL Server objects and scripts too.
"""

import copy
import secrets
import urllib.parse
import uuid

from standin import (ACCESS_SCOPE, BOOL, INT32, INT64, LIST, O, R, REPLICAS, STATUS, TEXT, BadInput, conform,
                     merge, nonnegative, normalize_step, page_of, read_payload, route_patterns)

SERVICE = "sqlserver"
BASE = "/sqlserver"
GENERATIONS = ("v3alpha1", "v3beta1")
API_PREFIX = BASE + "/(?P<generation>v3alpha1|v3beta1)/projects/(?P<projectId>[^/]+)/regions/(?P<region>[^/]+)"
ROLES = ["createdb", "login", "owner", "reader", "writer"]
PORT = 1433
DEFAULT_COLLATION = "Latin1_General_CI_AS"
DEFAULT_COMPATIBILITY = 160
DEFAULT_DATABASE = "master"
USER_STATUS = "active"
# First database and user id of each generation's store.
FIRST_IDS = {"v3alpha1": (3_000_000_001, 5_000_000_001), "v3beta1": (4_000_000_001, 6_000_000_001)}

EDITION = ("enum", "InstanceEdition", ("Standard", "EnterpriseCore", "developer"))
VERSION = ("enum", "InstanceVersion", ("2022",))

# Both generations declare the same records.
RECORDS = {
    "Pagination": {"page": (INT64, R), "size": (INT64, R), "sort": (TEXT, R),
                   "totalPages": (INT64, R), "totalRows": (INT64, R)},
    "CreateInstanceRequestPayload": {
        "backupSchedule": (TEXT, R), "encryption": ("InstanceEncryption", O), "flavorId": (TEXT, R),
        "name": (TEXT, R), "network": ("CreateInstanceRequestPayloadNetwork", R), "retentionDays": (INT32, R),
        "storage": ("StorageCreate", R), "version": (VERSION, R)},
    "CreateInstanceRequestPayloadNetwork": {"accessScope": (ACCESS_SCOPE, O), "acl": (LIST(TEXT), R)},
    "StorageCreate": {"class": (TEXT, R), "size": (INT64, R)},
    "InstanceEncryption": {"kekKeyId": (TEXT, R), "kekKeyRingId": (TEXT, R), "kekKeyVersion": (TEXT, R),
                           "serviceAccount": (TEXT, R)},
    "CreateInstanceResponse": {"id": (TEXT, R)},
    "GetInstanceResponse": {
        "backupSchedule": (TEXT, R), "edition": (EDITION, R), "encryption": ("InstanceEncryption", O),
        "flavorId": (TEXT, R), "id": (TEXT, R), "isDeletable": (BOOL, R), "name": (TEXT, R),
        "network": ("InstanceNetwork", R), "replicas": (REPLICAS, R), "retentionDays": (INT32, R),
        "status": (STATUS, R), "storage": ("Storage", R), "version": (VERSION, R)},
    "InstanceNetwork": {"accessScope": (ACCESS_SCOPE, O), "acl": (LIST(TEXT), O),
                        "instanceAddress": (TEXT, O), "routerAddress": (TEXT, O)},
    "Storage": {"class": (TEXT, O), "size": (INT64, O)},
    "UpdateInstanceRequestPayload": {
        "backupSchedule": (TEXT, R), "flavorId": (TEXT, R), "name": (TEXT, R),
        "network": ("UpdateInstanceRequestPayloadNetwork", R), "replicas": (REPLICAS, R),
        "retentionDays": (INT32, R), "storage": ("StorageUpdate", R), "version": (VERSION, R)},
    "UpdateInstanceRequestPayloadNetwork": {"acl": (LIST(TEXT), R)},
    "StorageUpdate": {"size": (INT64, O)},
    "CreateDatabaseRequestPayload": {"collation": (TEXT, O), "compatibility": (INT32, O), "name": (TEXT, R),
                                     "owner": (TEXT, R)},
    "CreateDatabaseResponse": {"id": (INT64, R)},
    "GetDatabaseResponse": {"collationName": (TEXT, R), "compatibilityLevel": (INT32, R), "id": (INT64, R),
                            "name": (TEXT, R), "owner": (TEXT, R)},
    "CreateUserRequestPayload": {"default_database": (TEXT, O), "roles": (LIST(TEXT), R), "username": (TEXT, R)},
    "CreateUserResponse": {"default_database": (TEXT, R), "host": (TEXT, R), "id": (INT64, R),
                           "password": (TEXT, R), "port": (INT32, R), "roles": (LIST(TEXT), R),
                           "status": (TEXT, R), "uri": (TEXT, R), "username": (TEXT, R)},
    "GetUserResponse": {"default_database": (TEXT, R), "host": (TEXT, R), "id": (INT64, R), "port": (INT32, R),
                        "roles": (LIST(TEXT), R), "status": (TEXT, R), "username": (TEXT, R)},
    "ListUserResponse": {"pagination": ("Pagination", R), "users": (LIST("ListUser"), R)},
    "ListUser": {"id": (INT64, R), "status": (TEXT, R), "username": (TEXT, R)},
    "ListRolesResponse": {"roles": (LIST(TEXT), R)},
}

# Sort keys of the users list: the service's snake-case field names; index is the creation order.
USER_SORT = {"id": "id", "index": "seq", "name": "username", "status": "status"}


def status_steps(value, name):
    if not isinstance(value, list) or not value:
        raise BadInput(f"{name} must be a non-empty list")
    return [normalize_step(step) for step in value]


def http_statuses(value, name):
    if not isinstance(value, list) or any(isinstance(v, bool) or not isinstance(v, int) or not 100 <= v <= 599
                                          for v in value):
        raise BadInput(f"{name} must be a list of HTTP status codes")
    return list(value)


def patch_list(value, name):
    if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
        raise BadInput(f"{name} must be a list of objects")
    return copy.deepcopy(value)


# The settings of each kind of script: name -> (validation, default).
SETTINGS = {
    "instance": {"statuses": (status_steps, ["PENDING", "PROGRESSING", "READY"]),
                 "updateStatuses": (status_steps, ["PROGRESSING", "READY"]),
                 "terminatingGets": (nonnegative, 1), "notFoundGets": (nonnegative, 0),
                 "rolesStatuses": (http_statuses, []), "usersStatuses": (http_statuses, [])},
    "database": {"notFoundGets": (nonnegative, 0), "goneGets": (nonnegative, 0), "readPatches": (patch_list, [])},
    "user": {"notFoundGets": (nonnegative, 0), "goneGets": (nonnegative, 0), "readPatches": (patch_list, []),
             "hiddenListings": (nonnegative, 0)},
}


class Store:
    """The objects and default scripts of one generation."""

    def __init__(self, generation):
        self.instances = {}
        # Databases and users by (kind, instance id, name or user id), live ones and deleted ones
        # that GETs still find.
        self.children, self.gone = {}, {}
        self.next_database, self.next_user = FIRST_IDS[generation]
        self.seq = 0
        self.defaults = {kind: {name: valid(default, name) for name, (valid, default) in settings.items()}
                         for kind, settings in SETTINGS.items()}

    def number(self):
        self.seq += 1
        return self.seq

    def of_kind(self, kind, instance_id=None):
        return [c for c in self.children.values()
                if c["kind"] == kind and instance_id in (None, c["instanceId"])]


def reset(state):
    state.sqlserver = {generation: Store(generation) for generation in GENERATIONS}


def take(left, name):
    """Counts down one of an object's "first N" settings; true while it had some left."""
    if left[name] <= 0:
        return False
    left[name] -= 1
    return True


def scripted_status(left, name, what):
    """Serves the next scripted status of a listing: an Error reply for one of 300 or above."""
    if left[name]:
        status = left[name].pop(0)
        if status >= 300:
            raise BadInput(f"scripted {status} for {what}", status)


def next_of(obj, index, entries):
    """The entry of a script that this read serves; the last one stays."""
    entry = entries[min(obj[index], len(entries) - 1)]
    obj[index] += 1
    return entry


def require_texts(payload, *keys):
    # The provider sends the empty text for a value it does not know; the service takes none.
    for key in keys:
        if not payload[key]:
            raise BadInput(f"body.{key}: must not be empty")


def connection_uri(username, password, host, database):
    def part(text):
        return urllib.parse.quote(text, safe="")
    return f"sqlserver://{part(username)}:{part(password)}@{host}:{PORT}/{part(database)}"


def reply_of(child):
    """What a read answers before scripts. The service keeps the roles in an order of its own:
    callers must not rely on the one they sent."""
    record = copy.deepcopy(child["record"])
    if child["kind"] == "user":
        record["roles"].reverse()
    return record


class Service:
    """The SQL Server operations. Every method runs under the state lock."""

    def __init__(self, state):
        self.state = state

    # ---- instances

    def find_instance(self, p, terminating_status=404):
        """The store of the request's generation and the addressed instance; one being deleted
        answers terminating_status (0: served)."""
        store = self.state.sqlserver[p["generation"]]
        inst = store.instances.get(p["instanceId"])
        if inst is None or (inst["projectId"], inst["region"]) != (p["projectId"], p["region"]):
            raise BadInput(f"instance {p['instanceId']} not found", 404)
        if terminating_status and inst["terminating"] is not None:
            raise BadInput(f"instance {p['instanceId']} is being deleted", terminating_status)
        return store, inst

    def create_instance(self, p, q, body):
        payload = read_payload(body, "CreateInstanceRequestPayload", RECORDS)
        require_texts(payload, "name", "flavorId")
        store = self.state.sqlserver[p["generation"]]
        n, iid = store.number(), str(uuid.uuid4())
        network = payload["network"]
        record = {
            "backupSchedule": payload["backupSchedule"], "edition": "Standard", "flavorId": payload["flavorId"],
            "id": iid, "isDeletable": True, "name": payload["name"],
            "network": {"accessScope": network.get("accessScope", "PUBLIC"), "acl": list(network["acl"]),
                        "instanceAddress": f"10.48.{n % 256}.10", "routerAddress": f"10.48.{n % 256}.1"},
            "replicas": 1, "retentionDays": payload["retentionDays"], "storage": dict(payload["storage"]),
            "version": payload["version"],
        }
        if "encryption" in payload:
            record["encryption"] = dict(payload["encryption"])
        left = copy.deepcopy(store.defaults["instance"])
        store.instances[iid] = {"id": iid, "projectId": p["projectId"], "region": p["region"], "record": record,
                                "left": left, "steps": left["statuses"], "step": 0, "gets": 0,
                                "terminating": None, "served": None}
        return 202, conform({"id": iid}, "CreateInstanceResponse", RECORDS)

    def get_instance(self, p, q, body):
        store, inst = self.find_instance(p, terminating_status=0)
        inst["gets"] += 1
        if inst["terminating"] is not None:
            inst["terminating"] -= 1
            if inst["terminating"] <= 0:
                self.remove_instance(store, inst["id"])
            return 200, conform(dict(inst["record"], status="TERMINATING"), "GetInstanceResponse", RECORDS)
        if take(inst["left"], "notFoundGets"):
            raise BadInput(f"instance {inst['id']} not found", 404)
        step = next_of(inst, "step", inst["steps"])
        inst["served"] = step["status"]
        return 200, conform(merge(dict(inst["record"], status=step["status"]), step["patch"]),
                            "GetInstanceResponse", RECORDS)

    def update_instance(self, p, q, body):
        _, inst = self.find_instance(p, terminating_status=412)
        payload = read_payload(body, "UpdateInstanceRequestPayload", RECORDS)
        require_texts(payload, "name", "flavorId")
        record = inst["record"]
        for key in ("backupSchedule", "flavorId", "name", "replicas", "retentionDays", "version"):
            record[key] = payload[key]
        record["network"]["acl"] = list(payload["network"]["acl"])
        if "size" in payload["storage"]:
            record["storage"]["size"] = payload["storage"]["size"]
        inst["steps"], inst["step"] = inst["left"]["updateStatuses"], 0
        return 202, None

    def delete_instance(self, p, q, body):
        store, inst = self.find_instance(p, terminating_status=0)
        if inst["terminating"] is None:
            self.remove_children(store, inst["id"])
            inst["terminating"] = inst["left"]["terminatingGets"]
            if inst["terminating"] == 0:
                self.remove_instance(store, inst["id"])
        return 202, None

    def remove_children(self, store, iid):
        for table in (store.children, store.gone):
            for key in [k for k, child in table.items() if child["instanceId"] == iid]:
                del table[key]

    def remove_instance(self, store, iid):
        self.remove_children(store, iid)
        del store.instances[iid]

    def list_roles(self, p, q, body):
        _, inst = self.find_instance(p)
        scripted_status(inst["left"], "rolesStatuses", "the roles listing")
        return 200, conform({"roles": list(ROLES)}, "ListRolesResponse", RECORDS)

    # ---- databases and users: children of an instance, read through their scripts

    def add_child(self, store, inst, kind, name, record, **extra):
        key = (kind, inst["id"], name)
        store.gone.pop(key, None)  # a database made again under its name replaces the deleted one
        store.children[key] = dict(extra, kind=kind, key=key, id=record["id"], projectId=inst["projectId"],
                                   region=inst["region"], instanceId=inst["id"], record=record, gets=0, patch=0,
                                   seq=store.number(), left=copy.deepcopy(store.defaults[kind]))

    def find_child(self, p, kind, deleted_too):
        """The child that the path names; with deleted_too also one deleted that GETs still find."""
        store, inst = self.find_instance(p)
        if kind == "database":
            name = p["databaseName"]
        else:
            try:
                name = int(p["userId"])
            except ValueError:
                raise BadInput(f"userId {p['userId']!r} is not an integer") from None
        key = (kind, inst["id"], name)
        child = store.children.get(key) or (store.gone.get(key) if deleted_too else None)
        if child is None:
            raise BadInput(f"{kind} {name!r} not found", 404)
        return store, child

    def read_child(self, p, kind, record_name):
        store, child = self.find_child(p, kind, deleted_too=True)
        child["gets"] += 1
        if child["key"] in store.gone:
            if take(child["left"], "goneGets") and child["left"]["goneGets"] == 0:
                del store.gone[child["key"]]
        elif take(child["left"], "notFoundGets"):
            raise BadInput(f"{kind} {child['id']} not found", 404)
        reply = reply_of(child)
        if child["left"]["readPatches"]:
            reply = merge(reply, next_of(child, "patch", child["left"]["readPatches"]))
        return 200, conform(reply, record_name, RECORDS)

    def delete_child(self, p, kind):
        store, child = self.find_child(p, kind, deleted_too=False)
        del store.children[child["key"]]
        if child["left"]["goneGets"] > 0:
            store.gone[child["key"]] = child
        return 204, None

    def create_database(self, p, q, body):
        store, inst = self.find_instance(p)
        payload = read_payload(body, "CreateDatabaseRequestPayload", RECORDS)
        require_texts(payload, "name", "owner")
        if ("database", inst["id"], payload["name"]) in store.children:
            raise BadInput(f"database {payload['name']!r} already exists", 409)
        record = {"collationName": payload.get("collation", DEFAULT_COLLATION),
                  "compatibilityLevel": payload.get("compatibility", DEFAULT_COMPATIBILITY),
                  "id": store.next_database, "name": payload["name"], "owner": payload["owner"]}
        store.next_database += 1
        self.add_child(store, inst, "database", record["name"], record)
        return 201, conform({"id": record["id"]}, "CreateDatabaseResponse", RECORDS)

    def get_database(self, p, q, body):
        return self.read_child(p, "database", "GetDatabaseResponse")

    def delete_database(self, p, q, body):
        return self.delete_child(p, "database")

    def create_user(self, p, q, body):
        store, inst = self.find_instance(p)
        payload = read_payload(body, "CreateUserRequestPayload", RECORDS)
        require_texts(payload, "username")
        username = payload["username"]
        unknown = [role for role in payload["roles"] if role not in ROLES]
        if unknown:
            raise BadInput(f"body.roles: {unknown} are not roles of the instance (see its roles listing)")
        if any(u["record"]["username"] == username for u in store.of_kind("user", inst["id"])):
            raise BadInput(f"user {username!r} already exists", 409)
        uid = store.next_user
        store.next_user += 1
        host = f"{inst['id']}.sqlserver.standin.invalid"
        database = payload.get("default_database", DEFAULT_DATABASE)
        password = secrets.token_urlsafe(18)
        uri = connection_uri(username, password, host, database)
        record = {"default_database": database, "host": host, "id": uid, "port": PORT,
                  "roles": list(payload["roles"]), "status": USER_STATUS, "username": username}
        self.add_child(store, inst, "user", uid, record, password=password, uri=uri)
        reply = dict(reply_of(store.children[("user", inst["id"], uid)]), password=password, uri=uri)
        return 201, conform(reply, "CreateUserResponse", RECORDS)

    def get_user(self, p, q, body):
        return self.read_child(p, "user", "GetUserResponse")

    def delete_user(self, p, q, body):
        return self.delete_child(p, "user")

    def list_users(self, p, q, body):
        store, inst = self.find_instance(p)
        scripted_status(inst["left"], "usersStatuses", "the users listing")
        rows = [dict(u["record"], seq=u["seq"]) for u in store.of_kind("user", inst["id"])
                if not take(u["left"], "hiddenListings")]
        rows, pagination = page_of(rows, q, USER_SORT)
        users = [{k: r[k] for k in RECORDS["ListUser"]} for r in rows]
        return 200, conform({"pagination": pagination, "users": users}, "ListUserResponse", RECORDS)


def compile_routes():
    table = [
        ("POST", "/instances", "create_instance"),
        ("GET", "/instances", None),
        ("GET", "/instances/{instanceId}", "get_instance"),
        ("PUT", "/instances/{instanceId}", "update_instance"),
        ("PATCH", "/instances/{instanceId}", None),
        ("DELETE", "/instances/{instanceId}", "delete_instance"),
        ("POST", "/instances/{instanceId}/protections", None),
        ("GET", "/flavors", None),
        ("GET", "/storages/{flavorId}", None),
        ("GET", "/versions", None),
        ("POST", "/instances/{instanceId}/databases", "create_database"),
        ("GET", "/instances/{instanceId}/databases", None),
        ("GET", "/instances/{instanceId}/databases/{databaseName}", "get_database"),
        ("DELETE", "/instances/{instanceId}/databases/{databaseName}", "delete_database"),
        ("GET", "/instances/{instanceId}/collations", None),
        ("GET", "/instances/{instanceId}/compatibility", None),
        ("POST", "/instances/{instanceId}/users", "create_user"),
        ("GET", "/instances/{instanceId}/users", "list_users"),
        ("GET", "/instances/{instanceId}/users/{userId}", "get_user"),
        ("DELETE", "/instances/{instanceId}/users/{userId}", "delete_user"),
        ("POST", "/instances/{instanceId}/users/{userId}/reset", None),
        ("GET", "/instances/{instanceId}/roles", "list_roles"),
        ("GET", "/instances/{instanceId}/backups", None),
        ("GET", "/instances/{instanceId}/backups/{backupId}", None),
        ("GET", "/instances/{instanceId}/restore-jobs", None),
        ("POST", "/instances/{instanceId}/restores", None),
        ("POST", "/instances/{instanceId}/backups/databases/{databaseName}", None),
        ("POST", "/instances/{instanceId}/backups/databases/{databaseName}/restores", None),
    ]
    return route_patterns(API_PREFIX, table)


ROUTES = compile_routes()


# ---- admin (standin.py's routes hand over the bodies that name this service)

def admin_store(state, body):
    generation = body.pop("generation", None)
    if generation not in GENERATIONS:
        raise BadInput(f"generation must be one of {list(GENERATIONS)}")
    return state.sqlserver[generation]


def admin_object(store, kind, key):
    if kind == "instance":
        obj = store.instances.get(key)
    else:
        obj = next((c for c in store.of_kind(kind) if c["id"] == key), None)
    if obj is None:
        raise BadInput(f"{kind} {key!r} not found", 404)
    return obj


def admin_script(state, body):
    store = admin_store(state, body)
    kind = body.get("kind")
    if kind not in SETTINGS:
        raise BadInput(f"kind must be one of {list(SETTINGS)}")
    settings = {k: v for k, v in body.items() if k not in ("kind", "id")}
    unknown = set(settings) - set(SETTINGS[kind])
    if unknown:
        raise BadInput(f"a {kind} script takes {sorted(SETTINGS[kind])}, not {sorted(unknown)}")
    settings = {name: SETTINGS[kind][name][0](value, name) for name, value in settings.items()}
    if "id" not in body:
        store.defaults[kind].update(settings)
        return 200, {}
    obj = admin_object(store, kind, body["id"])
    obj["left"].update(settings)
    if "statuses" in settings:
        obj["steps"], obj["step"] = obj["left"]["statuses"], 0
    if "readPatches" in settings:
        obj["patch"] = 0
    if kind == "instance" and obj["terminating"] is not None and "terminatingGets" in settings:
        obj["terminating"] = settings["terminatingGets"]
    return 200, {}


def admin_delete(state, body):
    store = admin_store(state, body)
    kind = body.get("kind")
    if kind not in SETTINGS:
        raise BadInput(f"kind must be one of {list(SETTINGS)}")
    obj = admin_object(store, kind, body.get("id"))
    if kind == "instance":
        Service(state).remove_instance(store, obj["id"])
    else:
        del store.children[obj["key"]]
    return 200, {}


def admin_objects(state):
    def entry(obj, *names):
        return {name: obj[name] for name in ("id", "projectId", "region", *names)}

    return {generation: {
        "instances": [dict(entry(i, "gets"), terminating=i["terminating"] is not None, record=i["record"],
                           status="TERMINATING" if i["terminating"] is not None else i["served"])
                      for i in store.instances.values()],
        "databases": [dict(entry(d, "instanceId", "gets", "record"), name=d["record"]["name"])
                      for d in store.of_kind("database")],
        "users": [entry(u, "instanceId", "gets", "password", "uri", "record") for u in store.of_kind("user")],
    } for generation, store in state.sqlserver.items()}
