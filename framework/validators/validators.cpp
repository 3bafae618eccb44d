/*
 * Checks configured attribute values and reports the ones that do not fit as errors. The factory
 * functions at the end convert their arguments and hand out one of the hidden classes as a
 * schema::ValidatorPtr, so callers never name a class. Validate answers only by appending to
 * diags: nothing appended means no objection. Each class decides for itself what null and unknown
 * mean, and only ConflictsWith reads beyond its own attribute, through req.Config. Members are set
 * at construction and not changed afterwards, so one validator can serve many calls.
 */
#include "framework/validators/validators.h"

#include "base/strings.h"
#include "framework/types/primitive.h"

namespace framework::validators {

namespace {

// The framework's messages start with a capital letter.
std::string Capitalize(std::string s) {
  // Only an ASCII lower-case first letter changes: 'v' (118) becomes 118 - 97 + 65 = 86, 'V'.
  // Empty text and text that starts with anything else come back as they are.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') {
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
  }
  return s;
}

// One-of over any primitive kind: the allowed values as plain values, compared exactly.
class OneOf : public schema::Validator {
 public:
  explicit OneOf(std::vector<value::Value> values) : values_(std::move(values)) {
    std::vector<std::string> quoted;
    for (const value::Value& v : values_) {
      // ValueString already puts quotes around a string, so a string is quoted from its raw text,
      // or its quotes would be quoted again. Numbers come out quoted too: 1 and 3 give ["1" "3"].
      quoted.push_back(v.type().kind() == value::Kind::kString ? base::Quote(v.AsString())
                                                               : base::Quote(types::ValueString(v)));
    }
    description_ = "value must be one of: [" + base::Join(quoted, " ") + "]";
  }
  std::string Description(const base::Context&) const override { return description_; }
  std::string MarkdownDescription(const base::Context&) const override { return description_; }
  void Validate(const base::Context&, const schema::ValidatorRequest& req, diag::Diagnostics& diags) const override {
    const value::Value& v = req.ConfigValue;
    if (v.IsNull() || v.IsUnknown()) {
      return;
    }
    // An empty list of allowed values matches nothing, so every known value would be refused.
    for (const value::Value& allowed : values_) {
      if (v == allowed) {
        return;
      }
    }
    diags.AddAttributeError(req.Path, "Invalid Attribute Value Match",
                            Capitalize(description_) + ", got: " + types::ValueString(v));
  }

 private:
  std::vector<value::Value> values_;
  std::string description_;
};

// Refuses an attribute that is set together with one the expressions lead to. Each conflict found
// adds an error of its own, placed on this attribute and not on the other one.
class ConflictsWith : public schema::Validator {
 public:
  explicit ConflictsWith(path::Expressions expressions) : expressions_(std::move(expressions)) {}
  std::string Description(const base::Context& ctx) const override { return MarkdownDescription(ctx); }
  std::string MarkdownDescription(const base::Context&) const override {
    return "Ensure that if an attribute is set, these are not set: " +
           base::Quote(path::ExpressionsString(expressions_));
  }
  void Validate(const base::Context&, const schema::ValidatorRequest& req, diag::Diagnostics& diags) const override {
    if (req.ConfigValue.IsNull() || req.ConfigValue.IsUnknown()) {
      return;
    }
    for (const path::Expression& e : expressions_) {
      const path::Path& other = e.Resolve();
      // The list may name this attribute itself; without the skip it would conflict with itself as
      // soon as it is set.
      if (other == req.Path) {
        continue;
      }
      value::Value v;
      diag::Diagnostics found = req.Config.ValueAtPath(other, &v);
      // A path that cannot be looked up is reported without an attribute, and the loop goes on to
      // the remaining expressions.
      if (found.HasError()) {
        diags.AddError("Invalid Path Expression for Schema",
                       "The Terraform Provider unexpectedly provided a path expression that does not match the "
                       "current schema. This can happen if the path expression does not correctly follow the "
                       "schema in structure or types. Please report this to the provider developers.\n\n"
                       "Path Expression: " + e.String());
        continue;
      }
      std::string message = Capitalize("Attribute " + base::Quote(other.String()) + " cannot be specified when " +
                                       base::Quote(req.Path.String()) + " is specified");
      if (v.IsUnknown()) {
        // An unknown that will not be null conflicts already; any other
        // unknown postpones the whole check until it is known.
        if (v.refinements().is_null == false) {
          diags.AddAttributeError(req.Path, "Invalid Attribute Combination", message);
          continue;
        }
        // Errors added for earlier expressions stay; later ones are not looked at in this call.
        return;
      }
      if (!v.IsNull()) {
        diags.AddAttributeError(req.Path, "Invalid Attribute Combination", message);
      }
    }
  }

