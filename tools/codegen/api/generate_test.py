#!/usr/bin/python3
"""The generator's refusals: descriptions whose C++ would not compile, or
would not mean what the description says."""

import os
import sys
import tempfile
import unittest

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

BASE = {
    "packages": [{"directory": "x/api", "namespace": "x::api", "target": "x_api", "path_prefix": "/v1/{projectId}"}],
    "user_agent": "ua",
    "server_url": "https://h",
    "error_record": "Error",
    "validation_record": "Error",
    "records": {"Error": {"code": "int32"}},
}


def describe(**changes):
    d = yaml.safe_load(yaml.safe_dump(BASE))
    for key, value in changes.items():
        if isinstance(value, dict) and isinstance(d.get(key), dict):
            d[key].update(value)
        else:
            d[key] = value
    f = tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False)
    yaml.safe_dump(d, f, sort_keys=False)
    f.close()
    try:
        return generate.Description(f.name)
    finally:
        os.unlink(f.name)


class Refusals(unittest.TestCase):
    def refused(self, message, **changes):
        with self.assertRaises(generate.DescriptionError) as caught:
            describe(**changes)
        self.assertIn(message, str(caught.exception))

    def test_accepts_the_base(self):
        self.assertEqual(list(describe().records), ["Error"])

    def test_a_member_named_like_its_record_is_fine(self):
        d = describe(records={"Version": {"beta": "bool", "version": "string"}})
        self.assertEqual([f.name for f in d.records["Version"].fields], ["Beta", "Version"])

    def test_members_out_of_key_order(self):
        self.refused("ascending byte order", records={"R": {"b": "string", "a": "string"}})

    def test_a_member_that_clashes_with_an_accessor(self):
        self.refused("declared twice", records={"R": {"getName": "string", "name": "string"}})

    def test_an_accessor_named_like_its_record(self):
        self.refused("named like its record", records={"GetName": {"name": "string"}})

    def test_a_member_named_like_a_record_method(self):
        self.refused("declared twice", records={"R": {"toMap": "string"}})

    def test_unknown_type(self):
        self.refused("unknown type Missing", records={"R": {"a": "Missing"}})

    def test_enumeration_constants_that_collide(self):
        self.refused("same constant name", enums={"S": {"base": "string", "values": ["a.b", "a_b"]}})

    def test_a_type_named_like_generated_code(self):
        self.refused("is taken", records={"DefaultAPI": {"a": "string"}})

    def test_a_request_value_named_like_a_type(self):
        self.refused("clashes with a type", records={"ApiGetRequest": {"a": "string"}},
                     operations={"Get": {"method": "GET", "path": "/x"}})

    def test_a_path_parameter_missing_from_the_path(self):
        self.refused("not in the path", operations={"Get": {"method": "GET", "path": "/x", "params": {"id": "int32"}}})

    def test_a_status_read_as_two_records(self):
        self.refused("one record only",
                     operations={"Get": {"method": "GET", "path": "/x", "errors": [422], "validation": [422]}})


class Names(unittest.TestCase):
    def test_member_and_constant_names(self):
        self.assertEqual(generate.member_name("maxGB"), "MaxGB")
        self.assertEqual(generate.member_name("s3_access_key"), "S3AccessKey")
        self.assertEqual(generate.constant_name("is_deletable.asc"), "IS_DELETABLE_ASC")
        self.assertEqual(generate.constant_name("EnterpriseCore"), "ENTERPRISE_CORE")
        self.assertEqual(generate.constant_name(1), "_1")
        self.assertEqual(generate.snake("FlavorStorageClassesStorageClass"), "flavor_storage_classes_storage_class")


if __name__ == "__main__":
    unittest.main()
