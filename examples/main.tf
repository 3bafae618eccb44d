# Every resource kind: a PostgreSQL instance and a SQL Server instance of each API generation
# (v3alpha1 and v3beta1), each with a database and a user; the flavor data sources, and data sources
# that read objects back. Nothing here waits for anything it does not need, so the services are set
# up side by side.

variable "project_id" {
  type    = string
  default = "8f1c6a2e-5b0d-4c7e-9a3f-2d4b6e8a0c11"
}

variable "postgres_endpoint" {
  type = string
}

variable "sqlserver_endpoint" {
  type = string
}

variable "token_endpoint" {
  type = string
}

variable "service_account_key_path" {
  type = string
}

# The key flow: the provider signs an assertion with the key's private key and trades it at the
# token endpoint for access tokens, which it renews on its own.
provider "quorvexprivatepreview" {
  default_region                = "eu01"
  service_account_key_path      = var.service_account_key_path
  token_custom_endpoint         = var.token_endpoint
  postgrestarn_custom_endpoint  = var.postgres_endpoint
  sqlservertarn_custom_endpoint = var.sqlserver_endpoint
}

# The flavor catalogue (its first page: the service's page size unless `size` says otherwise), and
# the one flavor of 2 CPUs and 4 GiB for a single node.
data "quorvexprivatepreview_postgrestarnalpha_flavors" "all" {
  project_id = var.project_id
  region     = "eu01"
}

data "quorvexprivatepreview_postgrestarnalpha_flavor" "small" {
  project_id    = var.project_id
  region        = "eu01"
  cpu           = 2
  ram           = 4
  node_type     = "Single"
  storage_class = "premium-perf2"
}

output "flavors_on_first_page" {
  value = length(data.quorvexprivatepreview_postgrestarnalpha_flavors.all.flavors)
}

resource "quorvexprivatepreview_postgrestarnalpha_instance" "demo" {
  project_id      = var.project_id
  name            = "demo-instance"
  backup_schedule = "0 2 * * *"
  flavor_id       = data.quorvexprivatepreview_postgrestarnalpha_flavor.small.flavor_id
  replicas        = 1
  retention_days  = 32
  version         = "16"

  storage = {
    performance_class = "premium-perf2"
    size              = 10
  }

  network = {
    acl = ["192.0.2.0/24"]
  }
}

data "quorvexprivatepreview_postgrestarnalpha_instance" "demo" {
  project_id  = var.project_id
  region      = "eu01"
  instance_id = quorvexprivatepreview_postgrestarnalpha_instance.demo.instance_id
}

output "instance_id" {
  value = quorvexprivatepreview_postgrestarnalpha_instance.demo.instance_id
}

output "status_seen_by_data_source" {
  value = data.quorvexprivatepreview_postgrestarnalpha_instance.demo.status
}

# A database and a user inside the instance; the service generates the user's password.
resource "quorvexprivatepreview_postgrestarnalpha_database" "demo" {
  project_id  = var.project_id
  instance_id = quorvexprivatepreview_postgrestarnalpha_instance.demo.instance_id
  name        = "orders"
}

resource "quorvexprivatepreview_postgrestarnalpha_user" "demo" {
  project_id  = var.project_id
  instance_id = quorvexprivatepreview_postgrestarnalpha_instance.demo.instance_id
  name        = "app"
  roles       = ["login"]
}

output "database_owner" {
  value = quorvexprivatepreview_postgrestarnalpha_database.demo.owner
}

output "user_status" {
  value = quorvexprivatepreview_postgrestarnalpha_user.demo.status
}

# SQL Server, API generation v3beta1.
resource "quorvexprivatepreview_sqlservertarnbeta_instance" "demo" {
  project_id      = var.project_id
  name            = "demo-sqlserver"
  backup_schedule = "0 3 * * *"
  flavor_id       = "c4m16"
  retention_days  = 14
  version         = "2022"

  storage = {
    class = "premium-perf2"
    size  = 50
  }

  network = {
    acl = ["192.0.2.0/24"]
  }
}

# The service lists roles in an order of its own; the state keeps this one.
resource "quorvexprivatepreview_sqlservertarnbeta_user" "demo" {
  project_id  = var.project_id
  instance_id = quorvexprivatepreview_sqlservertarnbeta_instance.demo.instance_id
  username    = "app"
  roles       = ["writer", "reader"]
}

# The owner is named rather than referenced: the create waits until the service lists the user,
# so the user and the database are made at the same time.
resource "quorvexprivatepreview_sqlservertarnbeta_database" "demo" {
  project_id  = var.project_id
  instance_id = quorvexprivatepreview_sqlservertarnbeta_instance.demo.instance_id
  name        = "inventory"
  owner       = "app"
}

data "quorvexprivatepreview_sqlservertarnbeta_user" "demo" {
  project_id  = var.project_id
  region      = "eu01"
  instance_id = quorvexprivatepreview_sqlservertarnbeta_instance.demo.instance_id
  user_id     = quorvexprivatepreview_sqlservertarnbeta_user.demo.user_id
}

output "sqlserver_instance_id" {
  value = quorvexprivatepreview_sqlservertarnbeta_instance.demo.instance_id
}

output "sqlserver_database_collation" {
  value = quorvexprivatepreview_sqlservertarnbeta_database.demo.collation_name
}

output "sqlserver_user_roles_seen_by_data_source" {
  value = data.quorvexprivatepreview_sqlservertarnbeta_user.demo.roles
}

# SQL Server, API generation v3alpha1: the database names its owner by reference, so it is made
# after the user.
resource "quorvexprivatepreview_sqlservertarnalpha_instance" "demo" {
  project_id      = var.project_id
  name            = "demo-sqlserver-alpha"
  backup_schedule = "0 4 * * *"
  flavor_id       = "c4m16"
  retention_days  = 14
  version         = "2022"

  storage = {
    class = "premium-perf2"
    size  = 50
  }

  network = {
    acl = ["192.0.2.0/24"]
  }
}

resource "quorvexprivatepreview_sqlservertarnalpha_user" "demo" {
  project_id  = var.project_id
  instance_id = quorvexprivatepreview_sqlservertarnalpha_instance.demo.instance_id
  username    = "reporting"
  roles       = ["reader"]
}

resource "quorvexprivatepreview_sqlservertarnalpha_database" "demo" {
  project_id  = var.project_id
  instance_id = quorvexprivatepreview_sqlservertarnalpha_instance.demo.instance_id
  name        = "reports"
  owner       = quorvexprivatepreview_sqlservertarnalpha_user.demo.username
}

output "sqlserver_alpha_database_owner" {
  value = quorvexprivatepreview_sqlservertarnalpha_database.demo.owner
}
