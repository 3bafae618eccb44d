/*
 * Builds attribute paths step by step and renders them as text. Each At method copies the path and
 * adds one step to the copy, so a path already handed out does not change. Expressions wrap a path
 * and reuse its building and rendering.
 */
#include "framework/path/path.h"

#include "base/strings.h"

namespace framework::path {

Path Path::AtName(std::string name) const {
  Path p = *this;
  p.steps_.push_back({PathStep::Kind::kAttributeName, std::move(name), 0});
  return p;
}

Path Path::AtListIndex(int64_t index) const {
  Path p = *this;
  // An integer step leaves the name empty, and the other kinds leave the index 0, so the defaulted
  // equality compares steps correctly.
  p.steps_.push_back({PathStep::Kind::kElementKeyInt, {}, index});
  return p;
}

Path Path::AtMapKey(std::string key) const {
  Path p = *this;
  p.steps_.push_back({PathStep::Kind::kElementKeyString, std::move(key), 0});
  return p;
}

Path Path::ParentPath() const {
  Path p = *this;
  // pop_back() on an empty vector is undefined, hence the check.
  if (!p.steps_.empty()) {
    p.steps_.pop_back();
  }
  return p;
}

std::string Path::String() const {
  std::string out;
  for (size_t i = 0; i < steps_.size(); ++i) {
    const PathStep& s = steps_[i];
    switch (s.kind) {
      case PathStep::Kind::kAttributeName:
        // Only a name after another step gets a dot; brackets attach directly. The steps disks, 1,
        // name give disks, then [1], then .name.
        if (i > 0) {
          out += '.';
        }
        out += s.name;
        break;
      case PathStep::Kind::kElementKeyInt:
        out += '[' + std::to_string(s.index) + ']';
        break;
      case PathStep::Kind::kElementKeyString:
        // Quoting escapes quotes inside the key, so they cannot be taken for its end.
        out += '[' + base::Quote(s.name) + ']';
        break;
    }
  }
  return out;
}

Path Root(std::string name) { return Path().AtName(std::move(name)); }

Path Empty() { return Path(); }

Expression Expression::AtName(std::string name) const {
  Expression e = *this;
  e.path_ = path_.AtName(std::move(name));
  return e;
}

Expression MatchRoot(std::string name) {
  Expression e;
  e.path_ = Root(std::move(name));
  return e;
}

std::string ExpressionsString(const Expressions& expressions) {
  std::vector<std::string> parts;
  parts.reserve(expressions.size());
  for (const Expression& e : expressions) {
    parts.push_back(e.String());
  }
  return "[" + base::Join(parts, ",") + "]";
}

}  // namespace framework::path
