/*
 * Checks the page walk and the flavor matching without a network. Catalogue stands in for the
 * service: it produces numbered flavors page by page, can fail on a chosen page and records which
 * pages were requested. The first test compares those records with the expected walk, and the
 * second runs matchingFlavors over a small fixed list.
 */
#include "quorvex/internal/services/postgrestarnalpha/flavor/functions.h"

#include <gtest/gtest.h>

namespace quorvex::internal::services::postgrestarnalpha::flavor {
namespace {

api::ListFlavors Flavor(std::string id, int32_t cpu, int32_t memory, std::string nodeType,
                        std::vector<std::string> classes) {
  api::ListFlavors f;
  f.Id = std::move(id);
  f.Cpu = cpu;
  f.Memory = memory;
  f.NodeType = std::move(nodeType);
  // The class list has to be created before the loop pushes into it through the arrow operator.
  f.StorageClasses.emplace();
  for (std::string& c : classes) {
    api::FlavorStorageClassesStorageClass sc;
    sc.Class = std::move(c);
    f.StorageClasses->push_back(sc);
  }
  return f;
}

// A catalogue of `count` flavors, 25 a page; the requested pages are noted.
struct Catalogue {
  // The default of 0 means no failure, since the walk starts at page 1 and so never asks for page
  // 0.
  explicit Catalogue(int n, int32_t fail = 0) : count(n), failOn(fail) {}
  int count;
  int32_t failOn;
  std::vector<int32_t> asked;
  FlavorPageFetcher fetch() {
    // The lambda captures this, so the Catalogue must outlive the fetcher it hands out.
    return [this](int32_t page) -> base::Result<std::shared_ptr<api::GetFlavorsResponse>> {
      // Recorded before the failure check, so a failing page also shows up in `asked`.
      asked.push_back(page);
      if (page == failOn) {
        return base::New("service unavailable");
      }
      auto reply = std::make_shared<api::GetFlavorsResponse>();
      reply->Flavors.emplace();
      // Pages count from 1. With 26 flavors, page 1 yields indexes 0 to 24, page 2 yields only 25,
      // and page 3 would start at 50, so it is empty.
      for (int i = (page - 1) * kFlavorPageSize; i < std::min(count, page * kFlavorPageSize); ++i) {
        reply->Flavors->push_back(Flavor("f" + std::to_string(i), 1, 1, "Single", {"c"}));
      }
      return reply;
    };
  }
};

TEST(GetAllFlavorsTest, Table) {
  struct Case {
    const char* name;
    int count;
    int32_t failOn;
    std::vector<int32_t> wantPages;
    size_t wantFlavors;
    std::string wantError;
  };
  // The short second page of the 26-flavor case does not end the walk; only the empty third one
  // does. In the failure case 50 flavors have already arrived when page 3 fails, yet only the
  // error comes back.
  const Case cases[] = {
      {"an empty first page", 0, 0, {1}, 0, ""},
      {"26 flavors take three requests", 26, 0, {1, 2, 3}, 26, ""},
      {"a failure on page 3", 60, 3, {1, 2, 3}, 0, "requesting flavors list (page 3): service unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Catalogue catalogue(c.count, c.failOn);
    auto got = getAllFlavors(catalogue.fetch(), "p", "eu01");
    // Compared for failing cases too, which proves that nothing is requested after the error.
    EXPECT_EQ(catalogue.asked, c.wantPages);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->size(), c.wantFlavors);
    } else {
      EXPECT_EQ(got.error().Message(), c.wantError);
    }
  }
  Catalogue catalogue(3);
  EXPECT_EQ(getAllFlavors(catalogue.fetch(), "", "eu01").error().Message(),
            "listing postgrestarn flavors: projectId and region are required");
  // Shows that the argument check comes before the first fetch.
  EXPECT_TRUE(catalogue.asked.empty());
}

TEST(MatchingFlavorsTest, Table) {
  // Flavors "c" and "d" differ only in id, "b" differs from "a" in node type and lacks "slow", and
  // "twice" repeats one class.
  const std::vector<api::ListFlavors> flavors = {
      Flavor("a", 2, 4, "Single", {"fast", "slow"}),
      Flavor("b", 2, 4, "Replica", {"fast"}),
      Flavor("twice", 4, 8, "Single", {"fast", "fast"}),
      Flavor("c", 8, 16, "Single", {"slow"}),
      Flavor("d", 8, 16, "Single", {"slow"}),
  };
  struct Case {
    const char* name;
    int32_t cpu, memory;
    std::string nodeType, storageClass;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one match", 2, 4, "Single", "slow", {"a"}},
      {"node type differs in case", 2, 4, "single", "slow", {}},
      {"storage class differs in case", 2, 4, "Single", "Slow", {}},
      {"lacks the class", 2, 4, "Replica", "slow", {}},
      {"a class listed twice counts twice", 4, 8, "Single", "fast", {"twice", "twice"}},
      {"two flavors alike", 8, 16, "Single", "slow", {"c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const api::ListFlavors* f : matchingFlavors(flavors, c.cpu, c.memory, c.nodeType, c.storageClass)) {
      got.push_back(f->Id);
    }
    // Compares order as well as content, so matches have to follow the order of the input list.
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace quorvex::internal::services::postgrestarnalpha::flavor
