// Whatever a user create, a user read or a token endpoint answers, at any
// status and in any form, the error text, the diagnostic and the log line
// made of it show no run of a secret: through the generated operations and
// the token flows against a loopback server.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/test_support.h"
#include "sdk/core/clients/clients_test_util.h"
#include "sdk/core/clients/key_flow.h"
#include "sdk/core/clients/token_flow.h"
#include "sdk/core/clients/workload_identity_flow.h"
#include "sdk/core/runtime/client.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"
#include "sdk/services/sqlservertarn/v3beta1api/client.h"

namespace quorvex::internal::utils {
namespace {

namespace pg = sdk::services::postgrestarn::v3alpha1api;
namespace alpha = sdk::services::sqlservertarn::v3alpha1api;
namespace beta = sdk::services::sqlservertarn::v3beta1api;
namespace clients = sdk::core::clients;
namespace config = sdk::core::config;

// Chosen secrets are written in letters that nothing else in the texts has
// four of in a row; the key flow's assertion is random, so for it eight. The
// password has characters that a URI's user information encodes.
const std::string kPassword = "QZJV+WXKY/JQ";
const std::string kUri = "zqjv://xk:QZJV%2BWXKY%2FJQ@vkyq.zq:9";
const std::string kAccessToken = "XKQZ.JVWY.QZXKJV";
const std::string kFederated = clients::testutil::TokenWithExp(-1, "wkqzjvxy") + "VQXZKJ";
const std::string kBearer = "JXQZVKWYZQXJMNBVCWZLKJHGFDSAPOIUYT";

std::string Escaped(const std::string& value) {
  // As a JSON text may hold it: the first letter as \u escape, "/" as "\/".
  std::string out = "\\u00" + fmt::format("{:02x}", value[0]);
  for (char c : value.substr(1)) {
    out += c == '/' ? std::string("\\/") : std::string(1, c);
  }
  return out;
}

std::string UTF16(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

struct Member {
  std::string key;
  std::string value;
};

// A reply's secrets: as members, and as text in another member (a token
// request's assertion is one or the other, as its form has it).
struct Secrets {
  std::vector<Member> members;
  std::vector<std::string> echoed;
  std::string request;  // the token request's form body, echoed in a member of its own
  std::string spoil;    // makes a success reply unreadable
};

struct Form {
  const char* name;
  const char* content_type;
  bool echoes;  // the assertion is echoed as text, not as a member
  std::function<std::string(const Secrets&)> body;
};

std::string JsonMembers(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    out += ",\"" + m.key + "\":\"" + m.value + "\"";
  }
  return out;
}

std::string Echo(const Secrets& s) {
  std::string out = "\"message\":\"refused";
  for (const std::string& value : s.echoed) {
    out += " " + Escaped(value);
  }
  return out + "\"" + (s.request.empty() ? "" : ",\"request\":\"" + s.request + "\"");
}

// Each echoed value in the message, changed by `form`.
std::string EchoedAs(const Secrets& s, const std::function<std::string(const std::string&)>& form) {
  std::string out = "refused";
  for (const std::string& value : s.echoed) {
    out += " " + form(value);
  }
  return out;
}

std::string XmlMembers(const std::vector<Member>& members) {
  std::string out;
  for (const Member& x : members) {
    out += "<" + x.key + ">" + x.value + "</" + x.key + ">";
  }
  return out;
}

const Form kForms[] = {
    {"JSON members", "application/json", false,
     [](const Secrets& s) { return "{\"code\":1,\"name\":\"alice\"" + JsonMembers(s.members) + s.spoil + "}"; }},
    {"echoed in another member", "application/json", true,
     [](const Secrets& s) { return "{\"name\":\"alice\"," + Echo(s) + JsonMembers(s.members) + s.spoil + "}"; }},
    {"XML elements", "application/xml", false,
     [](const Secrets& s) { return "<r><name>alice</name>" + XmlMembers(s.members) + "<x/></r>"; }},
    {"XML attributes", "application/xml", false,
     [](const Secrets& s) {
       std::string out = "<r name=\"alice\"><u";
       for (const Member& x : s.members) {
         out += " " + x.key + "=\"" + x.value + "\"";
       }
       return out + "/></r>";
     }},
    {"UTF-16 XML without a byte-order mark", "application/xml", false,
     [](const Secrets& s) { return UTF16("<r><name>alice</name>" + XmlMembers(s.members) + "</r>"); }},
    {"cut inside the last secret", "application/json", true,
     [](const Secrets& s) {
       const std::string body = "{\"name\":\"alice\"," + Echo(s) + JsonMembers(s.members);
       return body.substr(0, body.size() - 1 - s.members.back().value.size() / 2);
     }},
    // As the XML reader decodes it: a reference with leading zeros, a text
    // split by a section and a comment.
    {"XML references with leading zeros", "application/xml", true,
     [](const Secrets& s) {
       return "<r><name>alice</name><m>" + EchoedAs(s, [](const std::string& v) {
                return v.substr(0, 1) + fmt::format("&#{:08d};", v[1]) + v.substr(2);
              }) + "</m>" + XmlMembers(s.members) + "</r>";
     }},
    {"XML text split by a section and a comment", "application/xml", true,
     [](const Secrets& s) {
       return "<r><name>alice</name><m>" + EchoedAs(s, [](const std::string& v) {
                return v.substr(0, 3) + "<![CDATA[" + v.substr(3, 3) + "]]>" + v.substr(6, 2) + "<!-- -->" + v.substr(8);
              }) + "</m>" + XmlMembers(s.members) + "</r>";
     }},
    // Percent-encoded and cut-short echoes: ReplySecrets.EchoesAreShownAsWritten.
    {"only the connection string beside the password", "application/json", true,
     [](const Secrets& s) {
       std::vector<Member> members;
       for (const Member& m : s.members) {
         if (m.key != "password") {
           members.push_back(m);
         }
       }
       return "{\"name\":\"alice\",\"message\":\"" + EchoedAs(s, [](const std::string& v) { return v; }) + "\"" +
              JsonMembers(members) + s.spoil + "}";
     }},
    {"longer than the text shows", "application/json", true,
     [](const Secrets& s) {
       const std::string pad = ",\"pad\":\"" + std::string(200, '-') + "\"";
       return "{\"name\":\"alice\"" + pad + "," + Echo(s) + pad + JsonMembers(s.members) + pad +
              JsonMembers(s.members) + s.spoil + "}";
     }},
};

// A loopback server that answers every request, the token endpoint's too,
// with the case's status and body; the body may echo the request.
class Server {
 public:
  using Reply = std::function<std::string(const httplib::Request&)>;
  Server() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = status_;
      res.set_content(reply_(req), content_type_);
    };
    srv_.server.Get(".*", handler);
    srv_.server.Post(".*", handler);
  }
  void Answer(int status, std::string content_type, Reply reply) {
    std::lock_guard lock(mu_);
    status_ = status;
    content_type_ = std::move(content_type);
    reply_ = std::move(reply);
  }
  std::string URL(const std::string& path = "") const { return srv_.URL(path); }

