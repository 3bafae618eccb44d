// The PostgreSQL records as the service's replies and our payloads use them:
// the strict reader's refusals and the writer's exact text.
#include <gtest/gtest.h>

#include <concepts>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/services/postgrestarn/v3alpha1api/api_default.h"

namespace sdk::services::postgrestarn::v3alpha1api {
namespace {

// A complete instance reply; cases replace or drop its members.
nlohmann::ordered_json Instance() {
  // The ordered form keeps members in the order written here, which matters to the cases about
  // which refusal comes first. The optional acl and encryption are left out so that cases can add
  // them. The last part of the Writer test reads this text and expects all of it back, so a member
  // added here must be one the record declares.
  return nlohmann::ordered_json::parse(R"({
    "backupSchedule": "0 0 * * *",
    "connectionInfo": {"write": {"host": "db.example", "port": 5432}},
    "flavorId": "f-1", "id": "i-1", "isDeletable": true, "name": "pg",
    "network": {"acl": ["10.0.0.0/8"], "accessScope": "PUBLIC"},
    "replicas": 1, "retentionDays": 7, "status": "READY",
    "storage": {"performanceClass": "premium", "size": 10},
    "version": "16"})");
}

// Returns the error text of reading `json` into a fresh record, so nothing carries over between
// cases. A successful read gives an empty message, which is why "" stands for success in the
// tables.
template <typename R>
std::string Read(const std::string& json) {
  R record;
  return record.UnmarshalJSON(json).Message();
}

struct Case {
  const char* name;
  std::string json;
  const char* error;  // "" for success
};

// `value` is JSON text, so a string needs its own quotes, as in R"("BAD")". A key that Instance()
// already has keeps its place; a new one goes to the end.
std::string With(const char* key, const char* value) {
  auto doc = Instance();
  doc[key] = nlohmann::ordered_json::parse(value);
  return doc.dump();
}
// The text with `member` as its first, or last, member.
std::string Prefixed(const std::string& json, const std::string& member) { return "{" + member + "," + json.substr(1); }
// Works on the text rather than a parsed document, so a case can hold the same member twice. It
// swaps the closing brace for the new member: {"a":1} with "b":2 becomes {"a":1,"b":2}. `json`
// must be a non-empty object ending in its brace, as dump() leaves it.
std::string Suffixed(const std::string& json, const std::string& member) {
  return json.substr(0, json.size() - 1) + "," + member + "}";
}
// The order of `keys` has no effect on the result, and a key that is absent is ignored.
std::string Without(std::initializer_list<const char*> keys) {
  auto doc = Instance();
  for (const char* k : keys) {
    doc.erase(k);
  }
  return doc.dump();
}

// The cases fix an order of refusals. A missing required member is reported before any value is
// looked at. Then an invalid enumeration value or a nested record's failure ends the read at once.
// Undeclared members and type errors are held back until the end, when the first in document order
// is reported. Thus "extra":1 ahead of "status":"BAD" still yields the Status message.
TEST(StrictReader, InstanceReply) {
  const Case cases[] = {
      {"complete", Instance().dump(), ""},
      // Required members, in field order, by exact name.
      {"missing storage", Without({"storage"}), "no value given for required property storage"},
      {"first missing in field order", Without({"id", "flavorId"}), "no value given for required property flavorId"},
      {"exact name only", [] {
         // The misspelt name would fill the member, since reading falls back to ignoring case, but
         // it does not count as present for the required check. The STORAGE case passes because
         // storage itself is there too.
         auto d = Instance();
         d.erase("backupSchedule");
         d["BackupSchedule"] = "x";
         return d.dump();
       }(), "no value given for required property backupSchedule"},
      {"nested required member", With("connectionInfo", R"({"write":{"host":"h"}})"),
       "no value given for required property port"},
      {"required list in a nested record", With("network", R"({"accessScope":"QNA"})"),
       "no value given for required property acl"},
      // Null, member kind by member kind.
      {"null optional list", With("acl", "null"), ""},
      {"null optional strict record", With("encryption", "null"), ""},
      {"null required record without a reader", With("storage", "null"), ""},
      {"empty required record without a reader", With("storage", "{}"), ""},
      {"null required strict record", With("connectionInfo", "null"), "no value given for required property write"},
      {"null required text and number", With("version", "null"), ""},
      {"null required enumeration", With("status", "null"), " is not a valid Status"},
      {"null required number enumeration", With("replicas", "null"), "0 is not a valid Replicas"},
      {"present optional strict record checks its members", With("encryption", "{}"),
       "no value given for required property kekKeyId"},
      // Undeclared members, at every depth.
      {"undeclared at the top", With("extra", "1"), R"(json: unknown field "extra")"},
      {"undeclared in a record without a reader", With("storage", R"({"size":1,"iops":3})"),
       R"(json: unknown field "iops")"},
      {"undeclared two levels down", With("connectionInfo", R"({"write":{"host":"h","port":1,"tls":true}})"),
       R"(json: unknown field "tls")"},
      // Names match exactly, else without regard to case.
      {"other case fills the member", With("STORAGE", R"({"size":1})"), ""},
      // Enumerations compare exactly.
      {"status outside the list", With("status", R"("DELETED")"), "DELETED is not a valid Status"},
      {"status in lower case", With("status", R"("ready")"), "ready is not a valid Status"},
      {"last status", With("status", R"("TERMINATING")"), ""},
      {"replicas outside the list", With("replicas", "2"), "2 is not a valid Replicas"},
      {"access scope in lower case", With("network", R"({"acl":[],"accessScope":"qna"})"),
       "qna is not a valid InstanceNetworkAccessScope"},
      // Kinds and ranges.
      {"text for a number", With("retentionDays", R"("7")"),
       "json: cannot unmarshal string into field _GetInstanceResponse.retentionDays of type int32"},
      {"number beyond int32", With("retentionDays", "2147483648"),
       "json: cannot unmarshal number 2147483648 into field _GetInstanceResponse.retentionDays of type int32"},
      {"type error names the path", With("connectionInfo", R"({"write":{"host":"h","port":"x"}})"),
       "json: cannot unmarshal string into field _GetInstanceResponse.connectionInfo.write.port of type int32"},
      {"not an object", "[]", "json: cannot unmarshal array into record GetInstanceResponse"},
      // Which refusal wins.
      {"missing member before anything read", Prefixed(Without({"version"}), R"("status":"BAD","extra":1)"),
       "no value given for required property version"},
      {"enumeration failure beats an earlier undeclared member", Prefixed(With("status", R"("BAD")"), R"("extra":1)"),
       "BAD is not a valid Status"},
      {"nested reader's failure beats an earlier type error",
       Suffixed(Prefixed(Instance().dump(), R"("retentionDays":"x")"), R"("connectionInfo":{"write":{"host":"h"}})"),
       "no value given for required property port"},
      {"first deferred refusal in document order", Suffixed(Prefixed(Instance().dump(), R"("zzz":1)"), R"("retentionDays":"x")"),
       R"(json: unknown field "zzz")"},
      {"a nested reader's deferred refusal ends the outer read", With("connectionInfo", R"({"write":{"host":"h","port":1,"x":1},"y":2})"),
       R"(json: unknown field "x")"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(Read<GetInstanceResponse>(c.json), c.error) << c.name;
  }
}

// Parse errors carry the JSON library's own position. In the trailing text case the object takes
// 49 characters and the space is the 50th, so the second brace is at column 51.
TEST(StrictReader, OtherRecords) {
  const Case cases[] = {
      {"error without traceId", R"({"code":1,"message":"m","type":"t"})", "no value given for required property traceId"},
      {"error without message and type", R"({"code":1,"traceId":"x"})", "no value given for required property message"},
      {"error from null", "null", "no value given for required property code"},
      {"error with a fifth member", R"({"code":1,"message":"m","traceId":"x","type":"t","detail":"d"})",
       R"(json: unknown field "detail")"},
      {"error code as text", R"({"code":"404","message":"m","traceId":"x","type":"t"})",
       "json: cannot unmarshal string into field _Error.code of type int32"},
      {"error that is not JSON", "<html>", "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"text after the value", R"({"code":1,"message":"m","traceId":"x","type":"t"} {})",
       "parse error at line 1, column 51: syntax error while parsing value - unexpected '{'; expected end of input"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read<Error>(c.json), c.error) << c.name;
  }
  // 2147483647 is the largest int32 and is accepted; the table above refuses the next number,
  // 2147483648.
  EXPECT_EQ(Read<CreateDatabaseResponse>(R"({"id":2147483647})"), "");
  // A fraction is refused rather than rounded, and the message quotes the number, which the
  // message for a string does not.
  EXPECT_EQ(Read<CreateDatabaseResponse>(R"({"id":1.5})"),
            "json: cannot unmarshal number 1.5 into field _CreateDatabaseResponse.id of type int32");
  // An empty list satisfies the required databases. The null pagination still goes through its own
  // reader, which reports its first required member.
  EXPECT_EQ(Read<ListDatabasesResponse>(R"({"databases":[],"pagination":null})"),
            "no value given for required property page");
  // List elements are checked one by one: the first database is complete and the second lacks its
  // owner.
  EXPECT_EQ(Read<ListDatabasesResponse>(
                R"({"databases":[{"id":1,"name":"a","owner":"o"},{"id":2,"name":"b"}],
                    "pagination":{"page":1,"size":1,"sort":"","totalPages":1,"totalRows":1}})"),
            "no value given for required property owner");
  EXPECT_EQ(Read<GetUserResponse>(R"({"id":1,"name":"u","roles":["login","superuser"],"status":"s"})"),
            "superuser is not a valid UserRole");
  // A null element becomes the empty value, which is not a role, so the message starts with a
  // blank.
  EXPECT_EQ(Read<GetUserResponse>(R"({"id":1,"name":"u","roles":[null],"status":"s"})"), " is not a valid UserRole");
  // The role refused for a user above is accepted here, so this list is not checked against
  // UserRole.
  EXPECT_EQ(Read<ListRolesResponse>(R"({"roles":["superuser"]})"), "");
  EXPECT_EQ(Read<Version>(R"({"beta":false,"deprecated":true,"recommend":true,"version":"16"})"),
            "json: cannot unmarshal bool into field _Version.deprecated of type string");
  // The missing member sits two lists deep, in a storage class of a flavor, and its message
  // carries no path.
  EXPECT_EQ(Read<GetFlavorsResponse>(
                R"({"flavors":[{"cpu":2,"description":"d","id":"f","maxGB":1,"memory":4,"minGB":1,"nodeType":"single",
                    "storageClasses":[{"class":"c","maxIoPerSec":1}]}],
                    "pagination":{"page":1,"size":1,"sort":"","totalPages":1,"totalRows":1}})"),
            "no value given for required property maxThroughInMb");
}

