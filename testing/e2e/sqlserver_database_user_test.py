"""End to end: the SQL Server database and user resources and data sources of both API generations
through the real terraform, one test body per kind run for each generation.

Runs against the scaled-clock build, so the waits' minutes pass in fractions of a second. Every
workspace logs the provider at trace level; no password, connection string or token may show there.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Standin, TerraformError, TerraformWorkspace, flat, provider_block,  # noqa: E402
                     requires_provider, sqlserver_path)
from database_support import PROJECT, REGION, hcl, resource_values, state_instance  # noqa: E402


class Generation:
    """What a test body needs to know of the generation it runs for."""

    VERSION = None  # "v3alpha1" or "v3beta1"
    WORD = None  # the type names' word

    @property
    def beta(self):
        return self.VERSION == "v3beta1"

    def type_name(self, kind):
        return f"quorvexprivatepreview_{self.WORD}_{kind}"

    def path(self, suffix=""):
        return sqlserver_path(self.VERSION, PROJECT, REGION, suffix)

    def script(self, api, kind, **settings):
        api.script(kind, service="sqlserver", generation=self.VERSION, **settings)

    def objects(self, api):
        return api.objects()["sqlserver"][self.VERSION]

    def make_instance(self, api):
        reply = api.call("POST", self.path("/instances"), {
            "backupSchedule": "0 2 * * *", "flavorId": "c4m16", "name": "children",
            "network": {"acl": ["192.0.2.0/24"]}, "retentionDays": 14,
            "storage": {"class": "premium-perf2", "size": 50}, "version": "2022"})
        assert reply.status == 202, reply
        return reply.body["id"]

    def workspace(self):
        return TerraformWorkspace(scaled=True, provider_log=True)

    def assert_no_secrets(self, tf, api, secrets):
        log = tf.provider_log()
        self.assertIn("provider.terraform-provider-quorvexprivatepreview", log)
        for secret in [api.token, *secrets]:
            self.assertTrue(secret)
            self.assertNotIn(secret, log)

    def assert_never_in_place(self, tf, refusal):
        """A change of the written configuration replaces the object (v3beta1) or fails (v3alpha1)."""
        if self.beta:
            self.assertEqual(tf.plan(), 2)
            self.assertIn("must be replaced", tf.last_plan.stdout)
        else:
            self.assert_update_refused(tf, refusal)

    def assert_update_refused(self, tf, refusal):
        """The apply fails with the generation's text, then the way out."""
        with self.assertRaises(TerraformError) as failure:
            tf.apply()
        stderr = failure.exception.result.stderr
        self.assertIn(refusal, stderr)
        # On a line of its own, unwrapped however long, so that it can be copied whole.
        self.assertIn("\n terraform apply -replace='<address>'\n", stderr)

    def user_block(self, instance, username, roles, name="u", extra=""):
        return f"""
resource "{self.type_name('user')}" "{name}" {{
  project_id  = "{PROJECT}"
  instance_id = "{instance}"
  username    = "{username}"
  roles       = {hcl(roles)}
{extra}}}
"""

    def database_block(self, instance, name, owner, extra=""):
        return f"""
resource "{self.type_name('database')}" "db" {{
  project_id  = "{PROJECT}"
  instance_id = "{instance}"
  name        = "{name}"
  owner       = {owner}
{extra}}}
"""


class Alpha(Generation):
    VERSION, WORD = "v3alpha1", "sqlservertarnalpha"


class Beta(Generation):
    VERSION, WORD = "v3beta1", "sqlservertarnbeta"


# For the tests elsewhere that run one body for each generation.
ALPHA, BETA = Alpha(), Beta()