 private:
  sdk::core::runtime::testutil::LoopbackServer srv_;
  std::mutex mu_;
  int status_ = 500;
  std::string content_type_;
  Reply reply_;
};

template <typename NewClient>
auto API(NewClient new_client, const std::string& url, std::shared_ptr<sdk::core::runtime::RoundTripper> auth) {
  auto client = new_client({config::WithEndpoint(url), config::WithCustomAuth(std::move(auth))});
  EXPECT_TRUE(client.ok()) << client.error().Message();
  return client.value()->DefaultAPI();
}

template <typename T>
base::Error Failure(const base::Result<T>& r) {
  return r.ok() ? base::New("no failure") : r.error();
}

// The static token flow: a reply that echoes the request shows its token.
std::shared_ptr<sdk::core::runtime::RoundTripper> Bearer(const std::string& token = kBearer) {
  auto flow = std::make_shared<clients::TokenFlow>();
  EXPECT_FALSE(flow->Init({token}));
  return flow;
}

// A PostgreSQL user read at `url`, authorised by `auth`.
base::Error ReadUser(const std::string& url, std::shared_ptr<sdk::core::runtime::RoundTripper> auth) {
  return Failure(API(pg::NewAPIClient, url, std::move(auth))
                     ->GetUserRequest(base::Context::Background(), "p", "eu01", "i", 7)
                     .Execute());
}

