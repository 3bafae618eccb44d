// Every operation of the PostgreSQL client against a loopback server: what
// goes on the wire, and how each refused status comes back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/runtime/capture.h"
#include "sdk/core/runtime/libcurl.h"
#include "sdk/core/runtime/loopback_server_test_util.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace sdk::services::postgrestarn::v3alpha1api {
namespace {

using core::oapierror::GenericOpenAPIError;

// The three ids hold characters that mean something in a URL: a slash would split the path
// segment, a question mark would start the query, and a blank may not stand in a request line. A
// client that pasted them in unescaped would miss the expected targets below.
const std::string kProject = "p/1";
const std::string kRegion = "eu 01";
const std::string kInstance = "i;d?x";
// Written out in escaped form instead of built with an encoder, so that the client's escaping is
// checked against fixed text: "p/1" is due as p%2F1, and the blank in "eu 01" as %20, not as a
// plus sign.
const std::string kPrefix = "/v3alpha1/projects/p%2F1/regions/eu%2001";
const std::string kOnInstance = kPrefix + "/instances/i%3Bd%3Fx";
// A complete pagination object, spliced into the reply of each paged listing. The readers refuse a
// record with a required member missing, so the members must stay together.
const std::string kPagination = R"({"page":1,"size":1,"sort":"","totalPages":1,"totalRows":1})";

using Service = core::runtime::testutil::ReplyingServer;

// Reduces an operation's typed result to a plain error, which gives operations with a reply record
// the same signature as those without one. A success whose pointer is null becomes an error here,
// so a row that expects no error also proves that a record came back.
template <typename T>
base::Error Done(const base::Result<std::shared_ptr<T>>& r) {
  if (!r.ok()) {
    return r.error();
  }
  return r.value() ? base::Error() : base::New("success without a reply record");
}

using Call = std::function<base::Error(DefaultAPI&, const base::Context&)>;

// One operation: how to call it, the request it must put on the wire, and the statuses it
// declares. The first test replays the same row for its success and again for each refused status.
struct Row {
  const char* name;
  // Runs several times per row against changing replies, so it builds its request anew on each
  // call and keeps nothing between them.
  Call call;
  const char* method;
  // Path and query exactly as they go out, escapes included; it is compared as one string, so the
  // order of the query parameters counts.
  std::string target;
  std::optional<std::string> body;  // none: no body and no Content-Type
  // The test derives the success status from this: 204 when it is empty, 200 otherwise.
  std::string reply;                // success body; none for operations without a reply record
  // Statuses whose body must decode into an Error record.
  std::vector<int> errors;
  // Statuses whose body must decode into a ValidationError instead. CreateInstanceRequest is the
  // exception to watch: its 422 stands in errors, while the other operations that declare 422 list
  // it here.
  std::vector<int> validation;
};

CreateInstanceRequestPayload CreatePayload() {
  CreateInstanceRequestPayload p;
  p.SetBackupSchedule("0 0 * * *");
  p.SetFlavorId("f");
  p.SetName("pg <1>");
  p.Network.SetAcl({"10.0.0.0/8"});
  p.SetReplicas(Replicas::_3);
  p.SetRetentionDays(7);
  p.Storage.SetPerformanceClass("premium");
  p.Storage.SetSize(10);
  p.SetVersion("16");
  return p;
}

// The full update's payload, which covers two cases that the creation's does not: a list that is
// set but empty, and a storage object with just one of its members.
UpdateInstanceRequestPayload PutPayload() {
  UpdateInstanceRequestPayload p;
  p.SetBackupSchedule("b");
  p.SetFlavorId("f");
  p.SetName("n");
  // An empty list that was set is still sent: the row expects "acl":[] and not a network object
  // without the key.
  p.Network.SetAcl({});
  p.SetReplicas(Replicas::_1);
  p.SetRetentionDays(1);
  // No performance class is set, so the key must be absent from the wire: the storage part is due
  // as {"size":20}.
  p.Storage.SetSize(20);
  p.SetVersion("16");
  return p;
}

// Default-constructs a T, lets fill change it in place and returns it, so that a payload can be
// written inside an expression. T has to be named by the caller, since it cannot be deduced from a
// lambda through std::function.
template <typename T>
T With(std::function<void(T&)> fill) {
  T t;
  fill(t);
  return t;
}

// The sets of refused statuses that several operations share. A status added here is sent to each
// operation that uses the set, and each must then decode it into an Error record.
const std::vector<int> kReadErrors = {400, 401, 403, 404, 500};
const std::vector<int> kReadErrors501 = {400, 401, 403, 404, 500, 501};
const std::vector<int> kWriteErrors = {400, 401, 403, 404, 412, 500};

// Builds the table. Expected bodies are compared byte for byte: keys in alphabetical order, no
// blanks between members, and one newline at the end. Replies must be complete records, because a
// success that does not decode comes back as an error.
std::vector<Row> Rows() {
  // A readable instance holds more than the values a test looks at: leaving out backupSchedule,
  // for one, makes the reader refuse the whole record. Empty objects and lists are enough for
  // storage and acl.
  const std::string instance =
      R"({"backupSchedule":"b","connectionInfo":{"write":{"host":"h","port":1}},"flavorId":"f","id":"i",)"
      R"("isDeletable":true,"name":"n","network":{"acl":[]},"replicas":1,"retentionDays":1,"status":"READY",)"
      R"("storage":{},"version":"16"})";
  // Used twice: as the whole reply of GetBackupRequest and as the single element of the list that
  // ListBackupsRequest reads.
  const std::string backup = R"({"completionTime":"t","id":1,"name":"n","retainedUntil":"t","size":1,"type":"x"})";
  return {
      {"CloneRequest", [](DefaultAPI& a, const base::Context& c) {
         // No payload is set, and a body goes out all the same: JSON null and a newline, with the
         // JSON Content-Type. ResetUserRequest below is the contrast, a POST with neither body nor
         // Content-Type.
         return Done(a.CloneRequest(c, kProject, kRegion, kInstance).Execute());
       }, "POST", kOnInstance + "/clone", "null\n", R"({"id":"c"})", kReadErrors501, {422}},
      {"CreateDatabaseRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.CreateDatabaseRequest(c, kProject, kRegion, kInstance)
                         .CreateDatabaseRequestPayload(With<CreateDatabaseRequestPayload>([](auto& p) {
                           p.SetName("db");
                           p.SetOwner("o");
                         }))
                         .Execute());
       }, "POST", kOnInstance + "/databases", "{\"name\":\"db\",\"owner\":\"o\"}\n", R"({"id":5})",
       {400, 401, 403, 404, 409, 412, 500}, {422}},
      {"CreateInstanceRequest", [](DefaultAPI& a, const base::Context& c) {
         // The only row whose 422 is expected as an Error, which is why its validation list is
         // empty.
         return Done(a.CreateInstanceRequest(c, kProject, kRegion).CreateInstanceRequestPayload(CreatePayload()).Execute());
       }, "POST", kPrefix + "/instances",
       "{\"backupSchedule\":\"0 0 * * *\",\"flavorId\":\"f\",\"name\":\"pg \\u003c1\\u003e\",\"network\":{\"acl\":"
       "[\"10.0.0.0/8\"]},\"replicas\":3,\"retentionDays\":7,\"storage\":{\"performanceClass\":\"premium\","
       "\"size\":10},\"version\":\"16\"}\n",
       R"({"id":"i"})", {400, 401, 403, 404, 422, 500}, {}},
      {"CreateUserRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.CreateUserRequest(c, kProject, kRegion, kInstance)
                         .CreateUserRequestPayload(With<CreateUserRequestPayload>([](auto& p) {
                           p.SetName("u");
                           // The enumerator is sent as its wire text: LOGIN becomes "login".
                           p.SetRoles({UserRole::LOGIN});
                         }))
                         .Execute());
       }, "POST", kOnInstance + "/users", "{\"name\":\"u\",\"roles\":[\"login\"]}\n",
       R"({"id":1,"name":"u","password":"pw","status":"s"})", kWriteErrors, {422}},
      {"DeleteDatabaseRequest", [](DefaultAPI& a, const base::Context& c) {
         // A negative id is put into the path as it is, giving /databases/-5; the client makes no
         // range check of its own before sending.
         return a.DeleteDatabaseRequest(c, kProject, kRegion, kInstance, -5).Execute();
       }, "DELETE", kOnInstance + "/databases/-5", std::nullopt, "", kWriteErrors, {}},
      {"DeleteInstanceRequest", [](DefaultAPI& a, const base::Context& c) {
         return a.DeleteInstanceRequest(c, kProject, kRegion, kInstance).Execute();
       }, "DELETE", kOnInstance, std::nullopt, "", kWriteErrors, {}},
      {"DeleteUserRequest", [](DefaultAPI& a, const base::Context& c) {
         return a.DeleteUserRequest(c, kProject, kRegion, kInstance, 7).Execute();
       }, "DELETE", kOnInstance + "/users/7", std::nullopt, "", kWriteErrors, {}},
      {"GetBackupRequest", [](DefaultAPI& a, const base::Context& c) {
         // The largest signed 32-bit value, which must appear in the path with its ten digits
         // intact.
         return Done(a.GetBackupRequest(c, kProject, kRegion, kInstance, 2147483647).Execute());
       }, "GET", kOnInstance + "/backups/2147483647", std::nullopt, backup, kReadErrors501, {}},
      {"GetCollationsRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.GetCollationsRequest(c, kProject, kRegion, kInstance).Execute());
       }, "GET", kOnInstance + "/collations", std::nullopt, R"({"collations":["C"]})", kReadErrors501, {}},
      {"GetDatabaseRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.GetDatabaseRequest(c, kProject, kRegion, kInstance, 3).Execute());
       }, "GET", kOnInstance + "/databases/3", std::nullopt, R"({"id":3,"name":"d","owner":"o"})", kReadErrors, {}},
      {"GetFlavorsRequest", [](DefaultAPI& a, const base::Context& c) {
         // The setters are called in the order sort, size, page, while the query is due as page,
         // size, sort: the order of the calls must not show on the wire.
         return Done(a.GetFlavorsRequest(c, kProject, kRegion).Sort(FlavorSort::ID_ASC).Size(25).Page(2).Execute());
       }, "GET", kPrefix + "/flavors?page=2&size=25&sort=id.asc", std::nullopt,
       R"({"flavors":[],"pagination":)" + kPagination + "}", kReadErrors501, {}},
      {"GetInstanceRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.GetInstanceRequest(c, kProject, kRegion, kInstance).Execute());
       }, "GET", kOnInstance, std::nullopt, instance, kReadErrors, {}},
      {"GetUserRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.GetUserRequest(c, kProject, kRegion, kInstance, 7).Execute());
       }, "GET", kOnInstance + "/users/7", std::nullopt, R"({"id":7,"name":"u","roles":["login"],"status":"s"})",
       kReadErrors, {}},
      {"GetVersionsRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.GetVersionsRequest(c, kProject, kRegion).Execute());
       }, "GET", kPrefix + "/versions", std::nullopt,
       R"({"versions":[{"beta":false,"deprecated":"no","recommend":true,"version":"16"}]})", kReadErrors501, {}},
      {"ListBackupsRequest", [](DefaultAPI& a, const base::Context& c) {
         // Neither Page nor Size is called, yet the target carries page=1&size=10: the client
         // sends these defaults explicitly instead of leaving them to the server.
         return Done(a.ListBackupsRequest(c, kProject, kRegion, kInstance).Execute());
       }, "GET", kOnInstance + "/backups?page=1&size=10", std::nullopt,
       R"({"backups":[)" + backup + R"(],"pagination":)" + kPagination + "}", kReadErrors501, {}},
      {"ListDatabasesRequest", [](DefaultAPI& a, const base::Context& c) {
         // Zero and a negative number are values like others: they replace the defaults, and are
         // not taken for "not set". The row would otherwise see page=1&size=10.
         return Done(a.ListDatabasesRequest(c, kProject, kRegion, kInstance)
                         .Page(0).Size(-1).Sort(DatabaseSort::DATABASE_ID_ASC).Execute());
       }, "GET", kOnInstance + "/databases?page=0&size=-1&sort=database_id.asc", std::nullopt,
       R"({"databases":[],"pagination":)" + kPagination + "}", kReadErrors, {}},
      {"ListInstancesRequest", [](DefaultAPI& a, const base::Context& c) {
         // Sort has no default. Unlike page and size it is left out of the query when it was not
         // set.
         return Done(a.ListInstancesRequest(c, kProject, kRegion).Execute());
       }, "GET", kPrefix + "/instances?page=1&size=10", std::nullopt,
       R"({"instances":[],"pagination":)" + kPagination + "}", kReadErrors, {}},
      {"ListRolesRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.ListRolesRequest(c, kProject, kRegion, kInstance).Execute());
       }, "GET", kOnInstance + "/roles", std::nullopt, R"({"roles":["r"]})", kReadErrors, {}},
      {"ListUsersRequest", [](DefaultAPI& a, const base::Context& c) {
         // A sort by itself leaves the defaults of page and size in place, so the query holds the
         // three of them.
         return Done(a.ListUsersRequest(c, kProject, kRegion, kInstance).Sort(UserSort::NAME_ASC).Execute());
       }, "GET", kOnInstance + "/users?page=1&size=10&sort=name.asc", std::nullopt,
       R"({"pagination":)" + kPagination + R"(,"users":[]})", kReadErrors, {}},
      {"ProtectInstanceRequest", [](DefaultAPI& a, const base::Context& c) {
         return Done(a.ProtectInstanceRequest(c, kProject, kRegion, kInstance)
                         .ProtectInstanceRequestPayload(With<ProtectInstanceRequestPayload>(
                             [](auto& p) { p.SetIsDeletable(true); }))
                         .Execute());
       }, "POST", kOnInstance + "/protections", "{\"isDeletable\":true}\n", R"({"isDeletable":true})",
       kReadErrors501, {422}},
      {"ResetUserRequest", [](DefaultAPI& a, const base::Context& c) {
         // A POST that takes no payload: its row demands an empty body and no Content-Type header
         // at all.
         return Done(a.ResetUserRequest(c, kProject, kRegion, kInstance, 7).Execute());
       }, "POST", kOnInstance + "/users/7/reset", std::nullopt, R"({"name":"u","password":"p","status":"s"})",
       kWriteErrors, {422}},
      {"UpdateDatabasePartiallyRequest", [](DefaultAPI& a, const base::Context& c) {
         // An operation without a reply record already returns a plain error, so Done is not
         // needed around it, and its row has an empty reply.
         return a.UpdateDatabasePartiallyRequest(c, kProject, kRegion, kInstance, 3)
             .UpdateDatabasePartiallyRequestPayload(
                 With<UpdateDatabasePartiallyRequestPayload>([](auto& p) { p.SetOwner("o2"); }))
             .Execute();
       }, "PATCH", kOnInstance + "/databases/3", "{\"owner\":\"o2\"}\n", "", kWriteErrors, {422}},
      {"UpdateDatabaseRequest", [](DefaultAPI& a, const base::Context& c) {
         return a.UpdateDatabaseRequest(c, kProject, kRegion, kInstance, 3)
             .UpdateDatabaseRequestPayload(With<UpdateDatabaseRequestPayload>([](auto& p) {
               p.SetName("d");
               p.SetOwner("o");
             }))
             .Execute();
       }, "PUT", kOnInstance + "/databases/3", "{\"name\":\"d\",\"owner\":\"o\"}\n", "", kWriteErrors, {422}},
      {"UpdateInstancePartiallyRequest", [](DefaultAPI& a, const base::Context& c) {
         return a.UpdateInstancePartiallyRequest(c, kProject, kRegion, kInstance)
             .UpdateInstancePartiallyRequestPayload(
                 With<UpdateInstancePartiallyRequestPayload>([](auto& p) { p.SetName("n"); }))
             .Execute();
       }, "PATCH", kOnInstance, "{\"name\":\"n\"}\n", "", kWriteErrors, {422}},
      {"UpdateInstanceRequest", [](DefaultAPI& a, const base::Context& c) {
         return a.UpdateInstanceRequest(c, kProject, kRegion, kInstance).UpdateInstanceRequestPayload(PutPayload()).Execute();
       }, "PUT", kOnInstance,
       "{\"backupSchedule\":\"b\",\"flavorId\":\"f\",\"name\":\"n\",\"network\":{\"acl\":[]},\"replicas\":1,"
       "\"retentionDays\":1,\"storage\":{\"size\":20},\"version\":\"16\"}\n",
       "", kWriteErrors, {422}},
      {"UpdateUserPartiallyRequest", [](DefaultAPI& a, const base::Context& c) {
         // The payload may be left out here and then goes out as JSON null. The full update of a
         // user in the next row does require one, as the test of missing bodies shows.
         return a.UpdateUserPartiallyRequest(c, kProject, kRegion, kInstance, 7).Execute();
       }, "PATCH", kOnInstance + "/users/7", "null\n", "", kWriteErrors, {422}},
      {"UpdateUserRequest", [](DefaultAPI& a, const base::Context& c) {
         return a.UpdateUserRequest(c, kProject, kRegion, kInstance, 7)
             .UpdateUserRequestPayload(With<UpdateUserRequestPayload>([](auto& p) { p.SetRoles({UserRole::CREATEDB}); }))
             .Execute();
       }, "PUT", kOnInstance + "/users/7", "{\"roles\":[\"createdb\"]}\n", "", kWriteErrors, {422}},
  };
}

