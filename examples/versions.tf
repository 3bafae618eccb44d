terraform {
  required_providers {
    quorvexprivatepreview = {
      source = "registry.terraform.io/quorvex/quorvexprivatepreview"
    }
  }
}