// The same read through the key flow, whose token request to `token_url`
// comes first.
base::Error ReadUserWithKey(const std::string& url, const std::string& token_url) {
  auto flow = std::make_shared<clients::KeyFlow>();
  auto key = std::make_shared<const clients::ServiceAccountKeyResponse>(
      *clients::ParseServiceAccountKey(clients::testutil::KeyDocument(false).dump()));
  if (base::Error err = flow->Init({key, clients::testutil::Key().pkcs1_pem, token_url})) {
    return err;
  }
  return ReadUser(url, flow);
}

// What the provider reports of a failed call, as the resources report it.
std::vector<std::string> Reported(const base::Error& err) {
  core::testing::LogCapture logs;
  framework::diag::Diagnostics diags;
  core::LogAndAddError(core::InitProviderContext(base::Context::Background()), diags, "Error creating user",
                       "Calling API: " + err.Message());
  std::vector<std::string> texts = {err.Message()};
  for (const auto& d : diags) {
    texts.push_back(d.summary + "\n" + d.detail);
  }
  for (const std::string& raw : logs.Raw()) {
    texts.push_back(raw);
    texts.push_back(nlohmann::json::parse(raw)["@message"].get<std::string>());
  }
  return texts;
}

// Any `run` characters of the secret in a row, also with NULs between them.
std::string Leak(const std::vector<std::string>& texts, const std::string& secret, size_t run) {
  for (size_t at = 0; at + run <= secret.size(); ++at) {
    const std::string part = secret.substr(at, run);
    std::string spread;
    for (char c : part) {
      spread += std::string(1, c) + '\0';
    }
    for (const std::string& text : texts) {
      if (text.find(part) != std::string::npos || text.find(spread.substr(0, spread.size() - 1)) != std::string::npos) {
        return part;
      }
    }
  }
  return "";
}

struct Kind {
  const char* name;
  int success;
  std::vector<Member> members;
  std::string spoil;  // makes a success reply unreadable
  std::string assertion_key;  // a token request's: its assertion must not show either,
  size_t assertion_run = 0;   // not even this many of its characters in a row
  std::function<base::Error(const Server&)> call;
};

std::vector<Kind> Kinds() {
  const Member password{"password", kPassword};
  const Member uri{"uri", kUri};
  const Member access{"access_token", kAccessToken};
  auto create_pg = [](const Server& s) {
    pg::CreateUserRequestPayload payload;
    payload.SetName("alice");
    return Failure(API(pg::NewAPIClient, s.URL(), Bearer())
                       ->CreateUserRequest(base::Context::Background(), "p", "eu01", "i")
                       .CreateUserRequestPayload(payload)
                       .Execute());
  };
  auto create_sqlserver = [](auto new_client, auto payload) {
    payload.SetUsername("alice");
    payload.SetRoles({"login"});
    return [new_client, payload](const Server& s) {
      return Failure(API(new_client, s.URL(), Bearer())
                         ->CreateUserRequest(base::Context::Background(), "p", "eu01", "i")
                         .CreateUserRequestPayload(payload)
                         .Execute());
    };
  };
  auto read_beta = [](const Server& s) {
    return Failure(
        API(beta::NewAPIClient, s.URL(), Bearer())->GetUserRequest(base::Context::Background(), "p", "eu01", "i", 7).Execute());
  };
  auto key_flow = [](const Server& s) { return ReadUserWithKey(s.URL(), s.URL("/token")); };
  auto workload_flow = [](const Server& s) {
    auto flow = std::make_shared<clients::WorkloadIdentityFederationFlow>();
    if (base::Error err = flow->Init({s.URL("/token"), "sa@example.invalid", [](const base::Context&) {
                                        return base::Result<std::string>(kFederated);
                                      }})) {
      return err;
    }
    return ReadUser(s.URL(), flow);
  };
  const std::string x = ",\"x\":1";
  const std::string soon = ",\"expires_in\":\"soon\"";
  return {
      // A PostgreSQL reply may carry the connection string too.
      {"PostgreSQL user create", 201, {password, uri}, x, "", 0, create_pg},
      {"SQL Server v3alpha1 user create", 201, {password, uri}, x, "", 0,
       create_sqlserver(alpha::NewAPIClient, alpha::CreateUserRequestPayload())},
      {"SQL Server v3beta1 user create", 201, {password, uri}, x, "", 0,
       create_sqlserver(beta::NewAPIClient, beta::CreateUserRequestPayload())},
      {"SQL Server user read", 200, {password, uri}, x, "", 0, read_beta},
      // The key flow's assertion is random: no eight of it in a row.
      {"key flow token", 200, {access}, soon, "assertion", 8, key_flow},
      {"workload identity token", 200, {access}, soon, "client_assertion", 4, workload_flow},
  };
}