// Runs each row first to success, checking the request as the server saw it, then once for each
// status, checking the typed error. One service and one client serve the whole run: Reply sets
// what the next call gets, so it must precede the call, and Last is read right after it.
TEST(Wire, EveryOperationSendsItsRequestAndReadsItsStatuses) {
  Service service;
  auto api = service.API(NewAPIClient);
  const auto ctx = base::Context::Background();
  const auto rows = Rows();
  // The loop would pass just as well over a table with rows missing, so the number of operations
  // is pinned. Adding or removing an operation means changing this number too.
  ASSERT_EQ(rows.size(), 27u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Success, and what was sent.
    service.Reply(row.reply.empty() ? 204 : 200, row.reply);
    base::Error err = row.call(*api, ctx);
    EXPECT_FALSE(err) << err.Message();
    // Held by value, since later calls in the same iteration replace the service's last request.
    auto seen = service.Last();
    // Each field's values, joined: none where the request had none.
    auto field = [&seen](const char* name) {
      std::string values;
      // Walks through each occurrence of the header, so that one sent twice is seen. Two Accept
      // headers would read "application/json, application/json" and fail the comparison, where a
      // plain lookup would show just one.
      for (auto [it, end] = seen.headers.equal_range(name); it != end; ++it) {
        values += (values.empty() ? "" : ", ") + it->second;
      }
      return values;
    };
    EXPECT_EQ(seen.method, row.method);
    EXPECT_EQ(seen.target, row.target);
    EXPECT_EQ(field("Accept"), "application/json");
    EXPECT_EQ(field("User-Agent"), "quorvex-sdk/postgrestarn");
    EXPECT_EQ(field("Authorization"), "Bearer test-token");
    if (row.body) {
      EXPECT_EQ(seen.body, *row.body);
      EXPECT_EQ(field("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(seen.body, "");
      // Counts instead of using field, which gives an empty string both for an absent header and
      // for one sent with an empty value.
      EXPECT_EQ(seen.headers.count("Content-Type"), 0u);
    }

    // Each declared status decodes into its record; any other keeps the status text only.
    std::vector<std::pair<int, const char*>> statuses;
    // Pairs each status with the name of the record it must decode into; an empty name stands for
    // no record. The name also picks the body that the service sends.
    for (int s : row.errors) statuses.emplace_back(s, "Error");
    for (int s : row.validation) statuses.emplace_back(s, "ValidationError");
    // No row declares 502. It is answered with a complete Error record and the model must still
    // stay empty, which shows that the declared status decides about decoding, not the shape of
    // the body.
    statuses.emplace_back(502, "");
    // A redirect comes back to the caller as an error with its own status; following it would give
    // another one.
    statuses.emplace_back(302, "");
    for (const auto& [status, record] : statuses) {
      SCOPED_TRACE(status);
      std::string code = std::to_string(status);
      // The body follows the expected record and not the number: a 422 gets the Error shape for
      // CreateInstanceRequest and the validation shape elsewhere.
      service.Reply(status, std::string(record) == "ValidationError"
                                ? R"({"code":)" + code + R"(,"validation":[{"field":"f","message":"m"}]})"
                                : R"({"code":)" + code + R"(,"message":"m","traceId":"t","type":"x"})");
      base::Error refused = row.call(*api, ctx);
      const auto* e = base::IsA<GenericOpenAPIError>(refused);
      // Has to be an ASSERT, as the pointer is dereferenced in the lines below.
      ASSERT_NE(e, nullptr) << refused.Message();
      EXPECT_EQ(e->StatusCode, status);
      // The message is the text of the status alone. The "m" inside the record is reached through
      // Model.
      EXPECT_EQ(e->ErrorMessage, core::runtime::StatusText(status));
      if (std::string(record) == "Error") {
        // The pointer form of any_cast gives null when Model is empty or holds another type, so
        // the check after it covers both.
        const auto* model = std::any_cast<Error>(&e->Model);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->GetCode(), status);
      } else if (std::string(record) == "ValidationError") {
        const auto* model = std::any_cast<ValidationError>(&e->Model);
        ASSERT_NE(model, nullptr);
        // Reads through to the nested field, so a validation report that decoded to an empty list
        // fails here as well: at(0) would throw.
        EXPECT_EQ(model->GetValidation().at(0).GetField(), "f");
      } else {
        EXPECT_FALSE(e->Model.has_value());
      }
    }
  }
}

// Calls the read that most reply tests rely on, an operation with a reply record whose required
// members are many. The context can be given for tests that capture the response or need to end
// the call.
base::Error GetInstance(DefaultAPI& api, const base::Context& ctx = base::Context::Background()) {
  return Done(api.GetInstanceRequest(ctx, kProject, kRegion, kInstance).Execute());
}

// A user's create at `endpoint`, by a client that names its endpoint's
// setting as the provider's do.
base::Error CreateUserAt(const std::string& endpoint) {
  // Each call builds its own client, so that settings a test has just put into the environment
  // apply to it. The endpoint setting's name is given because advice in error texts quotes it; the
  // bearer transport fills in the Authorization header.
  auto client = NewAPIClient({core::config::WithEndpoint(endpoint),
                              core::config::WithCustomAuth(std::make_shared<core::runtime::testutil::BearerTransport>()),
                              core::config::WithEndpointSetting("postgrestarn_custom_endpoint")});
  // A client that could not be built is reported like a failed call, so the caller's comparison of
  // the text shows what went wrong.
  if (!client.ok()) {
    return client.error();
  }
  return Done(client.value()
                  ->DefaultAPI()
                  ->CreateUserRequest(base::Context::Background(), kProject, kRegion, kInstance)
                  .CreateUserRequestPayload(With<CreateUserRequestPayload>([](auto& p) { p.SetName("app"); }))
                  .Execute());
}

// Covers bodies that do not decode into the record due, for declared refusals and for successes.
// In each case the caller must get a GenericOpenAPIError that keeps the status and the raw body,
// with a message that says what was wrong.
TEST(Wire, BodiesThatCannotBeRead) {
  Service service;
  auto api = service.API(NewAPIClient);
  // The start of the text for a success that holds no record. It names the request, because the
  // status alone reads like a success: "200 OK: GET "..." answered with an empty body where the
  // instance's record was due".
  const std::string get = "200 OK: GET \"" + service.URL() + kOnInstance + "\" answered ";
  const std::string due = " where the instance's record was due";
  struct Case {
    const char* name;
    int status;
    std::string body, content_type, message;
    // False in each case here: a body that fails to decode must leave no partly filled record
    // behind in Model.
    bool model;
  } cases[] = {
      {"declared, empty body", 500, "", "application/json", "500 Internal Server Error", false},
      {"declared, an undefined type", 500, "<p/>", "text/plain", "undefined response type", false},
      {"declared, incomplete record", 403, R"({"code":403,"message":"no"})", "application/json",
       "no value given for required property traceId", false},
      {"declared, XML passes the same checks", 400, "<Error><code>400</code></Error>", "application/xml",
       "no value given for required property message", false},
      {"success, empty body", 200, "", "application/json", get + "with an empty body" + due, false},
      {"success, JSON null", 200, " null\n", "application/json", get + "with JSON null" + due, false},
      {"success, white space", 200, " \r\n", "application/json", get + "with an empty body" + due, false},
      {"success, incomplete record", 201, R"({"id":"i"})", "application/json",
       "no value given for required property backupSchedule", false},
      {"success, incomplete XML record", 200, "<GetInstanceResponse><id>i</id></GetInstanceResponse>",
       "application/xml", "no value given for required property backupSchedule", false},
  };
  // The loop changes nothing but the reply; the request is the same read each time, so differences
  // in the outcome come from the body, its type and the status.
  for (const auto& c : cases) {
    service.Reply(c.status, c.body, c.content_type);
    base::Error err = GetInstance(*api);
    const auto* e = base::IsA<GenericOpenAPIError>(err);
    ASSERT_NE(e, nullptr) << c.name << ": " << err.Message();
    EXPECT_EQ(e->StatusCode, c.status) << c.name;
    // The body is kept as it was received, including one that is only white space and is described
    // as empty in the message.
    EXPECT_EQ(e->Body, c.body) << c.name;
    EXPECT_EQ(e->ErrorMessage, c.message) << c.name;
    EXPECT_EQ(e->Model.has_value(), c.model) << c.name;
  }
  // 422 is an Error for the instance creation, a ValidationError report does not fit it.
  service.Reply(422, R"({"code":422,"validation":[]})");
  base::Error err = Done(api->CreateInstanceRequest(base::Context::Background(), kProject, kRegion)
                             .CreateInstanceRequestPayload(CreatePayload())
                             .Execute());
  // Guards the next line, which looks the typed error up again and dereferences it.
  ASSERT_NE(base::IsA<GenericOpenAPIError>(err), nullptr);
  EXPECT_EQ(base::IsA<GenericOpenAPIError>(err)->ErrorMessage, "no value given for required property message");

  // A complete XML reply whose elements carry the record's keys is read.
  service.Reply(200, "<CreateInstanceResponse><id>new</id></CreateInstanceResponse>", "text/xml");
  auto created = api->CreateInstanceRequest(base::Context::Background(), kProject, kRegion)
                     .CreateInstanceRequestPayload(CreatePayload())
                     .Execute();
  // Stops before value() is read, which holds no record when the call failed. The XML element id
  // fills the same member that the JSON key id would.
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created.value()->GetId(), "new");

  // An operation without a reply record reads no record from the body.
  service.Reply(200, R"({"unexpected":"member"})", "application/json");
  // The body is well-formed JSON under a JSON type, and that is enough here: its member is
  // unknown, which a reader of a record would refuse.
  EXPECT_FALSE(api->DeleteInstanceRequest(base::Context::Background(), kProject, kRegion, kInstance).Execute());
}