TEST(StrictReader, ReadsValuesAndChangesNothingOnFailure) {
  GetInstanceResponse r;
  // Null counts as present for the required storage, yet leaves its size unset.
  ASSERT_TRUE(r.UnmarshalJSON(With("storage", "null")).ok());
  EXPECT_FALSE(r.GetStorage().HasSize());
  EXPECT_FALSE(r.HasEncryption());
  EXPECT_FALSE(r.GetAclOk().second);
  EXPECT_EQ(r.GetStatus(), Status::READY);
  EXPECT_EQ(r.GetReplicas(), Replicas::_1);
  EXPECT_EQ(r.GetNetwork().GetAccessScope(), InstanceNetworkAccessScope::PUBLIC);
  EXPECT_EQ(r.GetConnectionInfo().GetWrite().GetPort(), 5432);

  // `r` was read with a null storage, while the failing document below has a full one. A reader
  // that stored members as it went would therefore leave `r` different from this copy.
  GetInstanceResponse before = r;
  EXPECT_FALSE(r.UnmarshalJSON(With("status", R"("BAD")")).ok());
  EXPECT_EQ(r, before);

  // A later member of another case wins over an earlier exact one.
  Error e;
  // The null message passes the required check and reads as empty text.
  ASSERT_TRUE(e.UnmarshalJSON(R"({"code":1,"message":null,"traceId":"a","type":"t","TRACEID":"b"})").ok());
  EXPECT_EQ(e.GetTraceId(), "b");
  EXPECT_EQ(e.GetMessage(), "");

  // Null lists: an optional one is unset, a required one too.
  GetUserResponse u;
  ASSERT_TRUE(u.UnmarshalJSON(R"({"id":1,"name":"u","roles":null,"status":"s"})").ok());
  EXPECT_FALSE(u.Roles.has_value());
  GetCollationsResponse c;
  ASSERT_TRUE(c.UnmarshalJSON(R"({"collations":null})").ok());
  // The null list is written back as null, neither dropped nor turned into [].
  EXPECT_EQ(c.MarshalJSON().value(), R"({"collations":null})");
}