TEST(ReplySecrets, NoRunOfASecretIsShownOrLogged) {
  Server server;
  for (const Kind& kind : Kinds()) {
    for (const Form& form : kForms) {
      for (int status : {kind.success, 400, 409, 500}) {
        const std::string name = std::string(kind.name) + ", " + form.name + ", " + std::to_string(status);
        std::string assertion;  // what the token request carried; the reply is made under the server's lock
        server.Answer(status, form.content_type, [&](const httplib::Request& req) {
          Secrets secrets{kind.members, {}, {}, kind.spoil};
          for (const Member& m : kind.members) {
            secrets.echoed.push_back(m.value);
          }
          if (req.has_header("Authorization")) {
            secrets.echoed.push_back(req.get_header_value("Authorization"));
          }
          if (!kind.assertion_key.empty()) {
            assertion = req.get_param_value(kind.assertion_key);
            secrets.echoed.push_back(assertion);
            if (form.echoes) {
              secrets.request = req.body;
            } else {
              secrets.members.push_back({kind.assertion_key, assertion});
            }
          }
          return form.body(secrets);
        });
        const base::Error err = kind.call(server);
        server.Answer(500, "text/plain", [](const httplib::Request&) { return "no case"; });
        ASSERT_TRUE(err) << name;
        const std::vector<std::string> texts = Reported(err);
        for (const Member& m : kind.members) {
          EXPECT_EQ(Leak(texts, m.value, 4), "") << name << ":\n" << err.Message();
        }
        EXPECT_EQ(Leak(texts, kBearer, 4), "") << name << ":\n" << err.Message();
        if (!kind.assertion_key.empty()) {
          ASSERT_FALSE(assertion.empty()) << name;
          EXPECT_EQ(Leak(texts, assertion, kind.assertion_run), "") << name << ":\n" << err.Message();
        }
        // What is not secret is still shown.
        if (kind.assertion_key.empty() || status != kind.success) {
          EXPECT_NE(err.Message().find("alice"), std::string::npos) << name << ":\n" << err.Message();
        }
      }
    }
  }
}