// Only the service's own answer says anything of the object: a 404 is "gone"
// only with the service's error record, a web page below 500 comes from
// something else on the way (a mistyped endpoint, a proxy, a captive portal),
// and so does a success body the service does not send (no JSON typed as
// JSON to an operation without a reply record, a type neither JSON nor XML to
// one with a record): none counts as done. A page of 500 or more is a
// gateway's, judged by its status. What a wait's gateway rule sees is the
// status alone, whoever answered.
TEST(Wire, WhatCountsAsTheServicesAnswer) {
  // The cases run as a read with a reply record or as a delete without one, since the two judge a
  // success body differently: "{}" typed as JSON is fine for the delete, while the read needs its
  // record.
  Service service;
  // Built by hand instead of through service.API, because the advice checked below quotes the
  // endpoint setting by the name given here.
  auto client = NewAPIClient({core::config::WithEndpoint(service.URL()),
                              core::config::WithCustomAuth(std::make_shared<core::runtime::testutil::BearerTransport>()),
                              core::config::WithEndpointSetting("postgrestarn_custom_endpoint")});
  ASSERT_TRUE(client.ok()) << client.error().Message();
  auto api = client.value()->DefaultAPI();
  // kGateway: refused by something on the way, which fails as the service would;
  // kBlank: a failure whose empty body tells nobody.
  enum Answer { kGone, kNotTheService, kRefused, kGateway, kBlank, kDone };
  const std::string get = "GET \"" + service.URL() + kOnInstance + "\" answered ";
  const std::string del = "DELETE \"" + service.URL() + kOnInstance + "\" answered ";
  // A page's text names no answerer: below 500 the advice says that the
  // service did not answer, and a create's text names the gateway.
  const std::string page = "with a web page";
  const std::string gateway = page;
  const std::string noRecord = "without the service's error record (";
  const std::string noJSON = "with a body that is not JSON (";
  // A complete error record. Removing a member or adding one turns the same 404 into an answer
  // that is not the service's, as the cases "a record cut short" and "the record with a member
  // more" show.
  const std::string record = R"({"code":404,"message":"instance not found","traceId":"t","type":"NotFound"})";
  const std::string xhtml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\"/>";
  // One reply and the verdict on it. The answer decides which of the later checks apply: whether
  // the object counts as gone, who answered, and which advice closes the text.
  struct Case {
    const char* name;
    bool remove;  // DeleteInstance, which has no reply record; else GetInstance
    int status;
    std::string body, content_type;
    Answer answer;
    std::string message;  // the error's, where there is one
  } cases[] = {
      {"the service's 404", false, 404, record, "application/json", kGone, "404 Not Found"},
      {"the service's 404 to a delete", true, 404, record, "application/json", kGone, "404 Not Found"},
      // XML texts are strings, which the record's number does not take.
      {"an error record in XML", false, 404,
       "<Error><code>404</code><message>m</message><traceId>t</traceId><type>x</type></Error>", "application/xml",
       kNotTheService,
       "404 Not Found: " + get + noRecord + "XML of another shape)"},
      {"the record with a member more", false, 404,
       R"({"code":404,"message":"m","traceId":"t","type":"x","hint":"h"})", "application/json", kNotTheService,
       "404 Not Found: " + get + noRecord + "JSON of another shape)"},
      {"an empty 404 with no type", false, 404, "", "", kNotTheService,
       "404 Not Found: " + get + noRecord + "an empty body)"},
      {"an empty 404 typed JSON", true, 404, "", "application/json", kNotTheService,
       "404 Not Found: " + del + noRecord + "an empty body)"},
      {"an empty 404 typed HTML", true, 404, "", "text/html", kNotTheService,
       "404 Not Found: " + del + noRecord + "an empty body)"},
      {"JSON null", false, 404, "null", "application/json", kNotTheService,
       "404 Not Found: " + get + noRecord + "JSON null)"},
      {"a web server's plain 404", false, 404, "404 page not found", "text/plain; charset=utf-8", kNotTheService,
       "404 Not Found: " + get + noRecord + "a body typed text/plain)"},
      {"a 404 typed JSON that is not JSON", false, 404, "not found", "application/json", kNotTheService,
       "404 Not Found: " + get + noRecord + "a body typed application/json that is not JSON)"},
      {"a blank 404 typed JSON", false, 404, " \r\n", "application/json", kNotTheService,
       "404 Not Found: " + get + noRecord + "an empty body)"},
      {"a gateway's JSON of another shape", true, 404, R"({"message":"no Route matched with those values"})",
       "application/json", kNotTheService,
       "404 Not Found: " + del + noRecord + "JSON of another shape)"},
      {"a record cut short", false, 404, R"({"code":404,"message":"gone"})", "application/json", kNotTheService,
       "404 Not Found: " + get + noRecord + "JSON of another shape)"},
      {"XML that is no page", false, 404, "<htmlish/>", "application/xml", kNotTheService,
       "404 Not Found: " + get + noRecord + "XML of another shape)"},
      {"text/html", false, 404, "Not Found", "text/html", kNotTheService, "404 Not Found: " + get + page},
      {"text/html with a charset", false, 404, "<p>gone</p>", "Text/HTML; charset=utf-8", kNotTheService,
       "404 Not Found: " + get + page},
      {"XHTML, typed", true, 404, xhtml, "application/xhtml+xml", kNotTheService, "404 Not Found: " + del + page},
      {"XHTML as XML", false, 404, xhtml, "application/xml", kNotTheService, "404 Not Found: " + get + page},
      {"a page after a comment, no type", false, 404, "<!-- served by the edge -->\n<html><body>404</body></html>", "",
       kNotTheService, "404 Not Found: " + get + page},
      {"a doctype with two blanks, no type", false, 404, "<!DOCTYPE  html>\n<title>404</title>", "",
       kNotTheService, "404 Not Found: " + get + page},
      {"a document as plain text", false, 404, "\n  <!DOCTYPE html><html><body>404</body></html>", "text/plain",
       kNotTheService, "404 Not Found: " + get + page},
      {"an html element in capitals after a byte order mark", false, 404,
       "\xEF\xBB\xBF<HTML><BODY>Not Found</BODY></HTML>", "", kNotTheService, "404 Not Found: " + get + page},
      // A page of 500 or more: a gateway or proxy on the way, judged by its status.
      {"a page for a server error", false, 500, "<!DOCTYPE html>", "text/html", kGateway,
       "500 Internal Server Error: " + get + gateway},
      {"a gateway's 502 page", false, 502, "<html><body>Bad Gateway</body></html>", "text/html", kGateway,
       "502 Bad Gateway: " + get + gateway},
      {"a gateway's 503 page to a delete", true, 503, "<html><body>Service Unavailable</body></html>",
       "text/html; charset=utf-8", kGateway, "503 Service Unavailable: " + del + gateway},
      {"a gateway's 504 page to a delete", true, 504, "<!DOCTYPE html><title>Gateway Timeout</title>", "",
       kGateway, "504 Gateway Timeout: " + del + gateway},
      {"a captive portal's page to a delete", true, 200, "<html><body>Sign in</body></html>", "text/html",
       kNotTheService, "200 OK: " + del + page},
      {"a captive portal's page to a read", false, 200, "<!doctype html><html></html>", "", kNotTheService,
       "200 OK: " + get + page},
      {"a sign-in text to a delete", true, 200, "Please sign in to continue.", "text/plain", kNotTheService,
       "200 OK: " + del + noJSON + "text/plain)"},
      // The loopback server types an untyped body text/plain.
      {"a head without a type to a delete", true, 200, "<head><title>Portal</title></head>", "", kNotTheService,
       "200 OK: " + del + noJSON + "text/plain)"},
      {"a body typed text/plain to a delete", true, 200, "<body>Sign in</body>", "Text/Plain; charset=utf-8",
       kNotTheService, "200 OK: " + del + noJSON + "text/plain)"},
      {"a page typed text/htm to a delete", true, 202, "<p>Accepted by the portal</p>", "text/htm", kNotTheService,
       "202 Accepted: " + del + noJSON + "text/htm)"},
      {"XML to a delete", true, 200, "<ok/>", "application/xml", kNotTheService,
       "200 OK: " + del + noJSON + "application/xml)"},
      {"JSON that does not read to a delete", true, 200, "{\"ok\":", "application/json", kNotTheService,
       "200 OK: " + del + noJSON + "application/json)"},
      {"JSON typed text/plain to a delete", true, 200, R"({"status":"DELETED"})", "text/plain", kNotTheService,
       "200 OK: " + del + "with a JSON body typed text/plain instead of a JSON type"},
      {"a sign-in text to a read", false, 200, "Please sign in to continue.", "text/plain", kNotTheService,
       "200 OK: " + get + noJSON + "text/plain)"},
      {"JSON typed text/plain to a read", false, 200, "{}", "text/plain", kNotTheService,
       "200 OK: " + get + "with a JSON body typed text/plain instead of a JSON type"},
      {"the service's refusal", false, 500, R"({"code":500,"message":"m","traceId":"t","type":"x"})",
       "application/json", kRefused, "500 Internal Server Error"},
      {"the service's 502", true, 502, R"({"code":502,"message":"m","traceId":"t","type":"x"})", "application/json",
       kRefused, "502 Bad Gateway"},
      {"a plain 500", false, 500, "upstream failed", "text/plain", kGateway, "undefined response type"},
      {"an empty 503", false, 503, "", "application/json", kBlank, "503 Service Unavailable"},
      {"an empty success to a delete", true, 202, "", "", kDone, ""},
      {"an empty 204 typed HTML to a delete", true, 204, "", "text/html", kDone, ""},
      {"white space to a delete", true, 200, " \r\n", "application/json", kDone, ""},
      {"white space typed HTML to a delete", true, 202, "\n", "text/html", kDone, ""},
      {"a JSON success to a delete", true, 200, "{}", "application/json", kDone, ""},
      {"a problem+json success to a delete", true, 200, " [1, {\"a\": null}] ", "application/problem+json", kDone,
       ""},
  };
  // Each case sets the reply, makes one call and checks the error from several sides: the
  // not-found test, the typed error's fields, its advice, and the helpers that pick it out of a
  // chain.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.Reply(c.status, c.body, c.content_type);
    // The read and the delete use the same path, so a message differs between them only in the
    // method it names.
    base::Error err = c.remove ? api->DeleteInstanceRequest(base::Context::Background(), kProject, kRegion, kInstance)
                                     .Execute()
                               : GetInstance(*api);
    // Compared as two truth values, so it fails in both directions: the service's own 404 must
    // count as not found, and a 404 page, a 404 with an empty body or a success must not.
    EXPECT_EQ(core::operation::IsNotFound(err), c.answer == kGone) << err.Message();
    // A success has no typed error to look into, so the case ends here once the absence of an
    // error is checked.
    if (c.answer == kDone) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    const auto* e = base::IsA<GenericOpenAPIError>(err);
    ASSERT_NE(e, nullptr) << err.Message();
    EXPECT_EQ(e->StatusCode, c.status);
    EXPECT_EQ(e->Body, c.body);
    EXPECT_EQ(e->ErrorMessage, c.message);
    // Checked both ways again: a gateway's page of 500 or more and a blank failure are judged by
    // status and must not be marked as coming from somewhere other than the service.
    EXPECT_EQ(e->AnsweredBy == core::oapierror::Answerer::kNotTheService, c.answer == kNotTheService);
    // What to do comes last, after the body: who answered, where the status does not tell.
    const std::map<Answer, std::string> advice = {
        {kNotTheService, "Check postgrestarn_custom_endpoint: this reply did not come from the service."},
        {kGateway, "A gateway or proxy on the way answered, not the service: the service or the way to it is "
                   "failing; try again later."},
        {kBlank, "Nothing in the reply tells whether the service or something on the way to it failed; try again "
                 "later."}};
    // The service's own 404 and its own refusals have no entry in the map, and for them the advice
    // must be empty: the status already tells who answered.
    EXPECT_EQ(e->advice(), advice.contains(c.answer) ? advice.at(c.answer) : "");
    // Returns the very error held in the chain, or something else when the reply did not come from
    // the service; comparing pointers rules out a copy. A gateway's answer of 500 or more still
    // passes as the service's here.
    EXPECT_EQ(core::operation::ServiceError(err) == e, c.answer != kNotTheService);
    // A wait's gateway rule asks the status only: a page of 502 passes as the service's 502.
    EXPECT_EQ(core::operation::ReplyError(err), e);
  }
}