// A failure comes back as text, so a mismatch shows its cause instead of value() being called on
// an error.
template <typename R>
std::string Write(const R& record) {
  auto text = record.MarshalJSON();
  return text.ok() ? text.value() : "error: " + text.error().Message();
}

TEST(Writer, WritesTheServicesText) {
  Error error;
  error.SetCode(404);
  // Required members are written even when never set, with their zero values.
  EXPECT_EQ(Write(error), R"({"code":404,"message":"","traceId":"","type":""})");
  error.SetMessage("<a & b>\u2028\xff");
  EXPECT_EQ(Write(error), R"({"code":404,"message":"\u003ca \u0026 b\u003e\u2028\ufffd","traceId":"","type":""})");
  EXPECT_EQ(Write(Pagination{}), R"({"page":0,"size":0,"sort":"","totalPages":0,"totalRows":0})");

  CreateInstanceRequestPayload create;
  // Unset optional members, encryption and accessScope, are left out, while the required acl is
  // written as null. The 0 for replicas is not a valid Replicas, so writing does not check
  // enumerations.
  EXPECT_EQ(Write(create),
            R"({"backupSchedule":"","flavorId":"","name":"","network":{"acl":null},"replicas":0,"retentionDays":0,)"
            R"("storage":{"performanceClass":"","size":0},"version":""})");
  // Setting an optional record is enough to have it written, with its required members as empty
  // text.
  create.SetEncryption(InstanceEncryption{});
  create.Network.SetAccessScope(InstanceNetworkAccessScope::QNA);
  // An empty list that has been set is written as [], unlike the null of an unset one.
  create.Network.SetAcl({});
  create.SetReplicas(Replicas::_3);
  EXPECT_EQ(Write(create),
            R"({"backupSchedule":"","encryption":{"kekKeyId":"","kekKeyRingId":"","kekKeyVersion":"",)"
            R"("serviceAccount":""},"flavorId":"","name":"","network":{"accessScope":"QNA","acl":[]},"replicas":3,)"
            R"("retentionDays":0,"storage":{"performanceClass":"","size":0},"version":""})");

  UpdateInstanceRequestPayload put;
  // Here an untouched storage is written as {}, where the create payload writes both of its
  // members.
  put.Network.SetAcl({"1.2.3.4/32"});
  EXPECT_EQ(Write(put), R"({"backupSchedule":"","flavorId":"","name":"","network":{"acl":["1.2.3.4/32"]},)"
                        R"("replicas":0,"retentionDays":0,"storage":{},"version":""})");
  // With nothing required, a patch sends just what was set, so the service can tell an untouched
  // member from an emptied one.
  UpdateInstancePartiallyRequestPayload patch;
  EXPECT_EQ(Write(patch), "{}");
  patch.SetName("n");
  EXPECT_EQ(Write(patch), R"({"name":"n"})");

  CreateUserRequestPayload user;
  user.SetName("u");
  EXPECT_EQ(Write(user), R"({"name":"u"})");
  user.SetRoles({});
  EXPECT_EQ(Write(user), R"({"name":"u","roles":[]})");
  // Roles are required here, so unset ones are written as null; the create payload above omits
  // them.
  UpdateUserRequestPayload put_user;
  EXPECT_EQ(Write(put_user), R"({"roles":null})");

  CloneRequestPayload clone;
  EXPECT_EQ(Write(clone), R"({"instanceOverrides":{"performanceClass":"","size":0},"pointInTime":"0001-01-01T00:00:00Z"})");
  // The offset and the fraction are kept as given: the time is not converted to 06:08:09.25Z, nor
  // is .25 padded.
  clone.SetPointInTime(sdk::core::jsonrecord::Time::Parse("2024-05-06T07:08:09.25+01:00").value());
  EXPECT_EQ(Write(clone),
            R"({"instanceOverrides":{"performanceClass":"","size":0},"pointInTime":"2024-05-06T07:08:09.25+01:00"})");

  // What is read is written back in key order, compactly.
  GetInstanceResponse read;
  ASSERT_TRUE(read.UnmarshalJSON(Instance().dump()).ok());
  // Unlike the ordered form, this type sorts keys at every depth: in network, accessScope moves
  // ahead of acl.
  nlohmann::json sorted = nlohmann::json::parse(Instance().dump());
  EXPECT_EQ(Write(read), sorted.dump());
  EXPECT_EQ(read.ToMap().value(), sorted);
}

