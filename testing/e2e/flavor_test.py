"""End to end: the PostgreSQL flavor and flavor-list data sources through the real terraform."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Standin, TerraformError, TerraformWorkspace, api_path, flat, provider_block,  # noqa: E402
                     requires_provider)
from database_support import PROJECT, REGION  # noqa: E402

FLAVORS = api_path(PROJECT, REGION, "/flavors")


def flavor_source(cpu, ram, node_type, storage_class):
    return f"""
data "quorvexprivatepreview_postgrestarnalpha_flavor" "f" {{
  project_id    = "{PROJECT}"
  region        = "{REGION}"
  cpu           = {cpu}
  ram           = {ram}
  node_type     = "{node_type}"
  storage_class = "{storage_class}"
}}
output "f" {{ value = data.quorvexprivatepreview_postgrestarnalpha_flavor.f }}
"""


@requires_provider()
class FlavorDataSourceTest(unittest.TestCase):
    def test_picks_one_flavor_from_every_page(self):
        with Standin() as api, TerraformWorkspace() as tf:
            tf.write(provider_block(api) + flavor_source(2, 4, "Single", "premium-perf6"))
            tf.apply()
            out = tf.show_json()["values"]["outputs"]["f"]["value"]
            self.assertEqual(out["flavor_id"], "c2m4-single")
            self.assertEqual(out["id"], f"{PROJECT},{REGION},c2m4-single")
            self.assertEqual(out["min_gb"], 5)
            self.assertEqual([c["class"] for c in out["storage_classes"]],
                             ["premium-perf2", "premium-perf6", "premium-perf12"])
            self.assertEqual(out["storage_classes"][1]["max_io_per_sec"], 6000)
            # 30 flavors: 25, 5, then the empty page that ends the walk.
            pages = [(r["query"]["page"], r["query"]["size"], r["query"]["sort"]) for r in api.requests("GET", FLAVORS)]
            self.assertEqual(pages[-3:], [(["1"], ["25"], ["id.asc"]), (["2"], ["25"], ["id.asc"]),
                                          (["3"], ["25"], ["id.asc"])])

    def test_failures(self):
        with Standin() as api, TerraformWorkspace() as tf:
            for case, source, want in [
                ("no match", flavor_source(2, 4, "single", "premium-perf6"), "could not find requested flavor"),
                ("two alike", None, "found too many matching flavors"),
                ("page 2 fails", flavor_source(2, 4, "Single", "premium-perf6"),
                 "getAllFlavors: requesting flavors list (page 2):"),
            ]:
                with self.subTest(case):
                    if source is None:
                        flavors = api.flavors()
                        api.set_flavors(flavors + [dict(flavors[0], id="twin")])
                        source = flavor_source(flavors[0]["cpu"], flavors[0]["memory"], flavors[0]["nodeType"],
                                               "premium-perf2")
                    if case == "page 2 fails":
                        api.reset()
                        api.fault(FLAVORS, 500, method="GET", query={"page": "2"})
                    tf.write(provider_block(api) + source)
                    with self.assertRaises(TerraformError) as failure:
                        tf.apply()
                    self.assertIn(want, flat(failure.exception.result.stderr))

    def test_a_service_that_never_ends_its_list_is_cut_off(self):
        with Standin() as api, TerraformWorkspace() as tf:
            # Every page answers the same flavors: only the page cap ends the walk.
            page = {"flavors": api.flavors()[:1], "pagination": {"page": 1, "size": 25, "sort": "id.asc",
                                                               "totalPages": 1, "totalRows": 1}}
            api.fault(FLAVORS, 200, method="GET", count=1000, body=page)
            tf.write(provider_block(api) + flavor_source(2, 4, "Single", "premium-perf6"))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("flavors list has more than 400 pages", flat(failure.exception.result.stderr))


def flavors_source(settings=""):
    return f"""
data "quorvexprivatepreview_postgrestarnalpha_flavors" "all" {{
  project_id = "{PROJECT}"
  region     = "{REGION}"
{settings}
}}
"""


def as_state(flavor):
    """A stand-in flavor as the data source writes it."""
    return {"cpu": flavor["cpu"], "description": flavor["description"], "tf_original_api_id": flavor["id"],
            "max_gb": flavor["maxGB"], "memory": flavor["memory"], "min_gb": flavor["minGB"],
            "node_type": flavor["nodeType"],
            "storage_classes": [{"class": c["class"], "max_io_per_sec": c["maxIoPerSec"],
                                 "max_through_in_mb": c["maxThroughInMb"]} for c in flavor["storageClasses"]]}


@requires_provider()
class FlavorsDataSourceTest(unittest.TestCase):
    def test_lists_the_configured_page(self):
        with Standin() as api, TerraformWorkspace() as tf:
            catalogue = {f["id"]: f for f in api.flavors()}
            cases = [
                # (settings, query sent, flavors listed, pagination written, page, size and sort kept)
                ('  page = 2\n  size = 3\n  sort = "cpu.desc"', {"page": ["2"], "size": ["3"], "sort": ["cpu.desc"]},
                 ["c16m32-replica", "c16m64-single", "c16m64-replica"],
                 {"page": 2, "size": 3, "sort": "cpu.desc", "total_pages": 10, "total_rows": 30}, (2, 3, "cpu.desc")),
                ("", {"page": ["1"], "size": ["10"]}, list(catalogue)[:10],
                 {"page": 1, "size": 10, "sort": "", "total_pages": 3, "total_rows": 30}, (None, None, None)),
            ]
            for settings, query, ids, pagination, kept in cases:
                with self.subTest(settings):
                    api.reset()
                    tf.write(provider_block(api) + flavors_source(settings))
                    tf.apply()
                    self.assertEqual([r["query"] for r in api.requests("GET", FLAVORS)], [query])
                    [source] = tf.state_json()["resources"]
                    state = source["instances"][0]["attributes"]
                    self.assertEqual(state["flavors"], [as_state(catalogue[i]) for i in ids])
                    self.assertEqual(state["pagination"], pagination)
                    self.assertEqual((state["page"], state["size"], state["sort"]), kept)

    def test_refusals(self):
        with Standin() as api, TerraformWorkspace() as tf:
            api.fault(FLAVORS, 500, method="GET")
            tf.write(provider_block(api) + flavors_source())
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            stderr = flat(failure.exception.result.stderr)
            self.assertIn("Error reading flavors", stderr)
            self.assertIn("Calling API: ", stderr)
            self.assertIn("status code 500", stderr)

            tf.write(provider_block(api) + flavors_source('  sort = "cpu.sideways"'))
            with self.assertRaises(TerraformError):
                tf.validate()


if __name__ == "__main__":
    unittest.main()