// A failed create leaves its object's fate open when the request may have
// reached the service and nothing refused it: no answer after it reached
// the server, a body cut short, any status of 500 or more (the service's own
// failure, or a gateway's page or text), a success that is not the
// service's or names nothing. A refusal (a 4xx, whoever gave it), and a
// request that never reached the server, made nothing; the service's 409
// says the name is taken. The create goes out once whatever happens, also
// over a connection that served before.
TEST(Wire, WhatACreatesErrorSaysOfTheObject) {
  using core::operation::Outcome;
  using Raw = core::runtime::testutil::RawServer;
  // The server's handler runs apart from the test's own thread, so what they share is read and
  // written under this mutex.
  std::mutex mu;
  std::condition_variable cv;
  std::string reply;  // guarded by mu
  // A reply held until the test lets it go; all guarded by mu.
  bool hold = false, held = false, released = false;
  // Declared after the mutex, the condition variable and the flags it captures by reference, so
  // that it is destroyed before them. Its handler gives the bytes to send back; an empty string
  // closes the connection without an answer.
  Raw server([&](const Raw::Request& req) -> std::string {
    // Reads are answered with a complete, empty listing before the lock is taken, so the warm-up
    // call of each case succeeds whatever reply is set for the create.
    if (req.method != "POST") {
      return Raw::Reply("200 OK", "application/json", R"({"pagination":)" + kPagination + R"(,"users":[]})");
    }
    // A unique_lock, because waiting on the condition variable has to release the mutex while the
    // handler sleeps.
    std::unique_lock lock(mu);
    if (hold) {
      // Set and announced before the handler goes to sleep: this is how the test learns that the
      // create has arrived and may now be cancelled.
      held = true;
      cv.notify_all();
      // Gives up the mutex while it waits, which lets the test take it to set released. The
      // predicate covers a release that came before the wait began.
      cv.wait(lock, [&] { return released; });
      return "";
    }
    return reply;
  });
  auto client = NewAPIClient({core::config::WithEndpoint(server.URL()),
                              core::config::WithCustomAuth(std::make_shared<core::runtime::testutil::BearerTransport>())});
  ASSERT_TRUE(client.ok()) << client.error().Message();
  auto api = client.value()->DefaultAPI();
  // Takes the API as a parameter instead of capturing it, so that the same create can go through
  // the client without a reachable server and the one without a token further down.
  auto create = [](DefaultAPI& a, const base::Context& ctx) {
    return Done(a.CreateUserRequest(ctx, kProject, kRegion, kInstance)
                    .CreateUserRequestPayload(With<CreateUserRequestPayload>([](auto& p) { p.SetName("app"); }))
                    .Execute());
  };
  // A complete error record for a given code. Being complete is what marks an answer as the
  // service's own, so the same 502 yields kServiceFailed with this body and kGateway with
  // {"message":"Bad Gateway"}.
  auto record = [](int code) {
    return R"({"code":)" + std::to_string(code) + R"(,"message":"bad","traceId":"t","type":"x"})";
  };
  const std::string page = "<html><body>Gateway</body></html>";
  struct Case {
    const char* name;
    // The whole reply as raw bytes, status line included, so that broken ones can be written too.
    // The last case promises 90 bytes and sends the 6 of {"id": before it closes, which must read
    // as cut short and not as an empty record.
    std::string reply;
    // What the caller may conclude about the object, which is not the same as who answered: a 404
    // page is not the service's and still means that nothing was made.
    Outcome outcome;
  } cases[] = {
      {"the service's 400", Raw::Reply("400 Bad Request", "application/json", record(400)), Outcome::kNotMade},
      {"the service's 409", Raw::Reply("409 Conflict", "application/json", record(409)), Outcome::kNameTaken},
      // 500 is declared for the create, 502 and 503 are not: the record tells who answered all the same.
      {"the service's 500", Raw::Reply("500 Internal Server Error", "application/json", record(500)),
       Outcome::kServiceFailed},
      {"the service's 502", Raw::Reply("502 Bad Gateway", "application/json", record(502)), Outcome::kServiceFailed},
      {"the service's 503", Raw::Reply("503 Service Unavailable", "application/json", record(503)),
       Outcome::kServiceFailed},
      {"a proxy's 503 text",
       Raw::Reply("503 Service Unavailable", "text/plain",
                  "upstream connect error or disconnect/reset before headers. reset reason: connection termination"),
       Outcome::kGateway},
      {"a 502 of another JSON", Raw::Reply("502 Bad Gateway", "application/json", R"({"message":"Bad Gateway"})"),
       Outcome::kGateway},
      {"a blank 500", Raw::Reply("500 Internal Server Error", "application/json", ""), Outcome::kGateway},
      {"a 504 page", Raw::Reply("504 Gateway Timeout", "text/html", page), Outcome::kGateway},
      {"a 503 page", Raw::Reply("503 Service Unavailable", "", page), Outcome::kGateway},
      {"a 500 page", Raw::Reply("500 Internal Server Error", "text/html", page), Outcome::kGateway},
      // A refusal made nothing, whoever gave it; only the service's 409 says the name is taken.
      {"a 404 page", Raw::Reply("404 Not Found", "text/html", page), Outcome::kNotMade},
      {"a 409 page", Raw::Reply("409 Conflict", "text/html", page), Outcome::kNotMade},
      {"a 404 of another JSON", Raw::Reply("404 Not Found", "application/json", R"({"message":"no route"})"),
       Outcome::kNotMade},
      {"a 403 text", Raw::Reply("403 Forbidden", "text/plain", "Forbidden"), Outcome::kNotMade},
      // A 303 comes once the action is carried out; the other redirects carried nothing out.
      {"a 303", Raw::Reply("303 See Other", "", ""), Outcome::kNoRecord},
      {"a 307", Raw::Reply("307 Temporary Redirect", "", ""), Outcome::kNotMade},
      {"a 301 page", Raw::Reply("301 Moved Permanently", "text/html", page), Outcome::kNotMade},
      // No proxy took the request: the server's 407 is a refusal like any 4xx.
      {"the endpoint's 407", Raw::Reply("407 Proxy Authentication Required", "application/json", record(407)),
       Outcome::kNotMade},
      {"a sign-in text", Raw::Reply("200 OK", "text/plain", "Please sign in."), Outcome::kNotTheService},
      {"a 200 page", Raw::Reply("200 OK", "text/html", page), Outcome::kNotTheService},
      {"JSON typed text/plain", Raw::Reply("201 Created", "text/plain", R"({"id":1})"), Outcome::kNotTheService},
      {"a blank 201", Raw::Reply("201 Created", "application/json", ""), Outcome::kNoRecord},
      {"a 202 of white space", Raw::Reply("202 Accepted", "application/json", " \n"), Outcome::kNoRecord},
      {"JSON null", Raw::Reply("201 Created", "application/json", "null"), Outcome::kNoRecord},
      {"a record of another shape", Raw::Reply("201 Created", "application/json", R"({"uid":1})"),
       Outcome::kNoRecord},
      {"closed after the request", "", Outcome::kUnanswered},
      {"a reply cut short", "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 90\r\n"
                            "Connection: close\r\n\r\n{\"id\":",
       Outcome::kCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The connection serves a read first, so that the create goes over a
    // reused one where it could.
    ASSERT_FALSE(Done(api->ListUsersRequest(base::Context::Background(), kProject, kRegion, kInstance).Execute()));
    {
      std::lock_guard lock(mu);
      // Set between the read and the create. The lock is needed because the handler copies the
      // string on its own thread.
      reply = c.reply;
    }
    // Taken after the warm-up read, so that the difference counts only what the create sent.
    const size_t before = server.Seen().size();
    base::Error err = create(*api, base::Context::Background());
    ASSERT_TRUE(err);
    EXPECT_EQ(core::operation::OutcomeOf(err), c.outcome) << err.Message();
    // Callers add context to errors as they pass them up; the outcome must still be found through
    // such a wrapping.
    EXPECT_EQ(core::operation::OutcomeOf(base::Wrap(err, "creating: %w")), c.outcome);
    const auto seen = server.Seen();
    // Exactly one request more. The case that closes a reused connection without an answer matters
    // most: an HTTP client may repeat a request there, and a repeated create could make a second
    // object.
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "POST");
  }

  // The endpoint's own 407 shows its body, as any reply does.
  {
    std::lock_guard lock(mu);
    reply = Raw::Reply("407 Proxy Authentication Required", "application/json", record(407));
  }
  // The full text, to pin its form: status text, status code, body, newline. It carries no advice,
  // although a 407 from a proxy does.
  EXPECT_EQ(create(*api, base::Context::Background()).Message(),
            "407 Proxy Authentication Required, status code 407, Body: " + record(407) + "\n");

  // What names no record says what was asked.
  {
    std::lock_guard lock(mu);
    reply = Raw::Reply("201 Created", "application/json", "");
  }
  // The text names method, address and the record that was due, and leaves out the "Body:" part
  // because there is no body to show.
  EXPECT_EQ(create(*api, base::Context::Background()).Message(),
            "201 Created: POST \"" + server.URL(kOnInstance + "/users") +
                "\" answered with an empty body where the user's record was due, status code 201\n");
  {
    std::lock_guard lock(mu);
    reply = "";
  }
  // Without a reply there is no status to report: the text is the failed request and libcurl's
  // reason for an empty reply.
  EXPECT_EQ(create(*api, base::Context::Background()).Message(),
            "Post \"" + server.URL(kOnInstance + "/users") + "\": Empty reply from server");

  // Cancelled while the answer is awaited: it went out.
  {
    std::lock_guard lock(mu);
    // From here on a create stays in the handler until released is set, which keeps the answer
    // open for as long as the test needs.
    hold = true;
  }
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  bool ended = false;  // guarded by mu
  // The async policy forces a thread of its own. A deferred task would not start before get(), and
  // the wait below would run to its bound with nothing sent. The context is copied into the task.
  auto pending = std::async(std::launch::async, [&, ctx = ctx] {
    base::Error err = create(*api, ctx);
    {
      std::lock_guard lock(mu);
      // Marks the end of the call under the mutex, so that the waiting test cannot check its
      // predicate and then miss the notification. It wakes the test also when the create failed
      // before it reached the server.
      ended = true;
    }
    cv.notify_all();
    return err;
  });
  {
    // Until the create is held, or it ended without reaching the server.
    std::unique_lock lock(mu);
    // Bounded, so a create that gets stuck fails the test instead of hanging it. These are EXPECT
    // and not ASSERT: returning here would leave the handler asleep with nobody left to set
    // released.
    EXPECT_TRUE(cv.wait_for(lock, core::runtime::testutil::kWaitBound, [&] { return held || ended; }));
    EXPECT_TRUE(held);
  }
  // Only now, with the request known to be in the server's hands. The result is collected before
  // the handler is let go, so that the call ends through the cancellation and not through the
  // empty reply the handler gives on waking.
  cancel();
  base::Error cancelled = pending.get();
  {
    std::lock_guard lock(mu);
    // Lets the sleeping handler finish. Clearing hold along with it makes later creates get the
    // ordinary reply again.
    released = true;
    hold = false;
  }
  cv.notify_all();
  EXPECT_EQ(core::operation::OutcomeOf(cancelled), Outcome::kUnanswered) << cancelled.Message();

  // What never went out made nothing: a context ended before, a server that
  // refuses the connection, a token the flow could not get (even when the
  // token request itself went unanswered).
  const size_t before = server.Seen().size();
  // This context was cancelled above, so the call must end before anything is sent; the unchanged
  // count of requests confirms it.
  EXPECT_EQ(core::operation::OutcomeOf(create(*api, ctx)), Outcome::kNotMade);
  EXPECT_EQ(server.Seen().size(), before);
  core::runtime::testutil::RefusingPort refusing;
  // No connection can be set up here, so the create cannot have left. With the same client
  // settings, a server that takes the request and closes gives kUnanswered instead.
  auto unreachable = NewAPIClient({core::config::WithEndpoint("http://" + refusing.HostPort()),
                                   core::config::WithCustomAuth(std::make_shared<core::runtime::testutil::BearerTransport>())});
  ASSERT_TRUE(unreachable.ok());
  EXPECT_EQ(core::operation::OutcomeOf(create(*unreachable.value()->DefaultAPI(), base::Context::Background())),
            Outcome::kNotMade);
  // As the transport gives it back: the token request reached its endpoint,
  // and no answer came. That request is not the create.
  struct NoToken : core::runtime::RoundTripper {
    // Fails without touching the request it was given, as a transport does that cannot authorise
    // it. The error carries the delivery state of the token request, which is kUnanswered; an
    // outcome taken from that state would wrongly leave the create's fate open.
    base::Result<core::runtime::Response> RoundTrip(core::runtime::Request) override {
      base::Error unanswered = base::MakeError<core::runtime::UnansweredError>(base::New("Empty reply from server"));
      return base::Wrap(core::runtime::ExchangeFailed("POST", "http://127.0.0.1:9/token", unanswered,
                                                      core::runtime::Delivery::kUnanswered),
                        "get new access token: %w");
    }
  };
  auto tokenless = NewAPIClient({core::config::WithEndpoint(server.URL()),
                                 core::config::WithCustomAuth(std::make_shared<NoToken>())});
  ASSERT_TRUE(tokenless.ok());
  EXPECT_EQ(core::operation::OutcomeOf(create(*tokenless.value()->DefaultAPI(), base::Context::Background())),
            Outcome::kNotMade);
  // Nothing from the client without a token has arrived either: the count is still the one taken
  // before the three failures.
  EXPECT_EQ(server.Seen().size(), before);
}

