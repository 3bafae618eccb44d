/*
 * Collects errors and warnings in order of arrival, without repeats. The Add methods, the list
 * constructor and the merge all go through the single-item Append, which alone looks for
 * duplicates. Counts and filtered copies are worked out from the list on each call.
 */
#include "framework/diag/diag.h"

#include <algorithm>

namespace framework::diag {

std::string SeverityString(Severity s) { return s == Severity::kError ? "Error" : "Warning"; }

Diagnostics::Diagnostics(std::initializer_list<Diagnostic> list) {
  for (const Diagnostic& d : list) {
    Append(d);
  }
}

void Diagnostics::AddError(std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kError, std::move(summary), std::move(detail), std::nullopt});
}

void Diagnostics::AddWarning(std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kWarning, std::move(summary), std::move(detail), std::nullopt});
}

void Diagnostics::AddAttributeError(path::Path path, std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kError, std::move(summary), std::move(detail), std::move(path)});
}

void Diagnostics::AddAttributeWarning(path::Path path, std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kWarning, std::move(summary), std::move(detail), std::move(path)});
}

// Equality covers severity, summary, detail and path, so the same text on another attribute is
// kept. The first occurrence holds its place.
void Diagnostics::Append(Diagnostic d) {
  if (std::find(list_.begin(), list_.end(), d) != list_.end()) {
    return;
  }
  list_.push_back(std::move(d));
}

void Diagnostics::Append(const Diagnostics& other) {
  for (const Diagnostic& d : other.list_) {
    Append(d);
  }
}

bool Diagnostics::HasError() const { return ErrorsCount() > 0; }

size_t Diagnostics::ErrorsCount() const {
  return std::count_if(list_.begin(), list_.end(),
                       [](const Diagnostic& d) { return d.severity == Severity::kError; });
}

// Relies on there being just two severities; a third would be counted here as a warning.
size_t Diagnostics::WarningsCount() const { return list_.size() - ErrorsCount(); }

Diagnostics Diagnostics::Errors() const {
  Diagnostics out;
  for (const Diagnostic& d : list_) {
    if (d.severity == Severity::kError) {
      // Skips the duplicate search, since part of a list without repeats has none either.
      out.list_.push_back(d);
    }
  }
  return out;
}

Diagnostics Diagnostics::Warnings() const {
  Diagnostics out;
  for (const Diagnostic& d : list_) {
    if (d.severity == Severity::kWarning) {
      out.list_.push_back(d);
    }
  }
  return out;
}

}  // namespace framework::diag
