"""End to end: the PostgreSQL user resource and data source through the real terraform.

Runs against the scaled-clock build, so the waits' minutes pass in fractions of a second.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Standin, TerraformError, TerraformWorkspace, api_path, flat, provider_block,  # noqa: E402
                     requires_provider)
from database_support import PROJECT, REGION, hcl, make_instance, resource_values, state_instance  # noqa: E402

ADDRESS = "quorvexprivatepreview_postgrestarnalpha_user.u"


def user_config(api, instance, name, roles=None, extra=""):
    roles_line = f"  roles       = {hcl(roles)}\n" if roles is not None else ""
    return provider_block(api) + f"""
resource "quorvexprivatepreview_postgrestarnalpha_user" "u" {{
  project_id  = "{PROJECT}"
  instance_id = "{instance}"
  name        = "{name}"
{roles_line}}}
{extra}"""


@requires_provider(scaled=True)
class UserResourceTest(unittest.TestCase):
    def test_lifecycle(self):
        with Standin() as api, TerraformWorkspace(scaled=True, provider_log=True) as tf:
            instance = make_instance(api)
            users = api_path(PROJECT, REGION, f"/instances/{instance}/users")
            api.script("user", notFoundGets=2)
            tf.write(user_config(api, instance, "alice", ["login", "createdb"]))
            tf.apply()
            self.assertEqual(tf.plan(), 0)
            self.assertEqual(api.requests("POST", users)[-1]["body"],
                             {"name": "alice", "roles": ["createdb", "login"]})
            values = resource_values(tf, ADDRESS)
            self.assertEqual(values["roles"], ["login", "createdb"])
            [stored] = api.objects()["users"]
            password = stored["password"]
            self.assertEqual(values["password"], password)
            self.assertEqual(values["user_id"], stored["id"])

            tf.write(user_config(api, instance, "alice", ["login"]))
            tf.apply()
            self.assertEqual(api.requests("PUT", f"{users}/*")[-1]["body"], {"name": "alice", "roles": ["login"]})
            self.assertEqual(tf.plan(), 0)
            self.assertEqual(resource_values(tf, ADDRESS)["password"], password)

            # Import: the service fills name, roles and status; the password is gone for good.
            tf.run(["state", "rm", ADDRESS], check=True)
            tf.import_(ADDRESS, f"{PROJECT},{REGION},{instance},{stored['id']}")
            self.assertEqual(tf.plan(), 0)
            self.assertIsNone(resource_values(tf, ADDRESS)["password"])

            api.delete("user", stored["id"])
            self.assertEqual(tf.plan(), 2)
            self.assertIn("will be created", tf.last_plan.stdout)
            tf.apply()
            self.assertEqual(tf.plan(), 0)
            tf.destroy()
            self.assertEqual(api.objects()["users"], [])

            log = tf.provider_log()
            self.assertIn("Postgres Tarn user created", log)
            for secret in [password, api.token] + [u["password"] for u in api.objects()["users"]]:
                self.assertNotIn(secret, log)

    def test_changes_update_in_place_and_the_order_of_roles_is_no_change(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            users = api_path(PROJECT, REGION, f"/instances/{instance}/users")
            tf.write(user_config(api, instance, "alice", ["login", "createdb"]))
            tf.apply()
            [stored] = api.objects()["users"]
            number, password = stored["id"], stored["password"]

            def in_place(name, roles, password):
                tf.write(user_config(api, instance, name, roles))
                self.assertEqual(tf.plan(), 2)
                self.assertIn("will be updated in-place", tf.last_plan.stdout)
                self.assertNotIn("replace", tf.last_plan.stdout)
                tf.apply()
                self.assertEqual(api.requests("PUT", f"{users}/*")[-1]["body"], {"name": name, "roles": sorted(roles)})
                self.assertEqual([u["id"] for u in api.objects()["users"]], [number])
                self.assertEqual(resource_values(tf, ADDRESS)["password"], password)
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            def no_change(name, roles):
                tf.write(user_config(api, instance, name, roles))
                self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)

            # A created user: it keeps its password.
            in_place("alice2", ["login", "createdb"], password)
            no_change("alice2", ["createdb", "login"])
            in_place("alice2", ["login"], password)
            in_place("alice2", ["login", "createdb"], password)

            # An imported user has no password; the service holds the roles sorted.
            tf.run(["state", "rm", ADDRESS], check=True)
            tf.import_(ADDRESS, f"{PROJECT},{REGION},{instance},{number}")
            self.assertEqual(tf.plan(), 0, tf.last_plan.stdout)
            no_change("alice2", ["createdb", "login"])
            no_change("alice2", ["login", "createdb"])
            in_place("alice3", ["login", "createdb"], None)
            in_place("alice3", ["createdb"], None)
            tf.destroy()
            self.assertEqual(api.objects()["users"], [])

    def test_without_roles_takes_the_service_roles(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            users = api_path(PROJECT, REGION, f"/instances/{instance}/users")
            tf.write(user_config(api, instance, "bob"))
            tf.apply()
            self.assertEqual(api.requests("POST", users)[-1]["body"], {"name": "bob"})
            self.assertEqual(resource_values(tf, ADDRESS)["roles"], [])
            self.assertEqual(tf.plan(), 0)
            tf.destroy()

    def test_failed_create_wait_keeps_the_user_and_its_password(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            api.script("user", notFoundGets=10**6)
            tf.write(user_config(api, instance, "carol", ["login"]))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("Instance creation waiting", failure.exception.result.stderr)
            entry = state_instance(tf, ADDRESS)
            self.assertEqual(entry.get("status"), "tainted")
            [stored] = api.objects()["users"]
            self.assertEqual(entry["attributes"]["password"], stored["password"])
            self.assertEqual(entry["attributes"]["user_id"], stored["id"])
            api.script("user", id=stored["id"], notFoundGets=0)
            tf.destroy()
            self.assertEqual(api.objects()["users"], [])

    def test_a_failed_create_wait_echoing_the_new_password_shows_it_nowhere(self):
        password = "QZJVWXKY-pw7f3a9Q"
        uri = f"postgresql://carol:{password}@db-vkyq.example:5432/app"
        with Standin() as api, TerraformWorkspace(scaled=True, provider_log=True) as tf:
            instance = make_instance(api)
            users = api_path(PROJECT, REGION, f"/instances/{instance}/users")
            # The service gives the password only in its create reply; the wait's read echoes it in prose.
            api.fault(users, 201, method="POST",
                      body={"id": 7, "name": "carol", "password": password, "status": "active"})
            api.fault(f"{users}/7", 500, method="GET",
                      body={"code": 500, "message": f"cannot serve user carol ({password}) at {uri}",
                            "traceId": "t-1", "type": "busy"})
            tf.write(user_config(api, instance, "carol", ["login"]))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            stderr = failure.exception.result.stderr
            self.assertIn("Instance creation waiting", stderr)
            # Terraform wraps long lines: look at the texts without their white space.
            for text in ("".join(stderr.split()), "".join(tf.provider_log().split())):
                self.assertIn("cannotserveusercarol", text)
                for part in (password, password[:12], password[-12:], uri):
                    self.assertNotIn(part, text)
            self.assertEqual(state_instance(tf, ADDRESS)["attributes"]["password"], password)
            tf.destroy()

    def test_validation(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            tf.write(user_config(api, instance, "dave", ["login", "login"]))
            with self.assertRaises(TerraformError) as failure:
                tf.validate()
            self.assertIn("defined roles MUST NOT contain duplicates", failure.exception.result.stderr)
            # Roles that another resource decides are not judged before they are known.
            tf.write(provider_block(api) + f"""
