#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Attribute paths as resources and diagnostics name them: `storage.size`,
// `acl[0]`, `tags["env"]`. Paths are immutable values; every At* call returns
// a new path.
namespace framework::path {

struct PathStep {
  enum class Kind { kAttributeName, kElementKeyInt, kElementKeyString };
  Kind kind = Kind::kAttributeName;
  std::string name;   // attribute name or string key
  int64_t index = 0;  // list index

  bool operator==(const PathStep&) const = default;
};

class Path {
 public:
  Path() = default;  // the empty path: the whole object

  Path AtName(std::string name) const;
  Path AtListIndex(int64_t index) const;
  Path AtMapKey(std::string key) const;
  // The path without its last step; the empty path stays empty.
  Path ParentPath() const;

  const std::vector<PathStep>& Steps() const { return steps_; }
  bool Empty() const { return steps_.empty(); }
  // `storage.size`, `acl[0]`, `tags["env"]`; the empty path renders as "".
  std::string String() const;

  bool operator==(const Path&) const = default;

 private:
  std::vector<PathStep> steps_;
};

using Paths = std::vector<Path>;

// A path of one attribute at the top level of a schema.
Path Root(std::string name);
Path Empty();

// A path expression names attributes relative to the schema root. Only
// absolute expressions exist here; that is all the ready-made validators need.
class Expression {
 public:
  Expression() = default;
  Expression AtName(std::string name) const;
  // The concrete path this expression names.
  const Path& Resolve() const { return path_; }
  std::string String() const { return path_.String(); }
  bool operator==(const Expression&) const = default;

 private:
  friend Expression MatchRoot(std::string name);
  Path path_;
};

using Expressions = std::vector<Expression>;

Expression MatchRoot(std::string name);
// "[a,b]", as the Go framework renders a list of expressions.
std::string ExpressionsString(const Expressions& expressions);

}  // namespace framework::path