// An enumeration can be built from a value outside its list, such as 2u, and IsValid() is what
// tells. This lets a reader hold the value and name it in its message.
TEST(Enumerations, ValuesAndChecks) {
  EXPECT_TRUE(Replicas::_1.IsValid());
  EXPECT_TRUE(Replicas::_3.IsValid());
  EXPECT_FALSE(Replicas(0u).IsValid());
  EXPECT_FALSE(Replicas(2u).IsValid());
  EXPECT_TRUE(Status("READY").IsValid());
  EXPECT_FALSE(Status("ready").IsValid());
  EXPECT_FALSE(UserRole("").IsValid());
  EXPECT_EQ(FlavorSort::ID_ASC.value(), "id.asc");
  EXPECT_EQ(DatabaseSort::DATABASE_ID_ASC.value(), "database_id.asc");
  EXPECT_EQ(Status::READY.Ptr(), std::optional<Status>(Status::READY));
}

// 32-bit members and parameters take no wider integer: callers check the
// range and convert, nothing narrows on the way.
template <typename T, typename V>
concept SetsRetention = requires(T payload, V v) { payload.SetRetentionDays(v); };
// The expression is checked by the compiler and never run; if no overload takes a V, the concept
// is false instead of the build failing.
template <typename V>
concept PagesBy = requires(ApiListUsersRequestRequest r, V v) { r.Page(v); };
template <typename V>
concept GetsUser = requires(DefaultAPI& api, const base::Context& ctx, V id) { api.GetUserRequest(ctx, "", "", "", id); };
static_assert(SetsRetention<CreateInstanceRequestPayload, std::int32_t>);
static_assert(!SetsRetention<CreateInstanceRequestPayload, std::int64_t>);
// The unsigned type has the same width but is refused too, since its values above 2147483647 do
// not fit an int32.
static_assert(!SetsRetention<CreateInstanceRequestPayload, std::uint32_t>);
// A narrower integer is welcome, because each int16 value fits.
static_assert(PagesBy<std::int16_t> && !PagesBy<std::int64_t>);
static_assert(GetsUser<std::int32_t> && !GetsUser<std::int64_t> && !GetsUser<std::size_t>);

}  // namespace
}  // namespace sdk::services::postgrestarn::v3alpha1api