 private:
  path::Expressions expressions_;
};

// An empty or blank segment, "." and ".." never reach the service as a name:
// a URL's path rules fold the dots away, no name is only blanks, and the
// client refuses to send them.
class PathSegment : public schema::Validator {
 public:
  std::string Description(const base::Context&) const override { return kDescription; }
  std::string MarkdownDescription(const base::Context&) const override { return kDescription; }
  void Validate(const base::Context&, const schema::ValidatorRequest& req, diag::Diagnostics& diags) const override {
    const value::Value& v = req.ConfigValue;
    if (v.IsNull() || v.IsUnknown()) {
      return;
    }
    const std::string& text = v.AsString();
    // Trimming serves the blank test alone: " sales " passes with its blanks. The dots are
    // compared with the whole text, so "..." passes as a name.
    if (!base::TrimSpace(text).empty() && text != "." && text != "..") {
      return;
    }
    diags.AddAttributeError(req.Path, "Invalid Attribute Value",
                            Capitalize(kDescription) + ", got: " + types::ValueString(v) +
                                ". The value becomes a segment of the request's path, where an empty or blank "
                                "segment, \".\" and \"..\" name no object.");
  }

 private:
  static constexpr const char* kDescription = "value must not be empty, blank, \".\" or \"..\"";
};

// Optional and computed for the schema's sake, yet nothing fills it in: a
// create without it would fail only at apply, with nothing to name.
class NeededInPath : public schema::Validator {
 public:
  std::string Description(const base::Context&) const override { return kDescription; }
  std::string MarkdownDescription(const base::Context&) const override { return kDescription; }
  void Validate(const base::Context&, const schema::ValidatorRequest& req, diag::Diagnostics& diags) const override {
    // Null is the one state refused here, where the other validators let it pass. Unknown passes,
    // and so does any set value, even "", which is for StringPathSegment to refuse.
    if (!req.ConfigValue.IsNull()) {
      return;
    }
    diags.AddAttributeError(req.Path, "Missing Attribute Value",
                            req.Path.String() + " must be set: every request of this resource names it in its path.");
  }

 private:
  static constexpr const char* kDescription = "value must be set";
};

}  // namespace

schema::ValidatorPtr StringOneOf(std::vector<std::string> values) {
  std::vector<value::Value> plain;
  for (std::string& v : values) {
    plain.push_back(value::Value::String(std::move(v)));
  }
  return std::make_shared<OneOf>(std::move(plain));
}

// Differs from StringOneOf only in the conversion; the same class then does the comparing.
schema::ValidatorPtr Int64OneOf(std::vector<int64_t> values) {
  std::vector<value::Value> plain;
  for (int64_t v : values) {
    plain.push_back(value::Value::Int(v));
  }
  return std::make_shared<OneOf>(std::move(plain));
}

schema::ValidatorPtr StringConflictsWith(path::Expressions expressions) {
  return std::make_shared<ConflictsWith>(std::move(expressions));
}

schema::ValidatorPtr StringPathSegment() {
  return std::make_shared<PathSegment>();
}

schema::ValidatorPtr StringNeededInPath() { return std::make_shared<NeededInPath>(); }

}  // namespace framework::validators