resource "terraform_data" "role" {{ input = "login" }}
resource "quorvexprivatepreview_postgrestarnalpha_user" "u" {{
  project_id  = "{PROJECT}"
  instance_id = "{instance}"
  name        = "dave"
  roles       = ["createdb", terraform_data.role.output]
}}
""")
            tf.validate()
            self.assertEqual(tf.plan(), 2)

    def test_password_is_masked_in_an_unreadable_reply(self):
        secret = "hunter2-secret"
        replies = {
            "undeclared member": {"body": {"id": 7, "name": "erin", "password": secret, "status": "active",
                                           "extra": 1}},
            "cut inside the password": {"raw_body": '{"id":7,"name":"erin","password":"' + secret[:9]},
            "escaped key": {"raw_body": '{"id":7,"name":"erin","p\\u0061ssword":"' + secret + '","x":1}'},
            "long s in the key": {"raw_body": '{"id":7,"name":"erin","pa\\u017fsword":"' + secret + '","x":1}'},
        }
        for name, reply in replies.items():
            with self.subTest(name), Standin() as api, \
                    TerraformWorkspace(scaled=True, provider_log=True) as tf:
                instance = make_instance(api)
                users = api_path(PROJECT, REGION, f"/instances/{instance}/users")
                api.fault(users, 201, method="POST", **reply)
                tf.write(user_config(api, instance, "erin", ["login"]))
                with self.assertRaises(TerraformError) as failure:
                    tf.apply()
                stderr = failure.exception.result.stderr
                self.assertIn("Error creating user", stderr)
                log = tf.provider_log()
                self.assertIn("Error creating user", log)
                # Terraform wraps long lines: look at the texts without their white space.
                for text in ("".join(stderr.split()), "".join(log.split())):
                    for part in (secret, secret[:9], secret[3:], "lastread"):
                        self.assertNotIn(part, text)


@requires_provider(scaled=True)
class UserDataSourceTest(unittest.TestCase):
    def test_read_and_not_found(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            instance = make_instance(api)
            users = api_path(PROJECT, REGION, f"/instances/{instance}/users")
            created = api.call("POST", users, {"name": "frank", "roles": ["login", "createdb"]}).body
            source = """
data "quorvexprivatepreview_postgrestarnalpha_user" "u" {{
  project_id  = "{project}"
  region      = "{region}"
  instance_id = "{instance}"
  user_id     = {user}
}}
output "u" {{ value = data.quorvexprivatepreview_postgrestarnalpha_user.u }}
"""
            tf.write(provider_block(api) + source.format(project=PROJECT, region=REGION, instance=instance,
                                                         user=created["id"]))
            tf.apply()
            out = tf.show_json()["values"]["outputs"]["u"]["value"]
            self.assertEqual(out["roles"], ["login", "createdb"])
            self.assertEqual(out["name"], "frank")
            self.assertEqual(out["id"], f"{PROJECT},{REGION},{instance},{created['id']}")

            tf.write(provider_block(api) + source.format(project=PROJECT, region=REGION, instance=instance,
                                                         user=999))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn(f'User, instance "{instance}", or project "{PROJECT}" or user "999" not found.',
                          flat(failure.exception.result.stderr))

            tf.write(provider_block(api) + source.format(project=PROJECT, region=REGION, instance=instance,
                                                         user=-2147483649))
            before = len(api.requests("GET"))
            with self.assertRaises(TerraformError) as failure:
                tf.apply()
            self.assertIn("Value -2147483649 cannot be represented as a 32-bit integer.",
                          failure.exception.result.stderr)
            self.assertEqual(len(api.requests("GET")), before)


if __name__ == "__main__":
    unittest.main()