// What the error text of a user create shows of the reply's body, written
// out: the reply's password and connection string and the request's bearer
// token echoed as a service may echo them, escaped in any way or cut short
// on either side of where a cut starts to hide (two thirds of the 12
// characters of the password, 12 of the token's 34), and what is not secret.
TEST(ReplySecrets, EchoesAreShownAsWritten) {
  Server server;
  const std::string long_token = "eyJ" + std::string(5 << 10, 'Q') + "ZKJV";
  const std::string members = R"("password":"QZJV+WXKY/JQ","uri":"zqjv://xk:QZJV%2BWXKY%2FJQ@vkyq.zq:9")";
  struct Case {
    const char* name;
    const char* content_type;
    std::string body;
    std::string shown;  // after "Body: "
    std::string token = kBearer;
  } cases[] = {
      {"the password as user info, its slash escaped", "application/json",
       R"({"message":"login app:QZJV+WXKY%2FJQ@vkyq.zq refused",)" + members + "}",
       R"({"message":"login app:***@vkyq.zq refused","password":"***","uri":"***"})"},
      {"the password escaped, hex digits in either case", "application/json",
       R"({"message":"QZJV%2bWXKY%2FJQ refused",)" + members + "}",
       R"({"message":"*** refused","password":"***","uri":"***"})"},
      {"the password cut below where a cut hides", "application/json",
       R"({"message":"login QZJV+WX... refused",)" + members + "}",
       R"({"message":"login QZJV+WX... refused","password":"***","uri":"***"})"},
      {"the password cut where a cut hides", "application/json",
       R"({"message":"login QZJV+WXK... refused",)" + members + "}",
       R"({"message":"login ***... refused","password":"***","uri":"***"})"},
      {"the token cut below where a cut hides", "text/plain", "Bearer JXQZVKWYZQX... refused",
       "Bearer JXQZVKWYZQX... refused"},
      {"the token cut where a cut hides", "text/plain", "Bearer JXQZVKWYZQXJ... refused", "Bearer ***... refused"},
      {"the connection string cut in its password", "application/json",
       R"({"message":"dial zqjv://xk:QZJV+WXK... refused",)" + members + "}",
       R"({"message":"dial zqjv://xk:***... refused","password":"***","uri":"***"})"},
      {"its scheme and host, a literal", "application/json",
       R"({"message":"dial zqjv://vkyq.zq:9 refused","scheme":"zqjv","tls":true,)" + members + "}",
       R"({"message":"dial zqjv://vkyq.zq:9 refused","scheme":"zqjv","tls":true,"password":"***","uri":"***"})"},
      {"plain prose", "text/plain", "user exists with password S3CR3Tpw7f3a9Q", "user exists with password ***"},
      {"plain prose naming no value", "text/plain", "password is required; name is required",
       "password is required; name is required"},
      {"beside a long token", "text/plain", "database is busy, retry later", "database is busy, retry later",
       long_token},
      {"a long token echoed", "text/plain", "bad token " + long_token + " here", "bad token *** here", long_token},
  };
  for (const Case& c : cases) {
    server.Answer(409, c.content_type, [&](const httplib::Request&) { return c.body; });
    pg::CreateUserRequestPayload payload;
    payload.SetName("alice");
    const base::Error err = Failure(API(pg::NewAPIClient, server.URL(), Bearer(c.token))
                                        ->CreateUserRequest(base::Context::Background(), "p", "eu01", "i")
                                        .CreateUserRequestPayload(payload)
                                        .Execute());
    ASSERT_TRUE(err) << c.name;
    const std::string text = err.Message();
    const size_t body = text.find(", Body: ");
    ASSERT_NE(body, std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.substr(body + 8), c.shown + "\n") << c.name;
  }
}

// A password in an endpoint's URL shows nowhere when the call fails before
// any reply: the error names the URL with its user info as "xxxxx".
TEST(ReplySecrets, NoPasswordOfAnEndpointIsShownOrLogged) {
  Server server;
  sdk::core::runtime::testutil::RefusingPort refusing;
  // Escaped as user info must be: the password holds a "/".
  const std::string escaped = sdk::core::runtime::QueryEscape(kPassword);
  const std::string refused = "http://app:" + escaped + "@" + refusing.HostPort();
  // As written, the slash makes a URL no parser takes.
  const std::string unparsable = "http://app:" + kPassword + "@" + refusing.HostPort();
  const struct {
    const char* name;
    std::function<base::Error()> call;
  } cases[] = {
      {"service endpoint", [&] { return ReadUser(refused, Bearer()); }},
      {"service endpoint that does not parse", [&] { return ReadUser(unparsable, Bearer()); }},
      {"token endpoint", [&] { return ReadUserWithKey(server.URL(), refused + "/token"); }},
      {"token endpoint that does not parse", [&] { return ReadUserWithKey(server.URL(), unparsable + "/token"); }},
  };
  for (const auto& c : cases) {
    const base::Error err = c.call();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(Leak(Reported(err), kPassword, 4), "") << c.name << ":\n" << err.Message();
    EXPECT_EQ(Leak(Reported(err), escaped, 4), "") << c.name << ":\n" << err.Message();
    EXPECT_NE(err.Message().find("\"http://xxxxx@" + refusing.HostPort() + "/"), std::string::npos)
        << c.name << ":\n" << err.Message();
  }
}

// A mistyped endpoint, the service's or the token endpoint, shows the
// password of its user info nowhere, whatever text stands around it; the
// error names the URL with what stands between its scheme and its last '@'
// as "xxxxx", and of a transfer that failed only libcurl's reason, as its
// own text names the host and port it read, which may be the user info
// mistyped.
TEST(ReplySecrets, NoPasswordOfAMistypedEndpointIsShownOrLogged) {
  Server server;
  sdk::core::runtime::testutil::RefusingPort refusing;
  const std::string host = refusing.HostPort();
  const std::string password = "QZJVWXKYJQ";
  const std::string path = "/v3alpha1/projects/p/regions/eu01/instances/i/users/7";
  const std::string no_connection = "Couldn't connect to server";
  const std::string unreached = "\nCheck the service's endpoint: it could not be reached.";
  const struct {
    const char* name;
    std::string endpoint;
    std::string shown;   // the error text
    bool token = false;  // the endpoint is the token endpoint
  } cases[] = {
      {"a leading blank", " http://admin:" + password + "@127.0.0.1:9",
       "parse \" http://xxxxx@127.0.0.1:9" + path + "\": Bad scheme"},
      {"no scheme", "admin:" + password + "@127.0.0.1:9",
       "parse \"admin:xxxxx@127.0.0.1:9" + path + "\": Unsupported URL scheme"},
      {"a '!' in the scheme", "ht!tp://admin:" + password + "@127.0.0.1:9",
       "parse \"xxxxx@127.0.0.1:9" + path + "\": Bad scheme"},
      {"a '!' in the scheme, a bad host", "ht!tp://admin:" + password + "@bad host",
       "parse \"xxxxx@bad host" + path + "\": Bad scheme"},
      {"a bad port", "http://admin:" + password + "@127.0.0.1:99999",
       "parse \"http://xxxxx@127.0.0.1:99999" + path + "\": Port number was not a decimal number between 0 and "
       "65535"},
      {"an unknown scheme", "zq://admin:" + password + "@127.0.0.1:9",
       "parse \"zq://xxxxx@127.0.0.1:9" + path + "\": Unsupported URL scheme"},
      {"one slash", "http:/admin:" + password + "@" + host,
       "Get \"http://xxxxx@" + host + path + "\": " + no_connection + unreached},
      {"an upper-case scheme", "HTTP://admin:" + password + "@" + host,
       "Get \"http://xxxxx@" + host + path + "\": " + no_connection + unreached},
      {"a raw '@'", "http://admin:" + password + "@x@127.0.0.1:9",
       "parse \"http://xxxxx@127.0.0.1:9" + path + "\": Bad hostname"},
      {"a blank in the host", "http://admin:" + password + "@bad host",
       "parse \"http://xxxxx@bad host" + path + "\": Bad hostname"},
      {"no ':' after the scheme", "http//admin:" + password + "@127.0.0.1:9",
       "parse \"http//xxxxx@127.0.0.1:9" + path + "\": Bad scheme"},
      {"no ':' after the scheme, https", "https//admin:" + password + "@127.0.0.1:9",
       "parse \"https//xxxxx@127.0.0.1:9" + path + "\": Bad scheme"},
      {"one slash, no ':'", "http/admin:" + password + "@127.0.0.1:9",
       "parse \"http/xxxxx@127.0.0.1:9" + path + "\": Bad scheme"},
      // libcurl reads the user name and the password's digits as the host and
      // port it names: the error gives only its reason.
      {"the user name's ':' lost: it reads as host and port", "http://" + host + "/Zq7~" + password + "@127.0.0.1:9",
       "Get \"http://xxxxx@127.0.0.1:9" + path + "\": " + no_connection + unreached},
      {"three slashes, the token endpoint", "http:///admin:" + password + "@" + host + "/token",
       "Get \"" + server.URL() + path + "\": get new access token: Post \"http:///xxxxx@" + host + "/token\": " +
           no_connection + "\nCheck the token endpoint (token_custom_endpoint, QUORVEX_TOKEN_BASEURL), or try again "
                           "later.",
       true},
  };
  for (const auto& c : cases) {
    const base::Error err = c.token ? ReadUserWithKey(server.URL(), c.endpoint) : ReadUser(c.endpoint, Bearer());
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.shown) << c.name;
    EXPECT_EQ(Leak(Reported(err), password, 4), "") << c.name << ":\n" << err.Message();
  }
}

}  // namespace
}  // namespace quorvex::internal::utils
