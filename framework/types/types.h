#pragma once

// Typed attribute values, field tables and custom object pairs.
#include "framework/types/custom_object.h"
#include "framework/types/field_table.h"
#include "framework/types/list.h"
#include "framework/types/object.h"
#include "framework/types/primitive.h"
#include "framework/types/traits.h"
