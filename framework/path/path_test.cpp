/*
 * Checks the text form of paths and expression lists, and that dropping the last step gives back a
 * path equal to its parent.
 */
#include "framework/path/path.h"

#include <gtest/gtest.h>

namespace framework::path {
namespace {

TEST(PathTest, RendersLikeTheGoFramework) {
  struct Case {
    Path path;
    std::string want;
  };
  // Covers the empty path, dots, indexes and a map key whose own quotes must come out escaped
  // inside the brackets.
  std::vector<Case> cases = {
      {Empty(), ""},
      {Root("region"), "region"},
      {Root("storage").AtName("size"), "storage.size"},
      {Root("acl").AtListIndex(0), "acl[0]"},
      {Root("disks").AtListIndex(1).AtName("name"), "disks[1].name"},
      {Root("tags").AtMapKey("env \"x\""), "tags[\"env \\\"x\\\"\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.path.String(), c.want);
  }
  EXPECT_EQ(Root("storage").AtName("size").ParentPath(), Root("storage"));
  EXPECT_EQ(ExpressionsString({MatchRoot("default_region"), MatchRoot("a").AtName("b")}), "[default_region,a.b]");
}

}  // namespace
}  // namespace framework::path
