"""The provider block through the real terraform CLI: its schema, validation and deprecations."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PROVIDER_SOURCE, Standin, TerraformWorkspace, flat, hcl_string, requires_provider  # noqa: E402

REGION = ("Region will be used as the default location for regional services. Not all services require a "
          "region, some are global")
TOKEN_DEPRECATION = (
    "Authentication via Service Account Token is deprecated and will be removed on December 17, 2025. Please use "
    "`service_account_key` or `service_account_key_path` instead. For a smooth transition, refer to our migration "
    "guide: https://docs.quorvex.cloud/terraform/guides/service-account-key-migration")
EMAIL_DEPRECATION = ("The `service_account_email` field has been deprecated because it is not required. "
                     "Will be removed after June 12th 2025.")
REGION_DEPRECATION = "This attribute is deprecated. Use 'default_region' instead"

# (attribute, description, sensitive, deprecated)
FIXED = [
    ("credentials_path", "Path of JSON from where the credentials are read. Takes precedence over the env var "
     "`QUORVEX_CREDENTIALS_PATH`. Default value is `~/.quorvex/credentials.json`.", False, False),
    ("service_account_email", "Service account email. It can also be set using the environment variable "
     "QUORVEX_SERVICE_ACCOUNT_EMAIL. It is required if you want to use the resource manager project resource.",
     False, True),
    ("service_account_token", "Token used for authentication. If set, the token flow will be used to authenticate "
     "all operations.", True, True),
    ("service_account_key_path", "Path for the service account key used for authentication. If set, the key flow "
     "will be used to authenticate all operations.", False, False),
    ("service_account_key", "Service account key used for authentication. If set, the key flow will be used to "
     "authenticate all operations.", True, False),
    ("private_key_path", "Path for the private RSA key used for authentication, relevant for the key flow. It takes "
     "precedence over the private key that is included in the service account key.", False, False),
    ("private_key", "Private RSA key used for authentication, relevant for the key flow. It takes precedence over "
     "the private key that is included in the service account key.", True, False),
    ("region", REGION, False, True),
    ("default_region", REGION, False, False),
    ("postgrestarn_custom_endpoint", "Custom endpoint for the PostgresTarn service", False, False),
    ("sqlservertarn_custom_endpoint", "Custom endpoint for the SQL Server Tarn service", False, False),
    ("token_custom_endpoint", "Custom endpoint for the token API, which is used to request access tokens when "
     "using the key flow", False, False),
]

# The further endpoint overrides, which have no effect: service key and display name.
FURTHER_ENDPOINTS = [
    ("accesscontrol", "Access Control"), ("alerting", "Alerting"), ("archive", "Archive"),
    ("backupvault", "Backup Vault"), ("certificates", "Certificates"), ("compute", "Compute"),
    ("dnszone", "DNS Zone"), ("eventstream", "Event Stream"), ("fileshare", "File Share"),
    ("imageregistry", "Image Registry"), ("keystore", "Key Store"), ("loadbalancing", "Load Balancing"),
    ("messagequeue", "Message Queue"), ("networking", "Networking"), ("projects", "Projects"),
    ("quota", "Quota"), ("scheduler", "Scheduler"), ("searchindex", "Search Index"), ("secrets", "Secrets"),
    ("telemetry", "Telemetry"), ("trafficrouter", "Traffic Router"), ("vpngateway", "VPN Gateway"),
    ("webhosting", "Web Hosting"), ("workflows", "Workflows"),
]


def expected_attributes():
    attrs = {}

    def add(name, type_, description, sensitive=False, deprecated=False):
        attr = {"type": type_, "description": description, "description_kind": "plain", "optional": True}
        if sensitive:
            attr["sensitive"] = True
        if deprecated:
            attr["deprecated"] = True
        attrs[name] = attr

    for name, description, sensitive, deprecated in FIXED:
        add(name, "string", description, sensitive, deprecated)
    for key, display in FURTHER_ENDPOINTS:
        noun = "API" if key == "quota" else "service"
        add(f"{key}_custom_endpoint", "string", f"Custom endpoint for the {display} {noun}")
    add("enable_beta_resources", "bool", "Enable beta resources. Default is false.")
    add("experiments", ["list", "string"], "Enables experiments. These are unstable features without official "
        "support. More information can be found in the README. Available Experiments: iam, routing-tables, network")
    return attrs


def config(body):
    return f"""terraform {{
  required_providers {{
    quorvexprivatepreview = {{ source = "{PROVIDER_SOURCE}" }}
  }}
}}

provider "quorvexprivatepreview" {{
{body}
}}

