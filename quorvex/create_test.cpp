// Every create of the provider, through its real client, against a loopback
// server that makes the object and then answers the create so that nothing
// says it did: the service's own 5xx, a gateway's page or text, no answer, a
// body cut short, a blank success, a success that is not the service's, a
// record that names no object. The error must say that the object may exist
// and how to take it in; a refusal, the service's or a page's, says nothing
// of the kind. A create whose object was made but whose wait fails keeps it,
// tainted, and says how to keep it, or that it is gone. The create goes out once.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/resource/resource.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/provider.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

namespace quorvex {
namespace {

namespace value = framework::value;
using Raw = sdk::core::runtime::testutil::RawServer;

constexpr char kProject[] = "p1";
constexpr char kRegion[] = "eu01";
constexpr char kInstance[] = "i1";
// What the service answers to a read of the object.
constexpr char kReadRefused[] = R"({"code":400,"message":"not readable","traceId":"t","type":"BadRequest"})";

value::Value Text(std::string s) { return value::Value::String(std::move(s)); }

// A value of `type` with the given attributes, every other one null.
value::Value ObjectOf(const value::Type& type, const std::map<std::string, value::Value>& set) {
  std::map<std::string, value::Value> attrs;
  for (const auto& [name, t] : type.Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it == set.end() ? value::Value::Null(t) : it->second);
  }
  return value::Value::Object(type, std::move(attrs));
}

struct Kind {
  std::string type;  // after the provider's type name
  std::map<std::string, value::Value> plan;
  std::string creates;  // the path the create posts to
  // What a reply that names nothing says of the object: what happened, and
  // after it what that means.
  std::string noRecord;
  std::string fate;
  std::string taken;  // what a 409 of the service adds
  // The smallest reply that reads and names no object, and the whole detail.
  std::string zeroId;
  std::string noId;
  // A reply that names the object, and what a wait refused then says: the
  // site's own words first, the way to keep the object last.
  std::string made;
  std::string waitFailed;
  std::string tainted;
  // What a wait that ends on the service's 404 says instead: the object is gone.
  std::string gone;
};

std::vector<Kind> Kinds() {
  const std::string prefix = std::string("/projects/") + kProject + "/regions/" + kRegion;
  const std::string pg = "/v3alpha1" + prefix;
  auto in = [](const char* attribute, const char* name, std::map<std::string, value::Value> more = {}) {
    more.insert({{"project_id", Text(kProject)}, {"region", Text(kRegion)}, {"instance_id", Text(kInstance)},
                 {attribute, Text(name)}});
    return more;
  };
  auto instance = [](const char* name) {
    return std::map<std::string, value::Value>{
        {"project_id", Text(kProject)}, {"region", Text(kRegion)}, {"name", Text(name)}};
  };
  const std::map<std::string, value::Value> roles = {
      {"roles", value::Value::List(value::Type::String(), {Text("login")})}};
  std::vector<Kind> kinds = {
      {"_postgrestarnalpha_instance", instance("pg-main"), pg + "/instances",
       "The service took the create request, but its reply names no instance",
       "the instance \"pg-main\" may have been created in project \"p1\" without Terraform tracking it. Look for it "
       "before applying again, then delete it or import it. Put the address on the \"with\" line above in place of "
       "<address>:\n terraform import '<address>' 'p1,eu01,<instance_id>'",
       "An instance named \"pg-main\" may already exist in project \"p1\", made by an earlier create whose answer "
       "was lost or outside Terraform. Choose another name, or import it. Put the address on the \"with\" line above "
       "in place of <address>:\n terraform import '<address>' 'p1,eu01,<instance_id>'",
       R"({"id":""})",
       "could not find instance id in response\n\nThe service took the create request, but its reply names no "
       "instance, so the instance \"pg-main\" may have been created in project \"p1\" without Terraform tracking "
       "it. Look for it before applying again, then delete it or import it. Put the address on the \"with\" line "
       "above in place of <address>:\n terraform import '<address>' 'p1,eu01,<instance_id>'",
       R"({"id":"i-new"})", "Wait handler error: ",
       "The instance \"pg-main\" exists, and Terraform keeps it in the state as tainted: the next apply deletes it "
       "and creates it again. If it turns out ready, keep it instead. Put the address on the \"with\" line above in "
       "place of <address>:\n terraform untaint '<address>'",
       "The service no longer knows the instance \"pg-main\" in project \"p1\": it was deleted, or its create "
       "was undone. The next apply creates it again."},
      {"_postgrestarnalpha_database", in("name", "orders"), pg + "/instances/i1/databases",
       "The service took the create request, but its reply names no database",
       "the database \"orders\" may have been created in instance \"i1\" of project \"p1\" without Terraform "
       "tracking it. Look for it before applying again, then delete it or import it. Put the address on the "
       "\"with\" line above in place of <address>:\n terraform import '<address>' 'p1,eu01,i1,<database_id>'",
       "A database named \"orders\" may already exist in instance \"i1\" of project \"p1\", made by an earlier "
       "create whose answer was lost or outside Terraform. Choose another name, or import it. Put the address on "
       "the \"with\" line above in place of <address>:\n terraform import '<address>' 'p1,eu01,i1,<database_id>'",
       R"({"id":0})",
       "API didn't return database Id. A database might although have been created\n\nLook for the database "
       "\"orders\" in instance \"i1\" of project \"p1\" before applying again, then delete it or import it. Put the "
       "address on the \"with\" line above in place of <address>:\n"
       " terraform import '<address>' 'p1,eu01,i1,<database_id>'",
       R"({"id":5})", "Getting database details after creation: ",
       "The database \"orders\" exists, and Terraform keeps it in the state as tainted: the next apply deletes it "
       "and creates it again. If it turns out ready, keep it instead. Put the address on the \"with\" line above in "
       "place of <address>:\n terraform untaint '<address>'",
       "The service no longer knows the database \"orders\" in instance \"i1\" of project \"p1\": it was "
       "deleted, or its create was undone. The next apply creates it again."},
      {"_postgrestarnalpha_user", in("name", "app", roles), pg + "/instances/i1/users",
       "The service took the create request, but its reply names no user",
       "the user \"app\" may have been created in instance \"i1\" of project \"p1\" without Terraform tracking it. "
       "Look for it before applying again, then delete it and apply again for a new user with its password, or "
       "import it without one (the service shows a user's password to its create only). Put the address on the "
       "\"with\" line above in place of <address>:\n terraform import '<address>' 'p1,eu01,i1,<user_id>'",
       "A user named \"app\" may already exist in instance \"i1\" of project \"p1\", made by an earlier create "
       "whose answer was lost or outside Terraform. Choose another name, or import it without a password (the "
       "service shows a user's password to its create only). Put the address on the \"with\" line above in place "
       "of <address>:\n terraform import '<address>' 'p1,eu01,i1,<user_id>'",
       R"({"id":0,"name":"app","password":"Pw0-unseen","status":"active"})",
       "API didn't return user Id. A user might have been created\n\nLook for the user \"app\" in instance \"i1\" "
       "of project \"p1\" before applying again, then delete it and apply again for a new user with its password, "
       "or import it without one (the service shows a user's password to its create only). Put the address on the "
       "\"with\" line above in place of <address>:\n terraform import '<address>' 'p1,eu01,i1,<user_id>'",
       R"({"id":5,"name":"app","password":"Pw0-unseen","status":"active"})", "Instance creation waiting: ",
       "The user \"app\" exists, and Terraform keeps it in the state as tainted: the next apply deletes it and "
       "creates it again. If it turns out ready, keep it instead. Put the address on the \"with\" line above in "
       "place of <address>:\n terraform untaint '<address>'",
       "The service no longer knows the user \"app\" in instance \"i1\" of project \"p1\": it was deleted, "
       "or its create was undone. The next apply creates it again."},
  };
  // Every command of the SQL Server creates, after its lead.
  const std::string put = ". Put the address on the \"with\" line above in place of <address>:\n terraform ";
  for (const std::string generation : {"alpha", "beta"}) {
    const std::string sql = "/sqlserver/v3" + generation + "1" + prefix;
    const std::string type = "_sqlservertarn" + generation;
    kinds.push_back(
        {type + "_instance", instance("sql-main"), sql + "/instances",
         "The service took the create request, but its reply names no instance",
         "the instance \"sql-main\" may have been created in project \"p1\" without Terraform tracking it. Look for "
         "it before applying again, then delete it or import it" +
             put + "import '<address>' 'p1,eu01,<instance_id>'",
         "An instance named \"sql-main\" may already exist in project \"p1\", made by an earlier create whose "
         "answer was lost or outside Terraform. Choose another name, or import it" +
             put + "import '<address>' 'p1,eu01,<instance_id>'",
         R"({"id":""})",
         "The service took the create request, but its reply names no instance, so the instance \"sql-main\" may "
         "have been created in project \"p1\" without Terraform tracking it. Look for it before applying again, "
         "then delete it or import it" +
             put + "import '<address>' 'p1,eu01,<instance_id>'",
         R"({"id":"i-new"})", "Instance creation waiting: ",
         "The instance \"sql-main\" exists, and Terraform keeps it in the state as tainted: the next apply deletes "
         "it and creates it again. If it turns out ready, keep it instead" +
             put + "untaint '<address>'",
         "The service no longer knows the instance \"sql-main\" in project \"p1\": it was deleted, or its "
         "create was undone. The next apply creates it again."});
    // A database is imported by its name: nothing to fill in but the address.
    kinds.push_back(
        {type + "_database", in("name", "sales", {{"owner", Text("owner")}}), sql + "/instances/i1/databases",
         "The service took the create request, but its reply names no database",
         "the database \"sales\" may have been created in instance \"i1\" of project \"p1\" without Terraform "
         "tracking it. Look for it before applying again, then delete it or import it" +
             put + "import '<address>' p1,eu01,i1,sales",
         "A database named \"sales\" may already exist in instance \"i1\" of project \"p1\", made by an earlier "
         "create whose answer was lost or outside Terraform. Choose another name, or import it" +
             put + "import '<address>' p1,eu01,i1,sales",
         R"({"id":0})",
         "API didn't return database Id. A database might have been created\n\nLook for the database \"sales\" in "
         "instance \"i1\" of project \"p1\" before applying again, then delete it or import it" +
             put + "import '<address>' p1,eu01,i1,sales",
         R"({"id":5})", "Database creation waiting: ",
         "The database \"sales\" exists, and Terraform keeps it in the state as tainted: the next apply deletes it "
         "and creates it again. If it turns out ready, keep it instead" +
             put + "untaint '<address>'",
         "The service no longer knows the database \"sales\" in instance \"i1\" of project \"p1\": it was "
         "deleted, or its create was undone. The next apply creates it again."});
    kinds.push_back(
        {type + "_user", in("username", "reporter", roles), sql + "/instances/i1/users",
         "The service took the create request, but its reply names no user",
         "the user \"reporter\" may have been created in instance \"i1\" of project \"p1\" without Terraform "
         "tracking it. Look for it before applying again, then delete it and apply again for a new user with its "
         "password, or import it without one (the service shows a user's password to its create only)" +
             put + "import '<address>' 'p1,eu01,i1,<user_id>'",
         "A user named \"reporter\" may already exist in instance \"i1\" of project \"p1\", made by an earlier "
         "create whose answer was lost or outside Terraform. Choose another name, or import it without a password "
         "(the service shows a user's password to its create only)" +
             put + "import '<address>' 'p1,eu01,i1,<user_id>'",
         R"({"default_database":"","host":"h","id":0,"password":"Pw0-unseen","port":1433,"roles":[],)"
         R"("status":"active","uri":"u","username":"reporter"})",
         "API didn't return user Id. A user might have been created\n\nLook for the user \"reporter\" in instance "
         "\"i1\" of project \"p1\" before applying again, then delete it and apply again for a new user with its "
         "password, or import it without one (the service shows a user's password to its create only)" +
             put + "import '<address>' 'p1,eu01,i1,<user_id>'",
         R"({"default_database":"","host":"h","id":5,"password":"Pw0-unseen","port":1433,"roles":[],)"
         R"("status":"active","uri":"u","username":"reporter"})",
         "Instance creation waiting: ",
         "The user \"reporter\" exists, and Terraform keeps it in the state as tainted: the next apply deletes it "
         "and creates it again. If it turns out ready, keep it instead" +
             put + "untaint '<address>'",
         "The service no longer knows the user \"reporter\" in instance \"i1\" of project \"p1\": it was "
         "deleted, or its create was undone. The next apply creates it again."});
  }
  return kinds;
}

class Creates : public ::testing::Test {
 protected:
  Creates()
      : server_([this](const Raw::Request& req) {
          if (req.method != "POST") {
            // What a SQL Server database create waits for first: its owner.
            if (req.target.find("/users?") != std::string::npos) {
              return Raw::Reply("200 OK", "application/json",
                                R"({"pagination":{"page":1,"size":1,"sort":"","totalPages":1,"totalRows":1},)"
                                R"("users":[{"id":7,"status":"active","username":"owner"}]})");
            }
            // The reads of a wait.
            std::lock_guard lock(mu_);
            return read_;
          }
          std::lock_guard lock(mu_);
          return reply_;
        }) {}

