/*
 * Exercises the request runtime in memory: requests are built with prepareRequest and inspected as
 * values, and reply bodies are handed straight to decode, so no test sends anything. Client()
 * supplies the configuration, Payload stands on the writing side of a body and Recorder on the
 * reading side, which lets the tests compare exact text without a real record type. The broader
 * tests loop over case tables and print the case name on failure. The last two tests cover the
 * trace ID kept through a context and the order of the steps that set up a client.
 */
#include "sdk/core/runtime/client.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "base/limits.h"
#include "sdk/core/runtime/capture.h"

namespace sdk::core::runtime {
namespace {

// The URL has no dot after {region}, so the variable's value must bring its own: "eu01." gives
// "postgrestarn.api.eu01.quorvex.cloud".
const PackageSettings kPackage{"quorvex-sdk/postgrestarn", "https://postgrestarn.api.{region}quorvex.cloud"};

// Returns a new configuration by value on each call, so a test can apply options to its copy
// without affecting the others.
config::Configuration Client() { return DefaultConfiguration(kPackage); }

// Hands out preset text as the record's JSON. With json left empty, WriteJSON still succeeds but
// yields no bytes, which the Failures test relies on.
struct Payload : JsonWritable {
  std::string json;
  base::Result<std::string> WriteJSON() const override { return json; }
};

// What decode handed to the record.
struct Recorder : JsonReadable {
  // Stays nullopt until ReadJSON runs, so a record that was never called differs from one that
  // received an empty text.
  std::optional<std::string> got;
  // Accepts any text, so an error seen in a Decode test comes from decode itself. The view is
  // copied because the text behind it may be gone once decode returns.
  base::Error ReadJSON(std::string_view body) override {
    got = std::string(body);
    return {};
  }
};

TEST(PrepareRequest, QueryEncoding) {
  struct Case {
    const char* name;
    std::string url;
    QueryParams query;
    std::string want_url;
  };
  // An existing query is merged, not appended to: "b=1" plus a=["x y"] and b=["2"] becomes
  // "a=x+y&b=1&b=2". The keys are sorted again and the URL's own value stays ahead of the added
  // one. The path, in contrast, keeps its ".." and "%2E" untouched.
  const Case cases[] = {
      {"page, size and sort in key order",
       "https://h/v3alpha1/x",
       {{"sort", {"name asc"}}, {"size", {"25"}}, {"page", {"2"}}},
       "https://h/v3alpha1/x?page=2&size=25&sort=name+asc"},
      {"brackets unescaped in keys only", "https://h/p", {{"filter[name]", {"a[b]"}}},
       "https://h/p?filter[name]=a%5Bb%5D"},
      {"query already in the URL joins the map", "https://h/p?b=1", {{"a", {"x y"}}, {"b", {"2"}}},
       "https://h/p?a=x+y&b=1&b=2"},
      {"no query", "https://h/p", {}, "https://h/p"},
      {"path sent as is", "https://h/a/../b/%2E", {}, "https://h/a/../b/%2E"},
  };
  for (const auto& c : cases) {
    auto req = prepareRequest(Client(), base::Context::Background(), c.url, "GET", std::nullopt, {}, c.query);
    // Must be an ASSERT: the next line reads through req, which holds a request only on success.
    ASSERT_TRUE(req.ok()) << c.name << ": " << req.error().Message();
    EXPECT_EQ(req->url, c.want_url) << c.name;
  }
}

TEST(PrepareRequest, BodiesAndHeaders) {
  // Body keeps only a pointer to the record, so the payload has to outlive every prepareRequest
  // call in the loop.
  Payload payload;
  payload.json = R"({"name":"<a&b>"})";
  struct Case {
    const char* name;
    std::optional<Body> body;
    HeaderParams headers;
    std::optional<std::string> want_body;
    std::string want_content_type;
  };
  // Two kinds of "nothing" are told apart: Body{nullptr} sends the text "null" and a line feed,
  // while std::nullopt sends no body at all.
  const Case cases[] = {
      {"record with line feed, HTML-safe", Body{&payload}, {{"Content-Type", "application/json"}},
       "{\"name\":\"\\u003ca\\u0026b\\u003e\"}\n", "application/json"},
      {"unset optional payload is null", Body{nullptr}, {{"Content-Type", "application/json"}}, "null\n",
       "application/json"},
      {"no body, no content type", std::nullopt, {{"Accept", "application/json"}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto req = prepareRequest(Client(), base::Context::Background(), "https://h/p", "POST", c.body, c.headers, {});
    ASSERT_TRUE(req.ok()) << c.name << ": " << req.error().Message();
    EXPECT_EQ(req->body, c.want_body) << c.name;
    EXPECT_EQ(req->header.Get("Content-Type"), c.want_content_type) << c.name;
    // Compares the whole list of values, so a second User-Agent entry would fail as well as a
    // wrong one.
    EXPECT_EQ(req->header.Values("User-Agent"), std::vector<std::string>{"quorvex-sdk/postgrestarn"}) << c.name;
  }
  // An option is a function applied to the configuration. The agent it sets must replace the
  // package's own instead of joining it.
  auto cfg = Client();
  ASSERT_TRUE(config::WithUserAgent("quorvex-terraform-provider/0.0.24-alpha")(cfg).ok());
  auto req = prepareRequest(cfg, base::Context::Background(), "https://h/p", "GET", std::nullopt, {}, {});
  EXPECT_EQ(req->header.Values("User-Agent"), std::vector<std::string>{"quorvex-terraform-provider/0.0.24-alpha"});
}

TEST(PrepareRequest, Failures) {
  Payload empty;
  auto bad_url = prepareRequest(Client(), base::Context::Background(), "::not a url", "GET", std::nullopt, {}, {});
  EXPECT_FALSE(bad_url.ok());
  auto bad_port =
      prepareRequest(Client(), base::Context::Background(), "https://app:S3cr3t@h:99999/p", "GET", std::nullopt, {}, {});
  ASSERT_FALSE(bad_port.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test: the reason after
  // the colon is left open. The user info must appear masked as "xxxxx" in the message.
  EXPECT_EQ(bad_port.error().Message().rfind("parse \"https://xxxxx@h:99999/p\": ", 0), 0u)
      << bad_port.error().Message();
  auto bad_method = prepareRequest(Client(), base::Context::Background(), "https://h/p", "GE T", std::nullopt, {}, {});
  ASSERT_FALSE(bad_method.ok());
  EXPECT_EQ(bad_method.error().Message(), "net/http: invalid method \"GE T\"");
  // The record reports success but writes nothing, and that is refused instead of sending an empty
  // body. The expected message ends in a line feed.
  auto no_bytes = prepareRequest(Client(), base::Context::Background(), "https://h/p", "POST", Body{&empty},
                                 {{"Content-Type", "application/json"}}, {});
  ASSERT_FALSE(no_bytes.ok());
  EXPECT_EQ(no_bytes.error().Message(), "invalid body type application/json\n");
}

TEST(Decode, ByContentType) {
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    std::optional<std::string> want_read;  // what the record received
    std::string want_error;
  };
  // The empty body comes with no content type and still succeeds, so emptiness is tested before
  // the type. In the XML cases the root's name is dropped, "7" stays a string, and the repeated
  // "list" element becomes an array.
  const Case cases[] = {
      {"empty body", "", "", std::nullopt, ""},
      {"no content type", "{}", "", std::nullopt, "undefined response type"},
      {"html", "{}", "text/html", std::nullopt, "undefined response type"},
      {"x-json is not JSON", "{}", "application/x-json", std::nullopt, "undefined response type"},
      {"capitals", "{}", "APPLICATION/JSON", "{}", ""},
      {"charset", "{}", "application/json; charset=utf-8", "{}", ""},
      {"text/json", "{}", "text/json", "{}", ""},
      {"problem+json", "{}", "application/problem+json", "{}", ""},
      {"xml as the record's JSON", "<Error><code>7</code><message>m</message><list>a</list><list>b</list></Error>",
       "application/xml", R"({"code":"7","message":"m","list":["a","b"]})", ""},
      {"text/xml", "<r><nested><a>1</a></nested></r>", "text/xml", R"({"nested":{"a":"1"}})", ""},
      {"xml with a DTD is refused", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", "text/xml", std::nullopt,
       "xml: documents with a DTD are not accepted"},
  };
  for (const auto& c : cases) {
    Recorder record;
    base::Error err = decode(record, c.body, c.content_type);
    EXPECT_EQ(err.Message(), c.want_error) << c.name;
    EXPECT_EQ(record.got, c.want_read) << c.name;
  }
}

// Elements nested depth deep with no text inside: 2 gives "<a><a></a></a>", 0 an empty string.
std::string NestedXml(size_t depth) {
  std::string xml;
  for (size_t i = 0; i < depth; ++i) {
    xml += "<a>";
  }
  for (size_t i = 0; i < depth; ++i) {
    xml += "</a>";
  }
  return xml;
}

// Deep XML is refused at the depth JSON is, never with a stack overflow.
TEST(Decode, XmlNestingIsBoundedLikeJson) {
  const size_t limit = base::kMaxNestingDepth;
  struct Case {
    const char* name;
    size_t depth;
    bool refused;
  };
  for (const Case& c : {Case{"at the limit", limit, false}, Case{"one deeper", limit + 1, true},
                        Case{"50,000 levels", 50000, true}}) {
    Recorder record;
    base::Error err = decode(record, NestedXml(c.depth), "application/xml");
    if (c.refused) {
      EXPECT_EQ(err.Message(), "xml: exceeded max depth") << c.name;
      EXPECT_FALSE(record.got) << c.name;
    } else {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      // The innermost element is text; each one around it an object.
      std::string want;
      // Writing i + 2 < depth avoids unsigned wrap-around. The root's name is not kept, so depth 4
      // gives three objects: two opened here, then {"a":""}, then two closing braces. The depth
      // must be at least 2, or the brace count below would wrap.
      for (size_t i = 0; i + 2 < c.depth; ++i) {
        want += R"({"a":)";
      }
      want += R"({"a":""})" + std::string(c.depth - 2, '}');
      EXPECT_EQ(record.got, want) << c.name;
    }
  }
}

// Many distinct siblings take linear time: 160,000 of them once took a minute.
TEST(Decode, XmlWithManySiblingsIsLinear) {
  constexpr int kSiblings = 160000;
  std::string xml = "<r>";
  std::string want = "{";
  for (int i = 0; i < kSiblings; ++i) {
    std::string n = std::to_string(i);
    xml += "<e" + n + ">" + n + "</e" + n + ">";
    want += (i ? ",\"e" : "\"e") + n + "\":\"" + n + "\"";
  }
  xml += "<e0>again</e0></r>";
  // The closing extra "e0" turns the first entry into an array that stays in first position. The 8
  // is the length of "e0":"0" with its quotes.
  want.replace(want.find(R"("e0":"0")"), 8, R"("e0":["0","again"])");
  want += "}";
  Recorder record;
  auto start = std::chrono::steady_clock::now();
  base::Error err = decode(record, xml, "text/xml");
  // Taken before the comparison, so only decode is timed.
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(record.got, want);
  // Linear takes well under a second even on a loaded machine; quadratic took 65 s.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(PathParameters, EscapedAndRefused) {
  std::string path = "/v3alpha1/projects/{projectId}/instances/{instanceId}/users/{userId}";
  ASSERT_TRUE(SetPathParameter(path, "projectId", "a/b c").ok());
  // Shows which characters a path segment keeps: $ & + : = @ ~ pass through, while ; , and ? are
  // escaped.
  ASSERT_TRUE(SetPathParameter(path, "instanceId", "x;y,z?$&+:=@~").ok());
  ASSERT_TRUE(SetPathParameter(path, "userId", parameterValueToString(int32_t{-5}, "userId")).ok());
  EXPECT_EQ(path, "/v3alpha1/projects/a%2Fb%20c/instances/x%3By%2Cz%3F$&+:=@~/users/-5");
  struct Case {
    const char* value;
    const char* want;
  };
  for (const Case c : {Case{"", "path parameter \"instanceId\" is empty"},
                       Case{" \t", "path parameter \"instanceId\" is blank"},
                       Case{".", "path parameter \"instanceId\" must not be \".\""},
                       Case{"..", "path parameter \"instanceId\" must not be \"..\""}}) {
    // Each case starts from a fresh path, and the second check requires a refused value to leave
    // it unchanged.
    std::string p = "/instances/{instanceId}";
    EXPECT_EQ(SetPathParameter(p, "instanceId", c.value).Message(), c.want);
    EXPECT_EQ(p, "/instances/{instanceId}");
  }
}

TEST(Parameters, QueryHeadersAndIsNil) {
  QueryParams query;
  int32_t page = 0;
  // The pointer is followed, and a value of 0 is still added as "0", not treated as absent.
  parameterAddToHeaderOrQuery(query, "page", &page, "form", "");
  parameterAddToHeaderOrQuery(query, "size", int64_t{-10}, "form", "");
  parameterAddToHeaderOrQuery(query, "size", std::string("x"), "form", "");
  // With "csv" the second call rewrites the list to the single entry "a,b", whereas the two "size"
  // values above stay separate entries.
  parameterAddToHeaderOrQuery(query, "ids", std::string("a"), "form", "csv");
  parameterAddToHeaderOrQuery(query, "ids", std::string("b"), "form", "csv");
  EXPECT_EQ(query, (QueryParams{{"ids", {"a,b"}}, {"page", {"0"}}, {"size", {"-10", "x"}}}));

  EXPECT_EQ(selectHeaderAccept({}), "");
  // The match ignores case, but the result is the lower-case spelling, not the listed one.
  EXPECT_EQ(selectHeaderAccept({"text/plain", "Application/JSON"}), "application/json");
  EXPECT_EQ(selectHeaderAccept({"text/plain", "text/csv"}), "text/plain,text/csv");
  EXPECT_EQ(selectHeaderContentType({"text/plain", "text/csv"}), "text/plain");

  std::optional<std::vector<int>> absent_list;
  std::optional<std::vector<int>> empty_list = std::vector<int>{};
  std::shared_ptr<std::string> null_text;
  EXPECT_TRUE(IsNil(absent_list));
  EXPECT_FALSE(IsNil(empty_list));
  EXPECT_TRUE(IsNil(null_text));
  EXPECT_FALSE(IsNil(std::string()));
  EXPECT_FALSE(IsNil(0));
  EXPECT_TRUE(IsNil(std::array<int, 2>{}));
  EXPECT_FALSE(IsNil(std::array<int, 2>{0, 1}));
  EXPECT_TRUE(IsNil(std::function<void()>()));
}

TEST(Capture, TraceId) {
  base::Context plain = base::Context::Background();
  auto slot = std::make_shared<ResponseSlot>();
  base::Context captured = WithCaptureHTTPResponse(plain, slot);
  EXPECT_EQ(GetTraceId(plain), "");
  EXPECT_EQ(GetTraceId(captured), "");  // empty slot
  // A value of another type under the plain key text does not count.
  EXPECT_EQ(GetTraceId(plain.WithValue("httpResponse", std::string("x"))), "");

  auto response = std::make_shared<Response>();
  // Both spellings name the same header, so it holds two values and the first, "t-1", is the one
  // returned.
  response->header.Add("X-Trace-ID", "t-1");
  response->header.Add("x-trace-id", "t-2");
  StoreHTTPResponse(captured, response);
  // A context derived from the captured one must still lead to the same slot.
  EXPECT_EQ(GetTraceId(captured.WithField("k", 1)), "t-1");
  StoreHTTPResponse(captured, nullptr);  // a later failed send empties it again
  EXPECT_EQ(GetTraceId(captured), "");
}

TEST(NewClientConfiguration, Steps) {
  auto transport = std::shared_ptr<RoundTripper>();
  std::vector<std::string> calls;
  // Records the server URL as it stands when authentication is set up. A URL with the region
  // already filled in shows that the region step ran first.
  auto setup = [&](config::Configuration& cfg) -> base::Result<std::shared_ptr<RoundTripper>> {
    calls.push_back(cfg.Servers.front().URL);
    if (cfg.CustomAuth == nullptr) {
      return base::New("no credentials");
    }
    return cfg.CustomAuth;
  };
  auto custom = DefaultTransport();
  auto ok = NewClientConfiguration(kPackage, {config::WithCustomAuth(custom), config::WithRegion("eu01")}, setup);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->HTTPClient->Transport(), custom);
  EXPECT_EQ(ok->HTTPClient->Timeout(), std::chrono::nanoseconds(0));
  EXPECT_EQ(calls, std::vector<std::string>{"https://postgrestarn.api.eu01.quorvex.cloud"});

  auto failing = [](config::Configuration&) { return base::New("boom"); };
  // Each failure carries its step's prefix. None of these three calls has custom authentication,
  // so setup would fail too if reached; seeing the option or region error instead shows that the
  // earlier step ends the sequence.
  EXPECT_EQ(NewClientConfiguration(kPackage, {failing}, setup).error().Message(), "configuring the client: boom");
  EXPECT_EQ(NewClientConfiguration(kPackage, {config::WithRegion("eu02")}, setup).error().Message(),
            "configuring region: the provided region is not available for this API, available regions are: [eu01]");
  EXPECT_EQ(NewClientConfiguration(kPackage, {config::WithRegion("eu01")}, setup).error().Message(),
            "setting up authentication: no credentials");
}

}  // namespace
}  // namespace sdk::core::runtime
