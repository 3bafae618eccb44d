# A PostgreSQL instance and a SQL Server instance, each with a database and a user, and the data
# sources that read them back. Nothing here waits for anything it does not need, so the two services
# are set up side by side.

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

variable "token" {
  type      = string
  sensitive = true
}

provider "quorvexprivatepreview" {
  default_region                = "eu01"
  postgrestarn_custom_endpoint  = var.postgres_endpoint
  sqlservertarn_custom_endpoint = var.sqlserver_endpoint
  service_account_token         = var.token
}

resource "quorvexprivatepreview_postgrestarnalpha_instance" "demo" {
  project_id      = var.project_id
  name            = "demo-instance"
  backup_schedule = "0 2 * * *"
  flavor_id       = "c2m4-single"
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
