"""End to end: a page from something on the way is judged by its status, and never taken for done.

Through the real terraform (scaled-clock build) against the stand-in, whose faults answer single
requests with web pages:
- a tree whose waits meet a gateway's error pages (a 503 and five 502 on the PostgreSQL instance's
  read, 502, 503 and 504 in the PostgreSQL database and user waits and in the instance's users
  probe, 500 in the SQL Server roles and users listings, a page on each SQL Server generation's
  instance read) is created in one apply with nothing tainted, and each wait that rode out a page
  says so; a page is no answer of the service, in every wait;
- the same tree whose waits' reads meet the service's own 503 and 429 is created as well: its "try
  again later" passes in every wait;
- a destroy whose deletes without a reply record (PostgreSQL database and user, SQL Server database)
  are answered 200 with a sign-in text fails, and the state and the stand-in keep every object;
- a SQL Server instance create answered 200 with a sign-in text fails, saying once that the reply was
  not the service's and that an instance may exist all the same;
- creates answered with a 404 or a 409 page fail with the advice to check the endpoint and say
  nothing of an object, which none was made;
- a create that a proxy answers 407 names the proxy, not the endpoint, and says nothing of an object;
- a PostgreSQL user that the service made, whose create a gateway's 504 page answered, is not in the
  state: the error says once that a gateway answered, that the user may exist and how to import it,
  the next apply meets the service's 409 and says that one of that name may exist, and the import it
  names takes the user in;
- the import lines of lost creates of a resource in a module and of instances of for_each and count
  are harmless pasted unfilled, and run once the address on their "with" line fills them in.
"""

import os
import re
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (PROVIDER_SOURCE, Standin, TerraformError, TerraformWorkspace, api_path, flat,  # noqa: E402
                     printed_commands, provider_block, requires_provider, sqlserver_path)
from database_support import PROJECT as CHILD_PROJECT, make_instance, state_instance  # noqa: E402
from identifier_test import POSTGRES, PROJECT, sqlserver, stored  # noqa: E402
from sqlserver_database_user_test import ALPHA  # noqa: E402
from wrong_endpoint_test import Answering  # noqa: E402

REGION = "eu01"
PG = "quorvexprivatepreview_postgrestarnalpha"
BAD_GATEWAY = "<html><head><title>502 Bad Gateway</title></head><body><center>502 Bad Gateway</center></body></html>"
UNAVAILABLE = "<!DOCTYPE html>\n<title>Service Unavailable</title>"
TIMEOUT = ('<?xml version="1.0"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><body>Gateway Timeout</body></html>')
ERROR = "<!-- edge -->\n<html><body>Internal Server Error</body></html>"
# What every printed command says before it, flattened.
PUT = 'Put the address on the "with" line above in place of <address>:'


def tree():
    instances = "".join(f"""
resource "quorvexprivatepreview_sqlservertarn{generation}_instance" "{generation}" {{
  project_id = "{PROJECT}"
  name       = "pages-{generation}"{sqlserver(generation, version)['settings']}
}}
""" for generation, version in (("alpha", "v3alpha1"), ("beta", "v3beta1")))
    return instances + f"""
resource "{PG}_instance" "pg" {{
  project_id = "{PROJECT}"
  name       = "pages"{POSTGRES['settings']}
}}

resource "{PG}_database" "db" {{
  project_id  = "{PROJECT}"
  instance_id = {PG}_instance.pg.instance_id
  name        = "orders"
}}

resource "{PG}_user" "u" {{
  project_id  = "{PROJECT}"
  instance_id = {PG}_instance.pg.instance_id
  name        = "alice"
}}
"""


