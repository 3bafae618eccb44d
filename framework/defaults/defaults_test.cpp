/*
 * Checks that a default of PUBLIC yields the plain description, the Markdown one with backticks,
 * and a planned string value equal to the text given.
 */
#include "framework/defaults/defaults.h"

#include <gtest/gtest.h>

namespace framework::defaults {
namespace {

TEST(DefaultsTest, StaticString) {
  auto d = StaticString("PUBLIC");
  const auto ctx = base::Context::Background();
  EXPECT_EQ(d->Description(ctx), "value defaults to PUBLIC");
  EXPECT_EQ(d->MarkdownDescription(ctx), "value defaults to `PUBLIC`");
  schema::DefaultResponse resp;
  d->DefaultValue(ctx, {.Path = path::Root("access_scope")}, resp);
  EXPECT_EQ(resp.PlanValue, value::Value::String("PUBLIC"));
}

}  // namespace
}  // namespace framework::defaults
