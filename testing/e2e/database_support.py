"""Shared by the database, user and flavor end-to-end tests: an instance made directly at the stand-in."""

import json

from harness import api_path

PROJECT = "3c9e1f4a-7d2b-4e8c-b5a6-0f1d2c3b4a59"
REGION = "eu01"


def make_instance(api, name="children"):
    """Creates an instance through the service API and returns its id."""
    reply = api.call("POST", api_path(PROJECT, REGION, "/instances"), {
        "backupSchedule": "0 2 * * *", "flavorId": "c2m4-single", "name": name,
        "network": {"acl": ["192.0.2.0/24"]}, "replicas": 1, "retentionDays": 32,
        "storage": {"performanceClass": "premium-perf2", "size": 10}, "version": "16"})
    assert reply.status == 202, reply
    return reply.body["id"]


def resource_values(tf, address):
    for r in tf.show_json().get("values", {}).get("root_module", {}).get("resources", []):
        if r["address"] == address:
            return r["values"]
    return None


def state_instance(tf, address):
    """The raw state entry of a managed resource: its attributes and whether it is tainted."""
    kind, name = address.split(".")
    for r in tf.state_json().get("resources", []):
        if r["type"] == kind and r["name"] == name and r["mode"] == "managed":
            return r["instances"][0]
    return None


def hcl(value):
    return json.dumps(value)