  void SetUp() override {
    for (const char* v : {"QUORVEX_SERVICE_ACCOUNT_KEY", "QUORVEX_SERVICE_ACCOUNT_KEY_PATH", "QUORVEX_PRIVATE_KEY",
                          "QUORVEX_PRIVATE_KEY_PATH", "QUORVEX_CREDENTIALS_PATH"}) {
      unsetenv(v);
    }
    framework::provider::ConfigureRequest req;
    req.TerraformVersion = "1.11.4";
    framework::provider::SchemaResponse schema;
    provider_.Schema(base::Context::Background(), {}, schema);
    req.Config = framework::tfsdk::Config(
        schema.Schema.Type(), ObjectOf(schema.Schema.Type(), {{"service_account_token", Text("t0ken")},
                                                              {"default_region", Text(kRegion)},
                                                              {"postgrestarn_custom_endpoint", Text(server_.URL())},
                                                              {"sqlservertarn_custom_endpoint",
                                                               Text(server_.URL("/sqlserver"))}}));
    framework::provider::ConfigureResponse configured;
    provider_.Configure(base::Context::Background(), req, configured);
    ASSERT_FALSE(configured.Diagnostics.HasError());
    data_ = configured.ResourceData;
  }

  void Answer(std::string reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  void AnswerReads(std::string reply) {
    std::lock_guard lock(mu_);
    read_ = std::move(reply);
  }

  // The create's diagnostics, and how often the create went out; the state
  // holds the object once it is `kept`, else nothing.
  std::pair<framework::diag::Diagnostics, size_t> Create(const Kind& kind, bool kept = false) {
    const base::Context ctx = base::Context::Background();
    std::unique_ptr<framework::resource::Resource> resource;
    for (const auto& factory : provider_.Resources(ctx)) {
      auto candidate = factory();
      framework::resource::MetadataResponse meta;
      candidate->Metadata(ctx, {.ProviderTypeName = "quorvexprivatepreview"}, meta);
      if (meta.TypeName == "quorvexprivatepreview" + kind.type) {
        resource = std::move(candidate);
      }
    }
    EXPECT_NE(resource, nullptr) << kind.type;
    if (resource == nullptr) {
      return {};
    }
    framework::resource::SchemaResponse schema;
    resource->Schema(ctx, {}, schema);
    const value::Type type = schema.Schema.Type();
    framework::resource::ConfigureResponse configured;
    dynamic_cast<framework::resource::ResourceWithConfigure&>(*resource).Configure(ctx, {data_}, configured);
    EXPECT_FALSE(configured.Diagnostics.HasError());
    framework::resource::CreateRequest req;
    req.Plan = framework::tfsdk::Plan(type, ObjectOf(type, kind.plan));
    framework::resource::CreateResponse resp;
    resp.State = framework::tfsdk::State(type, value::Value::Null(type));
    // As Terraform's server makes it: a null identity of the resource's identity type.
    if (auto* withIdentity = dynamic_cast<framework::resource::ResourceWithIdentity*>(resource.get())) {
      framework::resource::IdentitySchemaResponse identity;
      withIdentity->IdentitySchema(ctx, {}, identity);
      const value::Type identityType = identity.IdentitySchema.Type();
      resp.Identity = framework::tfsdk::ResourceIdentity(identityType, value::Value::Null(identityType));
    }
    const size_t before = Posts(kind);
    resource->Create(ctx, req, resp);
    EXPECT_EQ(resp.State.Raw().IsNull(), !kept) << kind.type;
    return {resp.Diagnostics, Posts(kind) - before};
  }

  // The detail of the one error that a create answered with `reply` ends
  // with; the create goes out once.
  std::string FailedCreate(const Kind& kind, std::string reply) {
    Answer(std::move(reply));
    auto [diags, posts] = Create(kind);
    EXPECT_EQ(posts, 1u);
    EXPECT_EQ(diags.ErrorsCount(), 1u);
    return diags.ErrorsCount() == 1 ? diags[0].detail : "";
  }

  size_t Posts(const Kind& kind) {
    size_t n = 0;
    for (const auto& seen : server_.Seen()) {
      n += seen.method == "POST" && seen.target == kind.creates ? 1 : 0;
    }
    return n;
  }

  Provider provider_{std::string(kVersion)};
  std::any data_;
  std::mutex mu_;
  std::string reply_;  // guarded by mu_
  std::string read_ = Raw::Reply("400 Bad Request", "application/json", kReadRefused);  // guarded by mu_
  Raw server_;
};

TEST_F(Creates, AnAnswerThatNamesNoObjectSaysItMayExist) {
  const std::string page = "<html><body><h1>504 Gateway Time-out</h1></body></html>";
  auto record = [](int code) {
    return R"({"code":)" + std::to_string(code) + R"(,"message":"boom","traceId":"t","type":"x"})";
  };
  const std::string failed = "The service failed while handling the create request";
  // The reply's advice says that a gateway or proxy answered.
  const std::string gateway = "The create request may have reached the service before that failure";
  struct Case {
    const char* name;
    std::string reply;
    std::string happened;  // the hint's first words; empty: the kind's for a reply that names nothing
  } cases[] = {
      {"the service's 500", Raw::Reply("500 Internal Server Error", "application/json", record(500)), failed},
      {"the service's 503", Raw::Reply("503 Service Unavailable", "application/json", record(503)), failed},
      {"a proxy's 503 text",
       Raw::Reply("503 Service Unavailable", "text/plain",
                  "upstream connect error or disconnect/reset before headers. reset reason: connection termination"),
       gateway},
      {"a gateway's 504 page", Raw::Reply("504 Gateway Timeout", "text/html", page), gateway},
      {"a blank 502", Raw::Reply("502 Bad Gateway", "application/json", ""), gateway},
      {"no answer after the request", "", "The create request reached the server and no answer came"},
      {"a reply cut short",
       "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 90\r\nConnection: close\r\n\r\n{",
       "The answer to the create request was cut short"},
      {"a sign-in text", Raw::Reply("200 OK", "text/plain", "Please sign in to continue."),
       "The create request got a reply that says nothing of what the service did"},
      {"a blank 201", Raw::Reply("201 Created", "application/json", ""), ""},
      {"a 303, sent once the create is carried out", Raw::Reply("303 See Other", "", ""), ""},
      {"a record without an id", Raw::Reply("201 Created", "application/json", "{}"), ""},
  };
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.type);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string detail = FailedCreate(kind, c.reply);
      EXPECT_TRUE(detail.starts_with("Calling API: ")) << detail;
      const std::string happened = c.happened.empty() ? kind.noRecord : c.happened;
      EXPECT_TRUE(detail.ends_with("\n\n" + happened + ", so " + kind.fate)) << detail;
      // Asking again is what would make a second object: who answered stays, "try again" goes.
      EXPECT_EQ(detail.find("try again"), std::string::npos) << detail;
      if (c.happened == gateway) {
        const std::string who = c.reply.find("\r\n\r\n") + 4 == c.reply.size()
                                    ? "Nothing in the reply tells whether the service or something on the way to it "
                                      "failed."
                                    : "A gateway or proxy on the way answered, not the service: the service or the "
                                      "way to it is failing.";
        EXPECT_NE(detail.find(who + "\n\n" + gateway), std::string::npos)
            << detail;
      }
    }
    // A reply that reads but names no object: an empty id, the id 0.
    EXPECT_EQ(FailedCreate(kind, Raw::Reply("201 Created", "application/json", kind.zeroId)), kind.noId);
  }
}