// Through a proxy, the request reaches the server only once the proxy's
// tunnel and TLS inside it stand: a proxy that refuses CONNECT (any answer
// of 300 or more), closes after it, or a tunnel where TLS fails, sent
// nothing of the create. A refusal names the proxy, by its variable and
// address, as what to check; a plain-http request that the proxy answers
// 407 is refused so too. A plain-http request goes to the proxy whole, so a
// reply that is not the service's may be the proxy's own: its advice names
// the proxy beside the endpoint.
TEST(Wire, ACreateThatAProxyNeverCarriedMadeNothing) {
  using core::operation::Outcome;
  using Raw = core::runtime::testutil::RawServer;
  std::mutex mu;
  std::string answer;  // guarded by mu
  // The raw server plays the proxy: it sees the CONNECT, or the whole plain-http request, as an
  // ordinary request and sends the answer back as it stands.
  Raw proxy([&](const Raw::Request&) {
    std::lock_guard lock(mu);
    return answer;
  });
  // Used for the CONNECT and later for a plain-http request. The zero Content-Length completes the
  // reply, so that it counts as a refusal and not as one cut short.
  const std::string credentials =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 0\r\n\r\n";
  const std::string advice = "Check https_proxy: the proxy at " + proxy.URL().substr(7) +
                             " refused to pass the request on.";
  const struct {
    const char* name;
    std::string answer;
    std::string advice;  // what ends the text; empty: no advice
  } cases[] = {
      {"CONNECT refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", advice},
      {"CONNECT asks for credentials", credentials, advice},
      {"CONNECT redirected", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n",
       advice},
      {"closed after CONNECT", "", ""},
      // What follows the tunnel's 200 is no TLS server's hello.
      {"TLS fails in the tunnel", "HTTP/1.1 200 Connection established\r\n\r\nthis is no TLS\r\n\r\n", ""},
  };
  // libcurl takes the proxy from the environment for every transfer.
  using core::runtime::testutil::ScopedEnv;
  const ScopedEnv https_proxy("https_proxy", proxy.URL());
  const ScopedEnv https_proxy_upper("HTTPS_PROXY", std::nullopt);
  const ScopedEnv http_proxy("http_proxy", proxy.URL());
  const ScopedEnv all_proxy("all_proxy", std::nullopt);
  const ScopedEnv no_proxy("no_proxy", std::nullopt);
  const ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      answer = c.answer;
    }
    const size_t before = proxy.Seen().size();
    // The https scheme is what makes libcurl ask for a tunnel. Nothing has to listen at this
    // address, because no case gets as far as a working connection through it.
    base::Error err = CreateUserAt("https://127.0.0.1:9");
    ASSERT_TRUE(err);
    EXPECT_EQ(core::operation::OutcomeOf(err), Outcome::kNotMade) << err.Message();
    const std::string text = err.Message();
    EXPECT_TRUE(text.starts_with("Post \"https://127.0.0.1:9" + kOnInstance + "/users\": ")) << text;
    if (c.advice.empty()) {
      // A proxy that closes, or a tunnel in which TLS fails, has not refused anything, so no
      // advice may put the blame on the proxy's settings.
      EXPECT_FALSE(base::HoldsAdvice(err)) << text;
    } else {
      EXPECT_TRUE(text.ends_with("\n" + c.advice)) << text;
    }
    // The proxy stopped the request, so the text must not send the reader to the endpoint's
    // setting; the word would appear if postgrestarn_custom_endpoint were mentioned.
    EXPECT_EQ(text.find("endpoint"), std::string::npos) << text;
    const auto seen = proxy.Seen();
    ASSERT_EQ(seen.size(), before + 1);
    // The proxy saw the one CONNECT and no POST: neither the payload nor the token went to it in
    // the clear.
    EXPECT_EQ(seen.back().method, "CONNECT");
  }

  // A plain-http request goes to the proxy whole; its 407 is no reply of the server's.
  {
    std::lock_guard lock(mu);
    answer = credentials;
  }
  // With plain http there is no tunnel, so the proxy receives the POST itself. The create has been
  // sent to somebody, and the outcome is still kNotMade because the 407 shows that the proxy did
  // not pass it on.
  base::Error err = CreateUserAt("http://127.0.0.1:9");
  EXPECT_EQ(core::operation::OutcomeOf(err), Outcome::kNotMade) << err.Message();
  EXPECT_EQ(err.Message(), "Post \"http://127.0.0.1:9" + kOnInstance +
                               "/users\": 407 Proxy Authentication Required\nCheck http_proxy: the proxy at " +
                               proxy.URL().substr(7) + " refused to pass the request on.");
  // An ASSERT, since back() on an empty list would be undefined behaviour.
  ASSERT_FALSE(proxy.Seen().empty());
  EXPECT_EQ(proxy.Seen().back().method, "POST");

  const std::string page = "<html><body>Access denied</body></html>";
  {
    std::lock_guard lock(mu);
    answer = Raw::Reply("403 Forbidden", "text/html", page);
  }
  // Unlike the 407, a 403 does not tell whether the proxy or a server behind it spoke. The reply
  // is therefore reported in full, with status and body, and the advice names both settings.
  err = CreateUserAt("http://127.0.0.1:9");
  EXPECT_EQ(core::operation::OutcomeOf(err), Outcome::kNotMade) << err.Message();
  EXPECT_EQ(err.Message(), "403 Forbidden: POST \"http://127.0.0.1:9" + kOnInstance +
                               "/users\" answered with a web page, status code 403, Body: " + page +
                               "\nCheck http_proxy and postgrestarn_custom_endpoint: this reply did not come from the "
                               "service; the proxy at " +
                               proxy.URL().substr(7) + " carried the request.\n");

  // The same refusal in the proxy's own text names it alike.
  {
    std::lock_guard lock(mu);
    answer = Raw::Reply("403 Forbidden", "text/plain", "Access denied");
  }
  // The text now describes the body by its type instead of calling it a web page; outcome and
  // advice stay the same.
  err = CreateUserAt("http://127.0.0.1:9");
  EXPECT_EQ(core::operation::OutcomeOf(err), Outcome::kNotMade) << err.Message();
  EXPECT_EQ(err.Message(), "403 Forbidden: POST \"http://127.0.0.1:9" + kOnInstance +
                               "/users\" answered without the service's error record (a body typed text/plain), "
                               "status code 403, Body: Access denied\nCheck http_proxy and "
                               "postgrestarn_custom_endpoint: this reply did not come from the service; the proxy at " +
                               proxy.URL().substr(7) + " carried the request.\n");
}

