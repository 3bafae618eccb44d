// What reading one reply at the size limit costs, from the first body byte to
// the record or the error: at most 16 times the reply. The binary counts the
// bytes that the calling thread holds through operator new (the body, the
// record engine, the record, the error); the loopback server's thread, and
// what libcurl and expat take through malloc, are not counted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/runtime/http.h"
#include "sdk/core/runtime/loopback_server_test_util.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace {

thread_local bool counting = false;
thread_local long long held = 0;
thread_local long long peak = 0;

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  if (counting) {
    held += static_cast<long long>(malloc_usable_size(p));
    peak = std::max(peak, held);
  }
  return p;
}

void Free(void* p) noexcept {
  if (counting && p != nullptr) {
    held -= static_cast<long long>(malloc_usable_size(p));
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace sdk::services::postgrestarn::v3alpha1api {
namespace {

// `head`, then `item` repeated `count` times with `separator` between,
// then `tail`: as long as a reply may be.
std::string UpToTheLimit(const std::string& head, const std::string& item, const std::string& separator,
                         const std::string& tail, std::size_t& count) {
  std::string body = head + item;
  const std::size_t room = core::runtime::kMaxReplyBodyBytes - tail.size();
  for (count = 1; body.size() + separator.size() + item.size() <= room; ++count) {
    body += separator;
    body += item;
  }
  return body + tail;
}

TEST(ReplyMemory, AReplyAtTheLimitCostsAtMostSixteenTimesItsSize) {
  // A complete instance, then the list.
  const std::string instance =
      R"({"backupSchedule":"b","connectionInfo":{"write":{"host":"h","port":1}},"flavorId":"f","id":"i",)"
      R"("isDeletable":true,"name":"n","network":{"acl":[]},"replicas":1,"retentionDays":1,"status":"READY",)"
      R"("storage":{},"version":"16","acl":[)";
  struct Case {
    const char* name;
    std::string head, item, separator, tail;
    const char* content_type;
    const char* error;  // "" when the reply is read
  } cases[] = {
      {"addresses", instance, R"("192.168.100.0/24")", ",", "]}", "application/json", ""},
      {"empty texts", instance, R"("")", ",", "]}", "application/json", ""},
      {"numbers where texts belong", instance, "0", ",", "]}", "application/json",
       "json: cannot unmarshal number into field _GetInstanceResponse.acl of type string"},
      {"objects where texts belong", instance, "{}", ",", "]}", "application/json",
       "json: cannot unmarshal object into field _GetInstanceResponse.acl of type string"},
      {"XML elements", "<r>", "<a/>", "", "</r>", "application/xml",
       "no value given for required property backupSchedule"},
  };
  core::runtime::testutil::ReplyingServer service;
  auto api = service.API(NewAPIClient);
  for (const Case& c : cases) {
    std::size_t count = 0;
    const std::string body = UpToTheLimit(c.head, c.item, c.separator, c.tail, count);
    service.Reply(200, body, c.content_type);
    held = 0;
    peak = 0;
    counting = true;
    {
      auto reply = api->GetInstanceRequest(base::Context::Background(), "p", "eu01", "i").Execute();
      if (*c.error == '\0') {
        ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error().Message().substr(0, 200);
        ASSERT_TRUE(reply.value()->Acl.has_value()) << c.name;
        EXPECT_EQ(reply.value()->Acl->size(), count) << c.name;
      } else {
        ASSERT_FALSE(reply.ok()) << c.name;
        const auto* e = base::IsA<core::oapierror::GenericOpenAPIError>(reply.error());
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->ErrorMessage, c.error) << c.name;
      }
    }
    counting = false;
    EXPECT_LE(peak, 16 * static_cast<long long>(body.size()))
        << c.name << ": " << peak / static_cast<long long>(body.size()) << " times";
  }
}

}  // namespace
}  // namespace sdk::services::postgrestarn::v3alpha1api