// A page's 404 or 409 (a mistyped endpoint, a gateway's route miss) keeps
// its advice to check the endpoint, and says nothing of an object either.
TEST_F(Creates, ARefusalSaysNothingOfAnObjectAndTheServices409NamesTheOneThatMayExist) {
  const std::string record = R"({"code":400,"message":"name too long","traceId":"t","type":"BadRequest"})";
  const std::string conflict = R"({"code":409,"message":"already exists","traceId":"t","type":"Conflict"})";
  const std::string page = "<html><body><h1>Not Found</h1></body></html>";
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.type);
    const std::string setting = kind.type.starts_with("_postgrestarn") ? "postgrestarn_custom_endpoint"
                                                                       : "sqlservertarn_custom_endpoint";
    auto notTheService = [&](const std::string& status) {
      return "Calling API: " + status + ": POST \"" + server_.URL(kind.creates) +
             "\" answered with a web page, status code " + status.substr(0, 3) + ", Body: " + page + "\nCheck " +
             setting + ": this reply did not come from the service.\n";
    };
    const struct {
      const char* name;
      std::string reply;
      std::string detail;
    } cases[] = {
        {"the service's 400", Raw::Reply("400 Bad Request", "application/json", record),
         "Calling API: 400 Bad Request, status code 400, Body: " + record + "\n"},
        {"the service's 409", Raw::Reply("409 Conflict", "application/json", conflict),
         "Calling API: 409 Conflict, status code 409, Body: " + conflict + "\n\n" + kind.taken},
        {"a 404 page", Raw::Reply("404 Not Found", "text/html", page), notTheService("404 Not Found")},
        {"a 409 page", Raw::Reply("409 Conflict", "text/html", page), notTheService("409 Conflict")},
        {"a 307", Raw::Reply("307 Temporary Redirect", "", ""),
         "Calling API: 307 Temporary Redirect, status code 307\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(FailedCreate(kind, c.reply), c.detail);
    }
  }
}

