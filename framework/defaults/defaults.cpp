/*
 * Supplies a default that plans one fixed string: the factory wraps its argument in a shared
 * object, and that stored string feeds both descriptions and the planned value.
 */
#include "framework/defaults/defaults.h"


namespace framework::defaults {

namespace {

class StaticStringDefault : public schema::Default {
 public:
  explicit StaticStringDefault(std::string value) : value_(std::move(value)) {}
  std::string Description(const base::Context&) const override { return "value defaults to " + value_; }
  std::string MarkdownDescription(const base::Context&) const override {
    return "value defaults to `" + value_ + "`";
  }
  // Fills in the planned value alone; the request, and with it the attribute's path, plays no
  // part.
  void DefaultValue(const base::Context&, const schema::DefaultRequest&, schema::DefaultResponse& resp) const override {
    resp.PlanValue = value::Value::String(value_);
  }

 private:
  std::string value_;
};

}  // namespace

schema::DefaultPtr StaticString(std::string value) { return std::make_shared<StaticStringDefault>(std::move(value)); }

}  // namespace framework::defaults