// A run that names the libcurl it was given (QV_TEST_LIBCURL_VERSION, set
// by the run under the shim) ran on it, not on the one installed.
TEST(Wire, RunsOnTheLibcurlItWasGiven) {
  // Without the variable there is no expectation to compare with, so an ordinary run skips the
  // test.
  const char* want = std::getenv("QV_TEST_LIBCURL_VERSION");
  if (want == nullptr) {
    GTEST_SKIP() << "no libcurl named";
  }
  auto curl = core::runtime::internal::Curl();
  ASSERT_TRUE(curl.ok()) << curl.error().Message();
  // Compares the version that the loaded library reports about itself, so the result depends on
  // what was loaded at run time and not on the headers used to compile.
  EXPECT_STREQ((*curl)->version_info(CURLVERSION_NOW)->version, want);
}

// Under the shim: a libcurl that refuses an option the exchange and its
// verdict rely on gets no create sent, and the error names the option as
// libcurl's documentation does.
TEST(Wire, ACreateOnALibcurlThatRefusesAnOptionSendsNothing) {
  if (std::getenv("QV_TEST_LIBCURL_VERSION") == nullptr) {
    GTEST_SKIP() << "runs under the shim only";
  }
  using core::operation::Outcome;
  using core::runtime::testutil::ScopedEnv;
  using Raw = core::runtime::testutil::RawServer;
  // Would answer a create if one came, so the count of zero at the end is due to the client
  // holding it back and not to a server that was out of reach.
  Raw server([](const Raw::Request&) { return Raw::Reply("201 Created", "application/json", R"({"id":1})"); });
  const struct {
    const char* name;
    // The option's number as libcurl's header defines it, in text because it travels in an
    // environment variable. Options that take a function pointer count from 20000, so
    // CURLOPT_HEADERFUNCTION, number 79 of that kind, is 20079.
    const char* number;
  } cases[] = {
      {"CURLOPT_SUPPRESS_CONNECT_HEADERS", "265"},
      {"CURLOPT_FRESH_CONNECT", "74"},
      {"CURLOPT_HEADERFUNCTION", "20079"},
      {"CURLOPT_XFERINFOFUNCTION", "20219"},
      {"CURLOPT_LOW_SPEED_TIME", "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one turn of the loop, so one option is refused at a time. It stands before the
    // call that builds the client and makes the transfer.
    const ScopedEnv refuse("QV_LIBCURL_SHIM_REFUSE", c.number);
    base::Error err = CreateUserAt(server.URL());
    // The name must be the one from the table, which shows that the error reports the option
    // refused and not merely that some option was.
    EXPECT_EQ(err.Message(), "Post \"" + server.URL(kOnInstance + "/users") +
                                 "\": net/http: libcurl refused option " + c.name +
                                 ": An unknown option was passed in to libcurl");
    EXPECT_EQ(core::operation::OutcomeOf(err), Outcome::kNotMade);
    // Asking again changes nothing: no wait may take it for a blip.
    EXPECT_FALSE(core::operation::NoAnswer(err));
  }
  // Counted over all cases together: none of the five may have let a request through.
  EXPECT_EQ(server.Seen().size(), 0u);
}

// A status without a reason phrase reads as its code alone, with no blank
// or comma where the phrase would stand.
TEST(Wire, AStatusWithoutAReasonPhrase) {
  using Raw = core::runtime::testutil::RawServer;
  const std::string record = R"({"code":599,"message":"m","traceId":"t","type":"x"})";
  // The status line holds the bare code with no phrase after it, and 599 has no standard text that
  // a client could fill in.
  Raw server([&](const Raw::Request&) { return Raw::Reply("599", "application/json", record); });
  auto client = NewAPIClient({core::config::WithEndpoint(server.URL()),
                              core::config::WithCustomAuth(std::make_shared<core::runtime::testutil::BearerTransport>())});
  ASSERT_TRUE(client.ok()) << client.error().Message();
  base::Error err = GetInstance(*client.value()->DefaultAPI());
  // Where a phrase exists the text starts like "404 Not Found, status code 404"; here it must
  // start with "599," directly.
  EXPECT_EQ(err.Message(), "599, status code 599, Body: " + record + "\n");
}

// Under the shim, which has no CURLOPT_PREREQFUNCTION: where libcurl cannot
// give the time the request went out on, the create may have reached the
// server, whatever came after.
TEST(Wire, ACreateWhoseSendingTimeCannotBeReadMayHaveGoneOut) {
  if (std::getenv("QV_TEST_LIBCURL_VERSION") == nullptr) {
    GTEST_SKIP() << "runs under the shim only";
  }
  using core::operation::Outcome;
  using core::runtime::testutil::ScopedEnv;
  using Raw = core::runtime::testutil::RawServer;
  Raw server([](const Raw::Request&) { return std::string(); });  // closes after the request
  core::runtime::testutil::RefusingPort refusing;
  // The shim gets the number of the piece of information to withhold, again as text. This time
  // value is how the client can tell, after a failure, whether the request had been sent.
  const ScopedEnv refuse("QV_LIBCURL_SHIM_REFUSE_INFO", std::to_string(CURLINFO_PRETRANSFER_TIME_T));
  const struct {
    const char* name;
    std::string endpoint;
  } cases[] = {
      {"closed after the request", server.URL()},
      {"a connection refused", "http://" + refusing.HostPort()},
  };
  // Both cases must give kUnanswered, even the refused connection, which gives kNotMade where the
  // time can be read. When in doubt the object is reported as possibly made, since the opposite
  // mistake would let a caller create it twice.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = CreateUserAt(c.endpoint);
    EXPECT_EQ(core::operation::OutcomeOf(err), Outcome::kUnanswered) << err.Message();
  }
  // Only the first case had a server to reach, so one request is expected, and a second one would
  // mean a repeated create.
  EXPECT_EQ(server.Seen().size(), 1u);
}