// The service's trace id comes after the detail, on a line of its own: the
// command stays whole on the line before it.
TEST_F(Creates, ATraceIdFollowsTheCommand) {
  const std::string record = R"({"code":500,"message":"boom","traceId":"t-42","type":"x"})";
  const std::string reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                            "X-Trace-Id: t-42\r\nContent-Length: " +
                            std::to_string(record.size()) + "\r\n\r\n" + record;
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.type);
    Answer(reply);
    auto [diags, posts] = Create(kind);
    EXPECT_EQ(posts, 1u);
    ASSERT_EQ(diags.ErrorsCount(), 1u);
    const std::string& detail = diags[0].detail;
    EXPECT_TRUE(detail.ends_with("\n\nThe service failed while handling the create request, so " + kind.fate +
                                 "\nTrace ID: \"t-42\""))
        << detail;
  }
}

// Every create that made its object and then failed keeps it in the state,
// tainted, and ends its error with what to do: how to keep it, or, where the
// wait met the service's 404 until it ended (at once, or once a new object
// should be visible), that the object is gone, never that it exists.
TEST_F(Creates, AFailedWaitKeepsTheObjectAndSaysWhatToDo) {
  const std::string notFound = R"({"code":404,"message":"not found","traceId":"t","type":"NotFound"})";
  const struct {
    const char* name;
    std::string read;
    std::string body;  // what the detail shows of the read's reply
    std::string Kind::*ending;
  } cases[] = {
      {"a refused read", Raw::Reply("400 Bad Request", "application/json", kReadRefused), kReadRefused,
       &Kind::tainted},
      {"the service's 404", Raw::Reply("404 Not Found", "application/json", notFound), notFound, &Kind::gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerReads(c.read);
    for (const Kind& kind : Kinds()) {
      SCOPED_TRACE(kind.type);
      Answer(Raw::Reply("201 Created", "application/json", kind.made));
      auto [diags, posts] = Create(kind, /*kept=*/true);
      EXPECT_EQ(posts, 1u);
      ASSERT_EQ(diags.ErrorsCount(), 1u);
      const std::string& detail = diags[0].detail;
      EXPECT_TRUE(detail.starts_with(kind.waitFailed)) << detail;
      EXPECT_NE(detail.find(c.body), std::string::npos) << detail;
      EXPECT_TRUE(detail.ends_with("\n\n" + kind.*c.ending)) << detail;
    }
  }
}

// Whether this process has libcurl mapped (the file behind the soname, e.g.
// libcurl.so.4.8.0, or the shim's libcurl.so.4).
bool LibcurlMapped() {
  std::ifstream maps("/proc/self/maps");
  EXPECT_TRUE(maps.is_open());
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/libcurl.so.4") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Run under the shim, which says it is the libcurl QV_TEST_LIBCURL_VERSION
// names, in a process of its own: the configure step loads no libcurl,
// whatever its version; the first request opens it, finds it too old and
// sends nothing, and so does every request after it. A create then says
// nothing of an object. (The PostgreSQL creates: their create is their
// first request.)
TEST_F(Creates, ALibcurlTooOldIsRefusedByTheFirstRequest) {
  const char* version = std::getenv("QV_TEST_LIBCURL_VERSION");
  if (version == nullptr) {
    GTEST_SKIP() << "runs under the shim only";
  }
  EXPECT_FALSE(LibcurlMapped()) << "mapped by the configure step";
  for (const Kind& kind : Kinds()) {
    if (!kind.type.starts_with("_postgrestarn")) {
      continue;
    }
    SCOPED_TRACE(kind.type);
    auto [diags, posts] = Create(kind);
    EXPECT_EQ(posts, 0u);
    ASSERT_EQ(diags.ErrorsCount(), 1u);
    EXPECT_EQ(diags[0].detail, "Calling API: load libcurl.so.4: version " + std::string(version) +
                                   " found, 7.62.0 or later needed");
  }
  EXPECT_EQ(server_.Seen().size(), 0u);
}

}  // namespace
}  // namespace quorvex
