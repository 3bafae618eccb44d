#pragma once

// The SQL Server service offers two API generations side by side, v3alpha1
// and v3beta1. One implementation of each object kind serves both; where they
// behave differently, the difference is data, written as one table per kind
// whose every row holds the alpha value, then the beta value:
//
//   struct InstanceDifferences {
//     PerGeneration<std::string_view> created{"sqlservertarnalpha.Instance created",
//                                             "sqlservertarnbeta.Instance created"};
//   };
//   log::Info(ctx, kInstance.created[G]);

namespace quorvex::internal::wait::sqlservertarn {

enum class Generation { kAlpha, kBeta };

template <typename T>
struct PerGeneration {
  T alpha;
  T beta;
  constexpr const T& operator[](Generation g) const { return g == Generation::kAlpha ? alpha : beta; }
};

}  // namespace quorvex::internal::wait::sqlservertarn