# Terraform validates only providers that something uses.
data "quorvexprivatepreview_postgrestarnalpha_flavors" "any" {{
  project_id = "6f1b8e5a-3c2d-4e5f-9a8b-7c6d5e4f3a2b"
  region     = "eu01"
}}
"""


@requires_provider()
class ProviderBlockTest(unittest.TestCase):
    def test_schema_is_the_provider_block(self):
        with TerraformWorkspace() as tf:
            tf.write(config(""))
            schema = tf.providers_schema_json()
        block = schema["provider_schemas"][PROVIDER_SOURCE]["provider"]["block"]
        want = expected_attributes()
        self.assertEqual(len(want), 38)
        self.assertEqual(block["attributes"], want)
        self.assertNotIn("block_types", block)
        self.assertNotIn("description", block)

    def test_every_type_is_offered(self):
        with TerraformWorkspace() as tf:
            tf.write(config(""))
            schema = tf.providers_schema_json()["provider_schemas"][PROVIDER_SOURCE]
        kinds = ["postgrestarnalpha_instance", "postgrestarnalpha_database", "postgrestarnalpha_user",
                 "sqlservertarnalpha_instance", "sqlservertarnalpha_database", "sqlservertarnalpha_user",
                 "sqlservertarnbeta_instance", "sqlservertarnbeta_database", "sqlservertarnbeta_user"]
        names = ["quorvexprivatepreview_" + k for k in kinds]
        self.assertEqual(sorted(schema["resource_schemas"]), sorted(names))
        flavors = ["quorvexprivatepreview_postgrestarnalpha_flavor", "quorvexprivatepreview_postgrestarnalpha_flavors"]
        self.assertEqual(sorted(schema["data_source_schemas"]), sorted(names + flavors))
        # The connection string carries the password.
        for word in ("sqlservertarnalpha", "sqlservertarnbeta"):
            attributes = schema["resource_schemas"][f"quorvexprivatepreview_{word}_user"]["block"]["attributes"]
            self.assertTrue(attributes["password"].get("sensitive"))
            self.assertTrue(attributes["uri"].get("sensitive"))

    def test_validate_region_rules_and_deprecations(self):
        conflict = "Invalid Attribute Combination"
        deprecated = "Attribute Deprecated"
        cases = [
            # name, block body, want valid, the provider's diagnostics as (severity, summary, detail)
            ("both regions conflict", 'region = "eu01"\n  default_region = "eu01"', False, [
                ("error", conflict, 'Attribute "default_region" cannot be specified when "region" is specified'),
                ("error", conflict, 'Attribute "region" cannot be specified when "default_region" is specified'),
                ("warning", deprecated, REGION_DEPRECATION)]),
            ("default_region alone", 'default_region = "eu01"', True, []),
            ("region alone warns", 'region = "eu01"', True, [("warning", deprecated, REGION_DEPRECATION)]),
            ("email and token warn", 'service_account_email = "sa@example.invalid"\n  service_account_token = "t"',
             True, [("warning", deprecated, EMAIL_DEPRECATION), ("warning", deprecated, TOKEN_DEPRECATION)]),
        ]
        for name, body, valid, want in cases:
            with self.subTest(name), TerraformWorkspace() as tf:
                tf.write(config("  " + body))
                result = tf.run(["validate", "-json"])
                report = json.loads(result.stdout)
                self.assertEqual(report["valid"], valid, result.stdout)
                got = sorted((d["severity"], d["summary"], d.get("detail", "")) for d in report["diagnostics"]
                             if d["summary"] != "Provider development overrides are in effect")
                self.assertEqual(got, sorted(want), result.stdout)

    def test_no_credentials_anywhere_names_what_to_set(self):
        # The workspace's own HOME holds no credentials file, and no QUORVEX_ variable passes.
        with Standin() as api, TerraformWorkspace() as tf:
            tf.write(config(f"  postgrestarn_custom_endpoint = {hcl_string(api.base_url)}"))
            result = tf.run(["plan"])
            self.assertNotEqual(result.returncode, 0, result.stdout)
            missing = f"open {tf.dir}/.quorvex/credentials.json: No such file or directory"
            self.assertIn("Error: Error configuring provider", result.stderr)
            self.assertIn(flat(
                "Setting up authentication: configuring default authentication: no valid credentials were found: "
                "trying key flow: configuring key authentication: service account key could not be found: reading "
                f"from credentials file: opening file: {missing}, trying token flow: reading from credentials file: "
                f"opening file: {missing} Set service_account_key_path in the provider block to the file of a "
                "service account key, or the environment variable QUORVEX_SERVICE_ACCOUNT_TOKEN to a token."),
                flat(result.stderr.replace("│", " ")))
            self.assertEqual(api.requests(), [])


if __name__ == "__main__":
    unittest.main()