TEST(Wire, UnreadableRepliesDoNotShowSecrets) {
  Service service;
  auto api = service.API(NewAPIClient);
  // A complete record with one member too many. The unknown uri makes the reader refuse it, and so
  // a body that holds a working password ends up in an error's text.
  const std::string body = R"({"id":1,"name":"u","password":"s3cr3t-pw","status":"s","uri":"x"})";
  service.Reply(200, body);
  base::Error err = Done(api->CreateUserRequest(base::Context::Background(), kProject, kRegion, kInstance)
                             .CreateUserRequestPayload(With<CreateUserRequestPayload>([](auto& p) { p.SetName("u"); }))
                             .Execute());
  const auto* e = base::IsA<GenericOpenAPIError>(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Body, body);  // the raw body stays for callers that need it
  EXPECT_EQ(e->Error(), err.Message());  // callers holding the typed error see the masked text too
  // Pins the masking: the values of password and uri are replaced by asterisks, while id, name and
  // status stay readable for whoever has to find the cause.
  EXPECT_EQ(err.Message(),
            "json: unknown field \"uri\", status code 200, Body: "
            "{\"id\":1,\"name\":\"u\",\"password\":\"***\",\"status\":\"s\",\"uri\":\"***\"}\n");

  service.Reply(200, R"({"name":"u","password":"other-pw","status":"s","id":2})");
  // The reset also answers with a password, so its errors are held to the same rule as those of
  // the create.
  err = Done(api->ResetUserRequest(base::Context::Background(), kProject, kRegion, kInstance, 7).Execute());
  EXPECT_EQ(err.Message().find("other-pw"), std::string::npos) << err.Message();

  // Neither the body shown nor the reader's message carries any of it, however
  // the reply is broken and however its key is spelt.
  struct Case {
    const char* name;
    std::string body;
    std::string content_type = "application/json";
  } cases[] = {
      {"cut inside the password", R"({"id":1,"name":"u","password":"s3cr3t-pw)"},
      {"control character in the password", "{\"id\":1,\"name\":\"u\",\"password\":\"s3cr3t\t-pw\"}"},
      {"escaped key", R"({"id":1,"name":"u","p\u0061ssword":"s3cr3t-pw","status":"s","x":1})"},
      {"long s in the key", R"({"id":1,"name":"u","pa\u017fsword":"s3cr3t-pw","status":"s","x":1})"},
      {"upper case key", R"({"id":1,"name":"u","PASSWORD":"s3cr3t-pw","status":"s","x":1})"},
      {"password as a number", R"({"id":1,"name":"u","password":1e999})"},
      {"not JSON", "password=s3cr3t-pw", "text/plain+json"},
      {"xml", "<u><id>1</id><password><![CDATA[s3cr3t-pw]]></password><x/></u>", "application/xml"},
  };
  // Broken replies are the hard part, because a body that does not parse cannot be masked member
  // by member. The cases range from a string that never ends to keys whose spelling only matches
  // after unescaping or case folding.
  for (const Case& c : cases) {
    service.Reply(201, c.body, c.content_type);
    err = Done(api->CreateUserRequest(base::Context::Background(), kProject, kRegion, kInstance)
                   .CreateUserRequestPayload(With<CreateUserRequestPayload>([](auto& p) { p.SetName("u"); }))
                   .Execute());
    // The case proves something only if the reply was refused: an empty error would contain no
    // secret either.
    ASSERT_TRUE(err) << c.name;
    // The first two pieces overlap, so that a leak of only the front or only the tail of the
    // password is caught too. The number stands for the case in which the password is not a
    // string.
    for (const char* part : {"s3cr3t", "cr3t-pw", "1e999", "last read"}) {
      EXPECT_EQ(err.Message().find(part), std::string::npos) << c.name << ": " << err.Message();
    }
  }
}

