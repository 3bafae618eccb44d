/*
 * Merges two overlapping collections and checks the counts, the severity filter and the order that
 * remain.
 */
#include "framework/diag/diag.h"

#include <gtest/gtest.h>

namespace framework::diag {
namespace {

TEST(DiagnosticsTest, TheSameProblemFoundTwiceIsReportedOnce) {
  Diagnostics diags;
  diags.AddError("Invalid", "bad");
  diags.AddAttributeError(path::Root("name"), "Invalid", "bad");
  diags.AddWarning("Deprecated", "old");
  Diagnostics again;
  again.AddError("Invalid", "bad");
  again.AddWarning("Deprecated", "old");
  diags.Append(again);
  // Three adds and two repeats leave three: the attribute error shares its text with the first
  // error but carries a path, so it stays separate.
  EXPECT_EQ(diags.size(), 3u);
  EXPECT_EQ(diags.ErrorsCount(), 2u);
  EXPECT_EQ(diags.WarningsCount(), 1u);
  EXPECT_TRUE(diags.HasError());
  EXPECT_FALSE(diags.Warnings().HasError());
  EXPECT_EQ(SeverityString(diags[2].severity), "Warning");
}

}  // namespace
}  // namespace framework::diag