@requires_provider(scaled=True)
class GatewayPagesTest(unittest.TestCase):
    def test_waits_ride_through_a_gateways_pages(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            pg = api_path(PROJECT, REGION, "/instances/*")
            # (path, status, Content-Type, page), each answering one GET, in this order.
            alpha_instance = sqlserver_path("v3alpha1", PROJECT, REGION, "/instances/*")
            beta_instance = sqlserver_path("v3beta1", PROJECT, REGION, "/instances/*")
            # An instance's create wait meets a gateway's 503 page and then five 502 pages (about 25 s
            # of a gateway outage), each SQL Server generation one page: none ends it.
            pages = [
                (pg, 503, "", UNAVAILABLE),
                *[(pg, 502, "text/html", BAD_GATEWAY)] * 5,
                (alpha_instance, 503, "", UNAVAILABLE),
                (beta_instance, 502, "text/html", BAD_GATEWAY),
                (pg + "/users", 503, "", UNAVAILABLE),
                (pg + "/users", 500, "text/html; charset=utf-8", ERROR),
                (pg + "/databases/*", 502, "text/html", BAD_GATEWAY),
                (pg + "/databases/*", 503, "", UNAVAILABLE),
                (pg + "/databases/*", 504, "application/xhtml+xml", TIMEOUT),
                (pg + "/users/*", 502, "text/html", BAD_GATEWAY),
                (pg + "/users/*", 504, "application/xhtml+xml", TIMEOUT),
            ]
            for version in ("v3alpha1", "v3beta1"):
                listing = sqlserver_path(version, PROJECT, REGION, "/instances/*")
                pages += [(listing + "/roles", 500, "text/html", ERROR), (listing + "/users", 500, "", ERROR)]
            for path, status, content_type, page in pages:
                api.fault(path, status, method="GET", raw_body=page, content_type=content_type)

            tf.write(provider_block(api) + tree())
            applied = tf.apply()

            self.assertEqual(api.faults(), [])
            # Each wait that rode out a page says so at the end of the apply, for a user who reads no log
            # (Terraform shows the first of warnings alike and counts the others).
            shown = flat(applied.stdout + applied.stderr)
            self.assertRegex(shown, r"During the create of the \w+ \"[^\"]+\" in [^,]+, polls had no answer of the "
                             r"service for [\dhms]+: a gateway or proxy on the way answered in the service's place\. "
                             r"The wait rode it out\.")
            alike = re.findall(r"The wait rode out an outage .*?\(and (\d+) more similar warnings", shown)
            self.assertEqual([int(n) for n in alike], [4], applied.stdout)
            served = [(r["path"], r["status"]) for r in api.requests("GET") if r["status"] >= 500]
            self.assertEqual(len(served), len(pages), served)
            resources = tf.state_json()["resources"]
            self.assertEqual(len(resources), 5)
            for resource in resources:
                self.assertNotIn("status", resource["instances"][0], f"{resource['name']} is tainted")
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_waits_ride_through_the_services_own_try_again_later(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            pg = api_path(PROJECT, REGION, "/instances/*")
            alpha_instance = sqlserver_path("v3alpha1", PROJECT, REGION, "/instances/*")
            beta_instance = sqlserver_path("v3beta1", PROJECT, REGION, "/instances/*")
            # The service's own 503 and 429 records, each answering one GET of a wait's read: the
            # instance reads, the v3beta1 create's read and its users listing, the PostgreSQL users
            # probe, database and user reads.
            replies = [(pg, 503), (pg, 429), (alpha_instance, 503), (beta_instance, 429), (beta_instance, 503),
                       (beta_instance + "/users", 503), (alpha_instance + "/roles", 429), (pg + "/users", 429),
                       (pg + "/databases/*", 429), (pg + "/users/*", 503)]
            for path, status in replies:
                api.fault(path, status, method="GET")

            tf.write(provider_block(api) + tree())
            tf.apply()

            self.assertEqual(api.faults(), [])
            for resource in tf.state_json()["resources"]:
                self.assertNotIn("status", resource["instances"][0], f"{resource['name']} is tainted")
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()
            self.assertTrue(api.is_empty())

    def test_a_delete_answered_with_a_sign_in_text_keeps_the_object(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            project = CHILD_PROJECT
            instance = make_instance(api)
            sqlserver_instance = ALPHA.make_instance(api)
            blocks = f"""
resource "{PG}_database" "db" {{
  project_id  = "{project}"
  instance_id = "{instance}"
  name        = "orders"
}}

resource "{PG}_user" "u" {{
  project_id  = "{project}"
  instance_id = "{instance}"
  name        = "alice"
}}
""" + ALPHA.user_block(sqlserver_instance, "owner", ["owner"], name="owner") + ALPHA.database_block(
                sqlserver_instance, "ledger", f"{ALPHA.type_name('user')}.owner.username")
            tf.write(provider_block(api) + blocks)
            tf.apply()
            addresses = sorted(f"{r['type']}.{r['name']}" for r in tf.state_json()["resources"])
            before = stored(api)

            children = api_path(project, REGION, f"/instances/{instance}")
            api.fault(children + "/databases/*", 200, method="DELETE", raw_body="Please sign in to continue.\n",
                      content_type="text/plain; charset=utf-8")
            api.fault(children + "/users/*", 200, method="DELETE",
                      raw_body="<head><title>Sign in</title></head>\n", content_type="")
            api.fault(ALPHA.path(f"/instances/{sqlserver_instance}/databases/*"), 200, method="DELETE",
                      raw_body="<body>Sign in to the guest network</body>", content_type="text/plain")
            with self.assertRaises(TerraformError) as failure:
                tf.destroy()
            stderr = flat(failure.exception.result.stderr)
            self.assertEqual(api.faults(), [])
            for media, setting in (("text/plain", "postgrestarn_custom_endpoint"),
                                   ("no Content-Type", "postgrestarn_custom_endpoint"),
                                   ("text/plain", "sqlservertarn_custom_endpoint")):
                self.assertIn(f"answered with a body that is not JSON ({media}), status code 200", stderr)
                self.assertIn(f"Check {setting}: this reply did not come from the service.", stderr)
            self.assertEqual(sorted(f"{r['type']}.{r['name']}" for r in tf.state_json()["resources"]), addresses)
            for address in (f"{PG}_database.db", f"{PG}_user.u", f"{ALPHA.type_name('database')}.db"):
                self.assertNotIn("status", state_instance(tf, address), address)
            self.assertEqual(stored(api), before)

            tf.destroy()
            self.assertEqual(tf.state_json()["resources"], [])
            objects = api.objects()
            self.assertEqual((objects["databases"], objects["users"]), ([], []))
            self.assertEqual((ALPHA.objects(api)["databases"], ALPHA.objects(api)["users"]), ([], []))

    def test_a_create_answered_with_a_sign_in_text_may_have_made_an_instance(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            kind = sqlserver("beta", "v3beta1")
            api.fault(kind["instances"], 200, method="POST", raw_body="Please sign in to continue.\n",
                      content_type="text/plain")
            tf.write(provider_block(api) + f"""
resource "{kind['type']}" "i" {{
  project_id = "{PROJECT}"
  name       = "portal"{kind['settings']}
}}
""")
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            stderr = flat(failure.exception.result.stderr)
            self.assertEqual(api.faults(), [])
            self.assertIn(f'200 OK: POST "{api.base_url}{kind["instances"]}" answered with a body that is not '
                          "JSON (text/plain), status code 200, Body: Please sign in to continue. "
                          "Check sqlservertarn_custom_endpoint: this reply did not come from the service.", stderr)
            self.assertIn("The create request got a reply that says nothing of what the service did, so the instance "
                          f'"portal" may have been created in project "{PROJECT}" without Terraform tracking it. Look '
                          f"for it before applying again, then delete it or import it. {PUT} terraform import "
                          f"'<address>' '{PROJECT},eu01,<instance_id>'", stderr)
            self.assertEqual(stderr.count("not the service"), 0, stderr)
            self.assertEqual(stderr.count("did not come from the service"), 1, stderr)
            self.assertEqual(tf.state_json().get("resources", []), [])

    def test_a_create_refused_with_a_page_made_nothing(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            children = api_path(CHILD_PROJECT, REGION, f"/instances/{instance}")
            missing = "<html><head><title>404 Not Found</title></head><body>404 Not Found</body></html>"
            conflict = "<!DOCTYPE html>\n<title>409 Conflict</title>"
            api.fault(children + "/databases", 404, method="POST", raw_body=missing, content_type="text/html")
            api.fault(children + "/users", 409, method="POST", raw_body=conflict, content_type="")
            tf.write(provider_block(api) + f"""
resource "{PG}_database" "db" {{
  project_id  = "{CHILD_PROJECT}"
  instance_id = "{instance}"
  name        = "orders"
}}

resource "{PG}_user" "u" {{
  project_id  = "{CHILD_PROJECT}"
  instance_id = "{instance}"
  name        = "app"
  roles       = ["login"]
}}
""")
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            stderr = flat(failure.exception.result.stderr)
            self.assertEqual(api.faults(), [])
            advice = "Check postgrestarn_custom_endpoint: this reply did not come from the service."
            for status, path, page in (("404 Not Found", "/databases", missing), ("409 Conflict", "/users", conflict)):
                self.assertIn(f'Calling API: {status}: POST "{api.base_url}{children}{path}" answered with a web '
                              f"page, status code {status[:3]}, Body: {flat(page)} {advice}", stderr)
            self.assertEqual(stderr.count(advice), 2, stderr)
            for said in ("may have been created", "may already exist", "terraform import", "gateway"):
                self.assertNotIn(said, stderr)
            self.assertEqual(tf.state_json().get("resources", []), [])
            self.assertEqual((api.objects()["databases"], api.objects()["users"]), ([], []))

    def test_a_create_that_a_proxy_refuses_names_the_proxy(self):
        # A proxy that asks every request for credentials it never takes.
        with Standin() as api, TerraformWorkspace(scaled=True) as tf, Answering(407, None, b"") as proxy:
            instance = make_instance(api)
            databases = api_path(CHILD_PROJECT, REGION, f"/instances/{instance}/databases")
            tf.write(provider_block(api) + f"""
resource "{PG}_database" "db" {{
  project_id  = "{CHILD_PROJECT}"
  instance_id = "{instance}"
  name        = "orders"
}}
""")
            unset = {name: "" for name in ("all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")}
            with mock.patch.dict(os.environ, {**unset, "http_proxy": proxy.url}), \
                    self.assertRaises(TerraformError) as failure:
                tf.apply()
            stderr = flat(failure.exception.result.stderr)
            self.assertIn(f'Calling API: Post "{api.base_url}{databases}": 407 Proxy Authentication Required '
                          f"Check http_proxy: the proxy at {proxy.url.removeprefix('http://')} refused to pass the "
                          "request on.", stderr)
            for said in ("endpoint", "may have been created", "terraform import", "service_account"):
                self.assertNotIn(said, stderr)
            self.assertEqual(api.requests("POST", databases), [])
            self.assertEqual(tf.state_json().get("resources", []), [])

    def test_a_user_made_under_a_lost_answer_is_taken_in_as_the_error_says(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            users = api_path(CHILD_PROJECT, REGION, f"/instances/{instance}/users")
            api.fault(users, 504, method="POST", after=True, raw_body=TIMEOUT, content_type="text/html")
            tf.write(provider_block(api) + f"""
resource "{PG}_user" "app" {{
  project_id  = "{CHILD_PROJECT}"
  instance_id = "{instance}"
  name        = "app"
  roles       = ["login"]
}}
""")
            where = f'in instance "{instance}" of project "{CHILD_PROJECT}"'
            password = f"(the service shows a user's password to its create only). {PUT}"
            command = f" terraform import '<address>' '{CHILD_PROJECT},{REGION},{instance},<user_id>'"
            with self.assertRaises(TerraformError) as lost:
                tf.apply()
            stderr = flat(lost.exception.result.stderr)
            self.assertIn(f'Calling API: 504 Gateway Timeout: POST "{api.base_url}{users}" answered with a web '
                          "page, status code 504", stderr)
            # Who answered, once, then what that means for the user.
            self.assertEqual(stderr.count("gateway"), 1, stderr)
            # Asking again would make a second user: who answered stays, "try again" does not.
            self.assertNotIn("try again", stderr)
            self.assertIn("<body>Gateway Timeout</body></html> A gateway or proxy on the way answered, not the "
                          "service: the service or the way to it is failing. The create request "
                          f'may have reached the service before that failure, so the user "app" may have '
                          f"been created {where} without Terraform tracking it. Look for it before applying again, "
                          "then delete it and apply again for a new user with its password, or import it without "
                          f"one {password}{command}", stderr)
            # Terraform prints the command as it stands, on a line of its own.
            printed = printed_commands(lost.exception.result.stderr)
            self.assertEqual(printed, [(f"{PG}_user.app", command)], lost.exception.result.stderr)
            self.assertEqual(tf.state_json().get("resources", []), [])
            made = api.objects()["users"]
            self.assertEqual([u["record"]["name"] for u in made], ["app"])
            self.assertEqual(len(api.requests("POST", users)), 1)

            with self.assertRaises(TerraformError) as taken:
                tf.apply()
            stderr = flat(taken.exception.result.stderr)
            self.assertIn("409 Conflict", stderr)
            self.assertIn(f'A user named "app" may already exist {where}, made by an earlier create whose answer '
                          "was lost or outside Terraform. Choose another name, or import it without a password "
                          f"{password}{command}", stderr)
            self.assertEqual(len(api.objects()["users"]), 1)

            # The command runs as printed, its two blanks filled in.
            [(address, line)] = printed
            imported = tf.shell(line.replace("<address>", address).replace("<user_id>", str(made[0]["id"])))
            self.assertEqual(imported.returncode, 0, imported.stdout + imported.stderr)
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()
            self.assertEqual(api.objects()["users"], [])

    def test_an_import_line_runs_for_a_resource_in_a_module_and_for_each_or_count_instances(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            children = api_path(CHILD_PROJECT, REGION, f"/instances/{instance}")
            api.fault(children + "/users", 504, method="POST", after=True, raw_body=TIMEOUT, content_type="text/html")
            api.fault(children + "/databases", 504, method="POST", after=True, count=2, raw_body=TIMEOUT,
                      content_type="text/html")
            os.mkdir(os.path.join(tf.dir, "m"))
            tf.write(f"""terraform {{
  required_providers {{
    quorvexprivatepreview = {{ source = "{PROVIDER_SOURCE}" }}
  }}
}}

variable "instance_id" {{}}

resource "{PG}_database" "this" {{
  project_id  = "{CHILD_PROJECT}"
  instance_id = var.instance_id
  name        = "orders"
}}
""", "m/main.tf")
            tf.write(provider_block(api) + f"""
module "m" {{
  source      = "./m"
  instance_id = "{instance}"
}}

resource "{PG}_user" "pu" {{
  for_each    = toset(["app"])
  project_id  = "{CHILD_PROJECT}"
  instance_id = "{instance}"
  name        = each.key
  roles       = ["login"]
}}

resource "{PG}_database" "c" {{
  count       = 1
  project_id  = "{CHILD_PROJECT}"
  instance_id = "{instance}"
  name        = "ledger"
}}
""")
            tf.run(["get"], check=True)
            with self.assertRaises(TerraformError) as lost:
                tf.apply()
            stderr = lost.exception.result.stderr
            self.assertEqual(api.faults(), [])
            identifier = f"{CHILD_PROJECT},{REGION},{instance}"
            # The address on the "with" line holds the module and the instance key.
            self.assertEqual(sorted(printed_commands(stderr)), [
                (f"module.m.{PG}_database.this", f" terraform import '<address>' '{identifier},<database_id>'"),
                (f"{PG}_database.c[0]", f" terraform import '<address>' '{identifier},<database_id>'"),
                (f'{PG}_user.pu["app"]', f" terraform import '<address>' '{identifier},<user_id>'"),
            ], stderr)
            # The stand-in's trace id comes after the command, on a line of its own.
            lines = stderr.splitlines()
            for number, line in enumerate(lines):
                if line.startswith(" terraform import "):
                    self.assertTrue(lines[number + 1].startswith('Trace ID: "'), lines[number + 1])
            self.assertEqual(tf.state_json().get("resources", []), [])

            # Pasted unfilled, the blank is one argument: nothing is read or written, and terraform
            # refuses it as an address.
            open(os.path.join(tf.dir, "address"), "w").close()
            files = sorted(os.listdir(tf.dir))
            unfilled = tf.shell(printed_commands(stderr)[0][1])
            self.assertNotEqual(unfilled.returncode, 0)
            self.assertIn("Variable name required", unfilled.stderr)
            self.assertEqual(sorted(os.listdir(tf.dir)), files)
            self.assertEqual(tf.state_json().get("resources", []), [])

            made = {o["record"]["name"]: str(o["id"]) for o in api.objects()["databases"] + api.objects()["users"]}
            self.assertEqual(sorted(made), ["app", "ledger", "orders"])
            names = {"c[0]": "ledger", 'pu["app"]': "app", "this": "orders"}
            for address, line in printed_commands(stderr):
                made_id = made[names[address.rsplit(".", 1)[1]]]
                filled = line.replace("<address>", address).replace("<database_id>", made_id).replace(
                    "<user_id>", made_id)
                imported = tf.shell(filled)
                self.assertEqual(imported.returncode, 0, filled + "\n" + imported.stdout + imported.stderr)
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            tf.destroy()
            self.assertEqual((api.objects()["databases"], api.objects()["users"]), ([], []))


if __name__ == "__main__":
    unittest.main()