TEST(Wire, MissingRequiredBodySendsNothing) {
  Service service;
  auto api = service.API(NewAPIClient);
  auto slot = std::make_shared<core::runtime::ResponseSlot>();
  auto before = std::make_shared<const core::runtime::Response>();
  // The slot starts with a response in it, so that a call which sends nothing can be seen to leave
  // it alone; with an empty slot, clearing it would go unnoticed.
  slot->response = before;
  auto ctx = core::runtime::WithCaptureHTTPResponse(base::Context::Background(), slot);
  struct Case {
    const char* name;
    Call call;
    const char* message;
  } cases[] = {
      {"create instance", [](DefaultAPI& a, const base::Context& c) {
         // Executed straight after the ids, with no payload set. The check must come before the
         // request goes out and name the payload that is absent.
         return Done(a.CreateInstanceRequest(c, kProject, kRegion).Execute());
       }, "createInstanceRequestPayload is required and must be specified"},
      {"partial instance update", [](DefaultAPI& a, const base::Context& c) {
         return a.UpdateInstancePartiallyRequest(c, kProject, kRegion, kInstance).Execute();
       }, "updateInstancePartiallyRequestPayload is required and must be specified"},
      {"partial database update", [](DefaultAPI& a, const base::Context& c) {
         return a.UpdateDatabasePartiallyRequest(c, kProject, kRegion, kInstance, 1).Execute();
       }, "updateDatabasePartiallyRequestPayload is required and must be specified"},
      {"user update", [](DefaultAPI& a, const base::Context& c) {
         return a.UpdateUserRequest(c, kProject, kRegion, kInstance, 1).Execute();
       }, "updateUserRequestPayload is required and must be specified"},
  };
  for (const auto& c : cases) {
    base::Error err = c.call(*api, ctx);
    EXPECT_EQ(err.Message(), c.message) << c.name;
    // No reply exists, so the error must not be of the type that stands for one; callers tell the
    // two situations apart by that.
    EXPECT_EQ(base::IsA<GenericOpenAPIError>(err), nullptr) << c.name;
  }
  EXPECT_EQ(service.Hits(), 0);
  // Compares pointers: the slot must hold the same object as before, not just an equal one.
  EXPECT_EQ(slot->response, before);
}

// Setters give back a changed request and leave the one they are called on as it was. The test
// keeps both, executes both, and reads the captured response of the one that was sent.
TEST(Wire, SettersCopyAndTheResponseIsCaptured) {
  Service service;
  auto api = service.API(NewAPIClient);
  auto slot = std::make_shared<core::runtime::ResponseSlot>();
  auto ctx = core::runtime::WithCaptureHTTPResponse(base::Context::Background(), slot);

  auto payload = With<CreateDatabaseRequestPayload>([](auto& p) { p.SetName("first"); });
  auto request = api->CreateDatabaseRequest(ctx, kProject, kRegion, kInstance);
  auto with_body = request.CreateDatabaseRequestPayload(payload);
  // Changes the caller's payload after it was handed over. The body sent must still say "first",
  // so the request may not refer to the caller's object.
  payload.SetName("changed later");
  service.Reply(404, R"({"code":404,"message":"m","traceId":"t","type":"x"})");
  // The request without the payload still lacks it, which shows that the setter did not write into
  // it. It fails before sending, so the last request seen below is the one with a body.
  EXPECT_EQ(request.Execute().error().Message(), "createDatabaseRequestPayload is required and must be specified");
  auto refused = with_body.Execute();
  EXPECT_EQ(service.Last().body, "{\"name\":\"first\"}\n");
  // Checked before the dereferences that follow. A refused status fills the slot just as a success
  // would: the capture is about the response, not about how it was judged.
  ASSERT_NE(slot->response, nullptr);
  EXPECT_EQ(slot->response->status_code, 404);
  EXPECT_EQ(slot->response->body, R"({"code":404,"message":"m","traceId":"t","type":"x"})");
}

// Two things are wrong with this call, no server and no payload, and the error must be about the
// server. The type tells them apart: a payload left out gives no GenericOpenAPIError.
TEST(Wire, UnresolvableServerComesFirst) {
  auto cfg = std::make_shared<core::config::Configuration>();  // no server at all
  auto api = std::make_shared<DefaultAPIService>(cfg);
  base::Error err = Done(api->CreateInstanceRequest(base::Context::Background(), kProject, kRegion).Execute());
  const auto* e = base::IsA<GenericOpenAPIError>(err);
  ASSERT_NE(e, nullptr) << err.Message();
  // Status zero and an empty body mark an error of this type that came about without any reply.
  EXPECT_EQ(e->StatusCode, 0);
  EXPECT_EQ(e->Body, "");
  EXPECT_FALSE(e->ErrorMessage.empty());
}

TEST(Wire, TransportFailureEmptiesTheSlot) {
  std::shared_ptr<DefaultAPI> api;
  {
    // The service lives only within this block, while the API it made is kept. Once it is gone the
    // address stays in the client with nothing there to answer, which gives a genuine transport
    // failure.
    Service gone;
    api = gone.API(NewAPIClient);
  }
  auto slot = std::make_shared<core::runtime::ResponseSlot>();
  // Stands for the response of an earlier call. It must be gone afterwards, or a caller would take
  // it for the reply to the request that failed.
  slot->response = std::make_shared<const core::runtime::Response>();
  auto ctx = core::runtime::WithCaptureHTTPResponse(base::Context::Background(), slot);
  base::Error err = GetInstance(*api, ctx);
  EXPECT_TRUE(err);
  EXPECT_EQ(base::IsA<GenericOpenAPIError>(err), nullptr);
  // Differs from a call stopped before sending, which leaves the slot untouched: here a request
  // was attempted, so the slot is reset to show that it brought no response.
  EXPECT_EQ(slot->response, nullptr);
}

}  // namespace
}  // namespace sdk::services::postgrestarn::v3alpha1api
