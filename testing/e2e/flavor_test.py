"""End to end: the PostgreSQL flavor and flavor-list data sources through the real terraform."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Standin, TerraformError, TerraformWorkspace, api_path, provider_block, requires_provider  # noqa: E402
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
                    self.assertIn(want, " ".join(failure.exception.result.stderr.split()))

    def test_a_service_that_never_ends_its_list_is_cut_off(self):
        with Standin() as api, TerraformWorkspace() as tf:
            # Every page answers the same flavors: only the page cap ends the walk.
            page = {"flavors": api.flavors()[:1], "pagination": {"page": 1, "size": 25, "sort": "id.asc",
                                                               "totalPages": 1, "totalRows": 1}}
            api.fault(FLAVORS, 200, method="GET", count=1000, body=page)
            tf.write(provider_block(api) + flavor_source(2, 4, "Single", "premium-perf6"))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("flavors list has more than 400 pages", " ".join(failure.exception.result.stderr.split()))


@requires_provider()
class FlavorsDataSourceTest(unittest.TestCase):
    def test_configuration_comes_back_without_a_request(self):
        with Standin() as api, TerraformWorkspace() as tf:
            tf.write(provider_block(api) + f"""
data "quorvexprivatepreview_postgrestarnalpha_flavors" "all" {{
  project_id = "{PROJECT}"
  region     = "{REGION}"
  page       = 2
  size       = 10
  sort       = "cpu.asc"
}}
output "all" {{ value = data.quorvexprivatepreview_postgrestarnalpha_flavors.all }}
""")
            tf.apply()
            out = tf.show_json()["values"]["outputs"]["all"]["value"]
            self.assertEqual((out["page"], out["size"], out["sort"]), (2, 10, "cpu.asc"))
            self.assertIsNone(out["flavors"])
            self.assertIsNone(out["pagination"])
            self.assertEqual(api.requests("GET", FLAVORS), [])

            tf.write(provider_block(api) + f"""
data "quorvexprivatepreview_postgrestarnalpha_flavors" "all" {{
  project_id = "{PROJECT}"
  region     = "{REGION}"
  sort       = "cpu.sideways"
}}
""")
            with self.assertRaises(TerraformError):
                tf.validate()


if __name__ == "__main__":
    unittest.main()
