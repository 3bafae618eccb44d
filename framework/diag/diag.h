#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/path/path.h"

// Diagnostics: what resources and the framework report to Terraform. An
// operation that finds an error adds it and returns at once.
namespace framework::diag {

enum class Severity { kError, kWarning };

// "Error" / "Warning", as the Go framework prints a severity.
std::string SeverityString(Severity s);

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string summary{};
  std::string detail{};
  std::optional<path::Path> path{};  // set for attribute diagnostics

  bool operator==(const Diagnostic&) const = default;
};

class Diagnostics {
 public:
  Diagnostics() = default;
  Diagnostics(std::initializer_list<Diagnostic> list);

  void AddError(std::string summary, std::string detail);
  void AddWarning(std::string summary, std::string detail);
  void AddAttributeError(path::Path path, std::string summary, std::string detail);
  void AddAttributeWarning(path::Path path, std::string summary, std::string detail);
  // A diagnostic equal to one already held is dropped, as in the Go framework,
  // so the same problem found twice is reported once.
  void Append(Diagnostic d);
  void Append(const Diagnostics& other);

  bool HasError() const;
  size_t ErrorsCount() const;
  size_t WarningsCount() const;
  Diagnostics Errors() const;
  Diagnostics Warnings() const;

  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  const Diagnostic& operator[](size_t i) const { return list_[i]; }
  std::vector<Diagnostic>::const_iterator begin() const { return list_.begin(); }
  std::vector<Diagnostic>::const_iterator end() const { return list_.end(); }
  const std::vector<Diagnostic>& list() const { return list_; }

  bool operator==(const Diagnostics&) const = default;

 private:
  std::vector<Diagnostic> list_{};
};

}  // namespace framework::diag