class UserTests(Generation):
    def address(self, name="u"):
        return f"{self.type_name('user')}.{name}"

    def test_lifecycle(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            users = self.path(f"/instances/{instance}/users")
            # A new user answers 404 for a while, and is still found for a while after its delete.
            self.script(api, "user", notFoundGets=2, goneGets=2)
            tf.write(provider_block(api) + self.user_block(instance, "app", ["reader", "login"]))
            tf.apply()
            self.assertEqual(tf.plan(), 0)
            self.assertEqual(api.requests("POST", users)[-1]["body"], {"roles": ["login", "reader"],
                                                                       "username": "app"})
            [stored] = self.objects(api)["users"]
            self.assertGreater(stored["id"], 2**31)
            values = resource_values(tf, self.address())
            self.assertEqual(values["roles"], ["reader", "login"])
            self.assertEqual(values["password"], stored["password"])
            self.assertEqual(values["uri"], stored["uri"])
            self.assertEqual(values["user_id"], stored["id"])
            self.assertEqual(values["id"], stored["id"])
            self.assertEqual(values["port"], 1433)
            secrets = [stored["password"], stored["uri"]]
            # The service keeps roles as a set: another order is no change.
            tf.write(provider_block(api) + self.user_block(instance, "app", ["login", "reader"]))
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            # An import knows no configured order: the roles come sorted, and any order is no change.
            tf.run(["state", "rm", self.address()], check=True)
            tf.write(provider_block(api) + self.user_block(instance, "app", ["reader", "login"]))
            tf.import_(self.address(), f"{PROJECT},{REGION},{instance},{stored['id']}")
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            imported = resource_values(tf, self.address())
            self.assertIsNone(imported["password"])
            self.assertIsNone(imported["uri"])
            self.assertEqual(imported["roles"], ["login", "reader"])

            for username, roles in (("app", ["writer", "reader"]), ("app2", ["reader", "login"])):
                tf.write(provider_block(api) + self.user_block(instance, username, roles))
                self.assert_never_in_place(tf, "User can't be updated")
            # A new default database plans an update in either generation, which the service never makes.
            tf.write(provider_block(api) + self.user_block(instance, "app", ["reader", "login"],
                                                           extra='  default_database = "sales"\n'))
            self.assert_update_refused(tf, "an SQL server user can not be updated, only created" if self.beta
                                       else "User can't be updated")
            tf.destroy()
            self.assertEqual(self.objects(api)["users"], [])
            self.assertIn("SQLServer Tarn user deleted", tf.provider_log())
            self.assert_no_secrets(tf, api, secrets)

    def test_a_configured_default_database_plans_no_change_once_created_or_imported(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            tf.write(provider_block(api) + self.user_block(instance, "app", ["login"],
                                                           extra='  default_database = "orders"\n'))
            tf.apply()
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            [stored] = self.objects(api)["users"]
            tf.run(["state", "rm", self.address()], check=True)
            tf.import_(self.address(), f"{PROJECT},{REGION},{instance},{stored['id']}")
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            imported = resource_values(tf, self.address())
            self.assertEqual((imported["default_database"], imported["status"]), ("orders", "active"))
            self.assertIsNone(imported["password"])
            self.assertIsNone(imported["uri"])
            tf.destroy()
            self.assertEqual(self.objects(api)["users"], [])

    def test_duplicate_username_is_a_clear_error(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            taken = api.call("POST", self.path(f"/instances/{instance}/users"),
                             {"username": "app", "roles": ["login"]}).body
            tf.write(provider_block(api) + self.user_block(instance, "app", ["login"]))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            stderr = flat(failure.exception.result.stderr)
            self.assertIn("Error creating user", stderr)
            self.assertIn("status code 409", stderr)
            self.assertIsNone(state_instance(tf, self.address()))
            self.assert_no_secrets(tf, api, [taken["password"], taken["uri"]])

    def test_refused_create_echoing_the_password_shows_neither_it_nor_the_uri(self):
        password, host = "QZJVWXKY-pw", "db-QZJVXK.example"
        uri = f"sqlserver://app:{password}@{host}:1433"
        body = {"code": 409, "message": f"user app exists: password {password}, uri {uri}",
                "password": password, "traceId": "t-1", "type": "conflict", "uri": uri}
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            api.fault(self.path(f"/instances/{instance}/users"), 409, method="POST", body=body)
            tf.write(provider_block(api) + self.user_block(instance, "app", ["login"]))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            stderr = failure.exception.result.stderr
            self.assertIn("status code 409", flat(stderr))
            log = tf.provider_log()
            self.assertIn("Error creating user", log)
            # Terraform wraps long lines: look at the texts without their white space.
            for text in ("".join(stderr.split()), "".join(log.split())):
                self.assertIn("userappexists", text)
                for part in (password, password[:6], password[4:], uri, host):
                    self.assertNotIn(part, text)

    def test_a_failed_read_or_delete_echoing_the_states_secrets_shows_neither(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            tf.write(provider_block(api) + self.user_block(instance, "app", ["login"]))
            tf.apply()
            attributes = state_instance(tf, self.address())["attributes"]
            password, uri = attributes["password"], attributes["uri"]
            user = self.path(f"/instances/{instance}/users/{attributes['user_id']}")
            # Only the state holds them: the read and the delete requests carry neither.
            echo = {"code": 500, "message": f"cannot serve user app ({password}) at {uri}", "traceId": "t-1",
                    "type": "busy"}
            api.fault(user, 500, method="GET", body=echo)
            api.fault(user, 500, method="DELETE", body=echo)
            texts = []
            for args in (["plan"], ["destroy", "-auto-approve", "-refresh=false"]):
                result = tf.run(args)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("status code 500", flat(result.stderr))
                texts.append("".join(result.stderr.split()))
            texts.append("".join(tf.provider_log().split()))
            for text in texts:
                self.assertIn("cannotserveuserapp", text)
                for part in (password, password[:12], password[-12:], uri):
                    self.assertNotIn(part, text)
            tf.destroy()
            self.assertEqual(self.objects(api)["users"], [])

    def test_failed_create_wait_leaves_the_user_tainted_with_its_password(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            self.script(api, "user", notFoundGets=10**6)
            tf.write(provider_block(api) + self.user_block(instance, "app", ["login"]))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("Instance creation waiting", failure.exception.result.stderr)
            entry = state_instance(tf, self.address())
            self.assertEqual(entry.get("status"), "tainted")
            [stored] = self.objects(api)["users"]
            self.assertEqual(entry["attributes"]["password"], stored["password"])
            self.assertEqual(entry["attributes"]["uri"], stored["uri"])
            self.assertEqual(entry["attributes"]["user_id"], stored["id"])
            self.script(api, "user", id=stored["id"], notFoundGets=0)
            tf.destroy()
            self.assertEqual(self.objects(api)["users"], [])
            self.assert_no_secrets(tf, api, [stored["password"], stored["uri"]])

    def test_roles_are_checked_once_known(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            tf.write(provider_block(api) + self.user_block(instance, "app", ["login", "login"]))
            with self.assertRaises(TerraformError) as failure:
                tf.validate()
            self.assertIn("defined roles MUST NOT contain duplicates", failure.exception.result.stderr)
            # Roles that another resource decides are a valid configuration until they are known.
            tf.write(provider_block(api) + f"""
resource "terraform_data" "role" {{ input = "reader" }}
""" + self.user_block(instance, "app", ["login", "terraform_data.role.output"]).replace(
                '"terraform_data.role.output"', "terraform_data.role.output"))
            tf.validate()
            self.assertEqual(tf.plan(), 2)
            tf.apply()
            self.assertEqual(resource_values(tf, self.address())["roles"], ["login", "reader"])
            self.assertEqual(tf.plan(), 0)
            tf.destroy()

    def test_data_source(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            created = api.call("POST", self.path(f"/instances/{instance}/users"),
                               {"username": "reporting", "roles": ["reader", "login"]}).body
            source = """
data "{type}" "u" {{
  project_id  = "{project}"
  region      = "{region}"
  instance_id = "{instance}"
  user_id     = {user}
}}
output "u" {{ value = data.{type}.u }}
"""
            fill = dict(type=self.type_name("user"), project=PROJECT, region=REGION, instance=instance)
            tf.write(provider_block(api) + source.format(user=created["id"], **fill))
            tf.apply()
            out = tf.show_json()["values"]["outputs"]["u"]["value"]
            self.assertEqual(out["roles"], ["login", "reader"])
            self.assertEqual(out["username"], "reporting")
            self.assertEqual(out["id"], f"{PROJECT},{REGION},{instance},{created['id']}")
            self.assertEqual(out["port"], 1433)
            self.assertNotIn("password", out)

            tf.write(provider_block(api) + source.format(user=created["id"] + 1, **fill))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn(f'User with ID "{created["id"] + 1}" or instance with ID "{instance}" does not exist '
                          f'in project "{PROJECT}".', flat(failure.exception.result.stderr))
            self.assert_no_secrets(tf, api, [created["password"], created["uri"]])


class DatabaseTests(Generation):
    def address(self):
        return f"{self.type_name('database')}.db"

    def test_lifecycle(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            databases = self.path(f"/instances/{instance}/databases")
            users = self.path(f"/instances/{instance}/users")
            # The beta service lists a new user late: the beta create holds its POST until the owner
            # is listed. (The owner is referenced, so that the wait's own two minutes never run out
            # on a loaded machine; the demo names it and makes both at once.)
            self.script(api, "user", hiddenListings=2)
            self.script(api, "database", notFoundGets=1)
            owner = f"{self.type_name('user')}.u.username"
            tf.write(provider_block(api) + self.user_block(instance, "app", ["owner"]) +
                     self.database_block(instance, "orders", owner))
            tf.apply()
            self.assertEqual(tf.plan(), 0)
            [posted] = api.requests("POST", databases)
            self.assertEqual(posted["body"], {"name": "orders", "owner": "app"})
            [user_posted] = api.requests("POST", users)
            listings = [r for r in api.requests("GET", users) if r["seq"] < posted["seq"]]
            if self.beta:
                self.assertGreaterEqual(len([r for r in listings if r["seq"] > user_posted["seq"]]), 3)
                self.assertEqual({tuple(r["query"].get("size", [])) for r in listings}, {("100",)})
            else:
                self.assertEqual(listings, [])
            [stored] = self.objects(api)["databases"]
            [owner] = self.objects(api)["users"]
            values = resource_values(tf, self.address())
            self.assertEqual(values["id"], stored["id"])
            self.assertEqual(values["database_name"], "orders")
            self.assertEqual(values["owner"], "app")
            self.assertEqual(values["collation_name"], "Latin1_General_CI_AS")
            self.assertEqual(values["compatibility_level"], 160)

            tf.run(["state", "rm", self.address()], check=True)
            tf.import_(self.address(), f"{PROJECT},{REGION},{instance},orders")
            self.assertEqual(tf.plan(), 0)

            tf.write(provider_block(api) + self.user_block(instance, "app", ["owner"]) +
                     self.database_block(instance, "orders", '"sa"'))
            self.assert_never_in_place(tf, "Database can't be updated")
            tf.destroy()
            self.assertEqual(self.objects(api)["databases"], [])
            self.assertIn("Database deleted", tf.provider_log())
            self.assert_no_secrets(tf, api, [owner["password"], owner["uri"]])

    def test_quoted_owner(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            self.script(api, "database", readPatches=[{"owner": '"app"'}])
            api.call("POST", self.path(f"/instances/{instance}/users"), {"username": "app", "roles": ["owner"]})
            tf.write(provider_block(api) + self.database_block(instance, "orders", '"app"'))
            if self.beta:
                # The beta service is taken at its word: an owner in quotes is another owner. The
                # database exists, so the state keeps it, tainted.
                with self.assertRaises(TerraformError) as failure:
                    tf.apply()
                self.assertIn("Database creation waiting: returned owner is different",
                              failure.exception.result.stderr)
                self.assertEqual(state_instance(tf, self.address()).get("status"), "tainted")
            else:
                tf.apply()
                self.assertEqual(resource_values(tf, self.address())["owner"], "app")
                self.assertEqual(tf.plan(), 0)
            tf.destroy()
            self.assertEqual(self.objects(api)["databases"], [])

    def test_failed_create_wait_leaves_the_database_tainted(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            api.call("POST", self.path(f"/instances/{instance}/users"), {"username": "app", "roles": ["owner"]})
            self.script(api, "database", notFoundGets=10**6)
            tf.write(provider_block(api) + self.database_block(instance, "orders", '"app"'))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("Database creation waiting", failure.exception.result.stderr)
            entry = state_instance(tf, self.address())
            self.assertEqual(entry.get("status"), "tainted")
            [stored] = self.objects(api)["databases"]
            self.assertEqual(entry["attributes"]["id"], stored["id"])
            self.assertEqual(entry["attributes"]["database_name"], "orders")
            self.script(api, "database", id=stored["id"], notFoundGets=0)
            tf.destroy()
            self.assertEqual(self.objects(api)["databases"], [])

    def test_refusals_before_and_after(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            api.call("POST", self.path(f"/instances/{instance}/users"), {"username": "app", "roles": ["owner"]})
            before = len(api.requests())
            tf.write(provider_block(api) + self.database_block(instance, "orders", '"app"',
                                                               "  compatibility = 2147483648\n"))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("Value 2147483648 cannot be represented as a 32-bit integer.",
                          failure.exception.result.stderr)
            self.assertEqual(len(api.requests()), before)

            tf.write(provider_block(api) + self.database_block(instance, "orders", '"app"'))
            tf.apply()
            # A refused delete is a failure: the database stays in the state. (A 404 is none: the
            # database is gone already.)
            api.fault(self.path(f"/instances/{instance}/databases/orders"), 500, method="DELETE")
            with self.assertRaises(TerraformError) as failure:
                tf.destroy()
            self.assertIn("Error deleting database", failure.exception.result.stderr)
            self.assertIsNotNone(state_instance(tf, self.address()))
            tf.destroy()
            self.assertEqual(self.objects(api)["databases"], [])

    def test_data_source(self):
        with Standin() as api, self.workspace() as tf:
            instance = self.make_instance(api)
            api.call("POST", self.path(f"/instances/{instance}/databases"), {"name": "reports", "owner": "app"})
            self.script(api, "database", readPatches=[{"owner": '"app"'}])
            source = """
data "{type}" "db" {{
  project_id    = "{project}"
  region        = "{region}"
  instance_id   = "{instance}"
  database_name = "{name}"
}}
output "db" {{ value = data.{type}.db }}
"""
            fill = dict(type=self.type_name("database"), project=PROJECT, region=REGION, instance=instance)
            tf.write(provider_block(api) + source.format(name="reports", **fill))
            tf.apply()
            out = tf.show_json()["values"]["outputs"]["db"]["value"]
            self.assertEqual(out["id"], f"{PROJECT},{REGION},{instance},reports")
            self.assertEqual(out["name"], "reports")
            self.assertEqual(out["owner"], "app")
            self.assertEqual(out["compatibility_level"], 160)

            tf.write(provider_block(api) + source.format(name="missing", **fill))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn(f'Database, instance "{instance}", or project "{PROJECT}" not found.',
                          flat(failure.exception.result.stderr))


@requires_provider(scaled=True)
class AlphaUserTest(Alpha, UserTests, unittest.TestCase):
    pass


@requires_provider(scaled=True)
class BetaUserTest(Beta, UserTests, unittest.TestCase):
    pass


@requires_provider(scaled=True)
class AlphaDatabaseTest(Alpha, DatabaseTests, unittest.TestCase):
    pass


@requires_provider(scaled=True)
class BetaDatabaseTest(Beta, DatabaseTests, unittest.TestCase):
    pass


if __name__ == "__main__":
    unittest.main()
