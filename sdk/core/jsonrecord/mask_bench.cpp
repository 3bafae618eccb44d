// What masking a reply body at the size limit costs, for the shapes that
// once took time growing with the square of the body, or memory many times
// it: each shape is masked in a child process of its own, next to a control
// body of the same size, made of ordinary members or of the shape's own
// bytes under a name that is no secret. Prints the CPU time (best of three) and
// the peak resident memory the masking added, each also as a ratio to the
// control's, and the memory as a multiple of the body. A shape that takes
// more than kMostTime times its control's time, or adds more than
// kMostMemory times the body, fails it.
//   mask_bench [--mib N] [--only TEXT]   (TEXT: part of a shape's name)
#include <sys/wait.h>
#include <time.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sdk/core/jsonrecord/mask.h"

namespace jr = sdk::core::jsonrecord;

namespace {

constexpr std::string_view kNames[] = {"password", "uri"};
constexpr double kMostTime = 3;
// About twice the body: the text shown, and the texts as decoded.
constexpr double kMostMemory = 2.25;

// `head`, then `item` as often as fits in `size`, then `tail`.
std::string Fill(size_t size, const std::string& head, const std::string& item, const std::string& tail) {
  std::string body;
  body.reserve(size);
  body += head;
  while (body.size() + item.size() + tail.size() <= size) {
    body += item;
  }
  body += tail;
  return body;
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> body;
  std::vector<std::string> sent;
  // The same bytes under a name that is no secret; else the first shape.
  std::function<std::string(size_t)> control = {};
};

// Letters and digits that repeat no run of them: a secret as a service makes one.
std::string Random(size_t size, uint32_t seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(size, ' ');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = kAlphabet[(seed >> 16) % 62];
  }
  return out;
}

std::vector<Shape> Shapes() {
  const std::string pw = "QZJV+WXKY/JQ-7f3a9Q";
  const std::string long_pw = Random(512 << 10, 1);
  const std::string token = "eyJ" + Random(5 << 10, 2);
  std::vector<std::string> distinct;
  for (int i = 0; i < 64; ++i) {
    distinct.push_back(std::string(4000, 'a') + std::to_string(i));
  }
  auto json_text = [](std::string item) {
    return [item](size_t n) { return Fill(n, R"({"m":")", item, "\"}"); };
  };
  auto xml_text = [](std::string item) { return [item](size_t n) { return Fill(n, "<r>", item, "</r>"); }; };
  auto plain = [](std::string item) { return [item](size_t n) { return Fill(n, "", item, ""); }; };
  // One member's value fills the body, under `name`.
  auto member = [](std::function<std::string(size_t)> value) {
    return [value](std::string name) {
      return [value, name](size_t n) {
        const std::string head = R"({"code":500,"message":"user not created",")" + name + R"(":")";
        return head + value(n - head.size() - 2) + "\"}";
      };
    };
  };
  auto repeated = member([](size_t n) { return Fill(n, "", "a %41", ""); });
  auto random = member([](size_t n) { return Random(n, 3); });
  auto split = [](std::string name) {
    return [name](size_t n) { return Fill(n, "<r><" + name + ">", "abcd<!-- -->", "</" + name + "></r>"); };
  };
  return {
      {"control: ordinary JSON members",
       [](size_t n) { return Fill(n, "[", R"({"id":1,"name":"alice","message":"instance is not ready yet"},)", "0]"); },
       {}},
      {"XML text of '&'", [](size_t n) { return Fill(n, "<r>", "&", "</r>"); }, {}},
      {"XML '&#' and digits without ';'", [](size_t n) { return Fill(n, "<r>", "&#000000000000000000000000000000000", "</r>"); }, {}},
      {"XML references in many texts", [](size_t n) { return Fill(n, "<r>", "<a>&#00065;&lt;</a>", "</r>"); }, {}},
      {"XML texts the reader refuses", [](size_t n) { return Fill(n, "<r>", "<a>&#0;</a>", "</r>"); }, {}},
      {"XML text split by sections and comments",
       [](size_t n) { return Fill(n, "<r><password>QZJV+WXKY/JQ-7f3a9Q</password><m>", "QZJV<![CDATA[+WX]]>KY<!-- -->/JQ ", "</m></r>"); },
       {}},
      {"a secret echoed in every member",
       [pw](size_t n) { return Fill(n, "[", R"({"password":")" + pw + R"(","m":"refused )" + pw + R"( for x"},)", "0]"); },
       {}},
      {"a 512 KiB password echoed whole",
       [long_pw](size_t n) {
         return Fill(n, R"({"password":")" + long_pw + R"(","m":")", "refused " + long_pw + " for alice, ", "\"}");
       },
       {}},
      {"a 5 KiB token echoed, percent-encoded, cut",
       [token](size_t n) { return Fill(n, "", "bad " + token + " x%51%5a " + token.substr(0, 4000) + "... ", ""); },
       {token, "QZ" + token.substr(0, 10)}},
      {"64 secrets of 4000 bytes, one prefix",
       [distinct](size_t n) {
         std::string head = "{";
         for (const std::string& d : distinct) {
           head += "\"password\":\"" + d + "\",";
         }
         return Fill(n, head + "\"m\":\"", "a", "\"}");
       },
       {}},
      {"different secrets fill the body",
       [](size_t n) {
         std::string body = "[";
         for (uint32_t i = 0; body.size() + 40 < n; ++i) {
           body += R"({"password":")" + Random(24, i) + "\"},";
         }
         return body + "0]";
       },
       {}},
      {"the request's secret, cut short, percent-encoded",
       [](size_t n) { return Fill(n, "", "eyJhbGciOiJSUzUxMiIs... a%2Bb%2Fc ", ""); },
       {"eyJhbGciOiJSUzUxMiIsInR5cCI6IkpXVCJ9", "zq://app:a+b/c@h"}},
      // One secret the size of the body.
      {"a password of 'a %41' fills the body", repeated("password"), {}, repeated("username")},
      {"a password of random letters fills the body", random("password"), {}, random("username")},
      {"a secret element's text split by comments", split("password"), {}, split("username")},
      {"secret names in plain text", [](size_t n) { return Fill(n, "", "password=x uri: 'y' assertion ", ""); }, {}},
      // Runs of each form a text gives a secret name a value in.
      {"JSON: a text of 'uri:'", json_text("uri:"), {}},
      {"JSON: a text of 'password='", json_text("password="), {}},
      {"JSON: a text of '\"password\":'", json_text(R"(\"password\":)"), {}},
      {"JSON: a text of '<password>'", json_text("<password>"), {}},
      {"JSON: a text of 'password '", json_text("password "), {}},
      {"JSON: a text of 'password is set to: '", json_text("password is set to: "), {}},
      {"JSON: members named 'password'", [](size_t n) { return Fill(n, "{", R"("password":)", "1}"); }, {}},
      {"XML: a text of 'uri:'", xml_text("uri:"), {}},
      {"XML: a text of 'password='", xml_text("password="), {}},
      {"XML: a text of '\"password\":'", xml_text(R"("password":)"), {}},
      {"XML: a text of '&lt;password&gt;'", xml_text("&lt;password&gt;"), {}},
      {"XML: attributes named 'password'", [](size_t n) { return Fill(n, "<r", " password='x'", "/>"); }, {}},
      {"XML: an attribute of 'password='", [](size_t n) { return Fill(n, "<r a='", "password=", "'/>"); }, {}},
      {"XML: elements named 'password'", [](size_t n) { return Fill(n, "<r>", "<password>", "</r>"); }, {}},
      {"plain: 'uri:'", plain("uri:"), {}},
      {"plain: 'password='", plain("password="), {}},
      {"plain: '\"password\":'", plain(R"("password":)"), {}},
      {"plain: '<password>'", [](size_t n) { return Fill(n, "x", "<password>", ""); }, {}},
      {"plain: 'password '", plain("password "), {}},
      {"plain: 'password is set to: '", plain("password is set to: "), {}},
      {"plain: 'password Xk9#mP2$vL7q '", plain("password Xk9#mP2$vL7q "), {}},
      {"plain: a name, then ' is' to the end", [](size_t n) { return Fill(n, "password", " is", ""); }, {}},
      {"plain: 'password ('", plain("password ("), {}},
      {"plain: a name, then '(' to the end", [](size_t n) { return Fill(n, "password ", "(", ""); }, {}},
      {"plain: names in a URL prose gives", [](size_t n) { return Fill(n, "uri https://h/", "password:x/", ""); },
       {}},
      {"plain: names in a path prose gives", [](size_t n) { return Fill(n, "uri /", "password:/", ""); }, {}},
      {"plain: names in a path's query prose gives",
       [](size_t n) { return Fill(n, "uri /v1/users?", "password:x&", ""); }, {}},
      {"plain: 'x_api_key= '", plain("x_api_key= "), {}},
      {"JSON: members named 'clientSecret'", [](size_t n) { return Fill(n, "{", R"("clientSecret":)", "1}"); }, {}},
      {"plain: 'password `'", plain("password `"), {}},
      // Keys beyond ASCII: every key is asked whether it names a secret.
      {"JSON: members with keys beyond ASCII",
       [](size_t n) { return Fill(n, "{", "\"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87\":\"\xc3\xa9\",", "\"n\":1}"); }, {}},
      {"JSON: a list of one character beyond ASCII", [](size_t n) { return Fill(n, "[", "\"\xc3\xa9\",", "0]"); }, {}},
      {"XML: elements named beyond ASCII",
       [](size_t n) { return Fill(n, "<r>", "<\xc3\xa9 \xc3\xa9='\xc3\xa9'>\xc3\xa9</\xc3\xa9>", "</r>"); }, {}},
      {"plain: keys beyond ASCII before '='", plain("\xc3\xa9\xc3\xa9=x "), {}},
      // Every key is read word by word.
      {"JSON: members named in capitals",
       [](size_t n) { return Fill(n, "{", R"("ABCDEFGHIJKLMNOPQRS":"v",)", "\"n\":1}"); }, {}},
      {"JSON: a key of many words", [](size_t n) { return Fill(n, "{\"", "a_", "\":1}"); }, {}},
      // A line's key, and a URL's user info, in every text.
      {"plain: lines of 'DB_PASSWORD: '", plain("DB_PASSWORD: Xk9mP2vL7q\n"), {}},
      {"plain: lines of a key, blanks and ':'", plain("x_api_key   :\n"), {}},
      {"JSON: a text of 'a//b@'", json_text("a//b@"), {}},
      {"plain: URLs with user info", plain("see zq://u:Xk9mP2@h/x "), {}},
      // What a value must be to hide, and the shapes secret scanners know.
      {"JSON: lines of 'db_password: v' in a text", json_text(R"(db_password: v\n)"), {}},
      {"JSON: lines of 'db_password: ' and a secret in a text", json_text(R"(db_password: Xk9mP2vL7q\n)"), {}},
      {"JSON: lines of 'X-Auth-Token: ' in a text", json_text(R"(X-Auth-Token: Xk9mP2vL7q\n)"), {}},
      {"JSON: a text of '\\\"pwd\\\":1,'", json_text(R"(\"pwd\":1,)"), {}},
      {"plain: one line of 'client_secret: '", plain("client_secret: Xk9mP2vL7q "), {}},
      {"JSON: strings in a secret object",
       [](size_t n) { return Fill(n, R"({"password":{"rules":[)", R"("is too short","Xk9mP2vL7q",)", "0]}}"); }, {}},
      {"JSON: name/value pairs",
       [](size_t n) { return Fill(n, "[", R"({"name":"PGPASSWORD","value":"Xk9mP2vL7q"},)", "0]"); }, {}},
      {"plain: name/value pairs in YAML", plain("- name: PGPASSWORD\n  value: Xk9mP2vL7q\n"), {}},
      {"XML: name/value pairs",
       [](size_t n) { return Fill(n, "<r>", "<e><name>PGPASSWORD</name><value>Xk9mP2vL7q</value></e>", "</r>"); }, {}},
      {"XML: attributes named 'value'",
       [](size_t n) { return Fill(n, "<r name='PGPASSWORD'", " value='x'", "/>"); }, {}},
      {"plain: a pair's name quoted to the end", [](size_t n) { return Fill(n, "", "name: 'a ", ""); }, {}},
      {"plain: PEM private key blocks",
       plain("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n"), {}},
      {"plain: PEM lines of other labels", plain("-----BEGIN CERTIFICATE-----\n"), {}},
      {"plain: signed URLs", plain("https://b.example/o?X-Zq-Signature=abc123&sig=def%2B456&se=2 "), {}},
      {"plain: Authorization lines", plain("Authorization: Basic dXNlcjpwYXNz\n"), {}},
      {"plain: ODBC 'PWD={'", plain("PWD={Xk9;mP2vL7q};"), {}},
      {"plain: 'PWD={' to the end", [](size_t n) { return Fill(n, "PWD={", "}}", ""); }, {}},
      // Every rule in every text: bracketed text, key lines with members on
      // them, echoed lists and objects, the shapes read last.
      {"bracketed text: JSON strings, then a word", [](size_t n) { return Fill(n, "[", R"("a b",)", "x]"); }, {}},
      {"bracketed text: lines of '[warn] '", plain("[warn] the password is Xk9mP2vL7q\n"), {}},
      {"JSON: one key's line of members", json_text(R"(db_password: invalid; \"client_secret\": \"sunshinesky\", )"),
       {}},
      {"plain: one key's line of members and credentials",
       plain(R"(db_password: invalid; "client_secret": "sunshinesky", Authorization: none, )"), {}},
      {"plain: echoed lists", plain(R"({"api_keys":["Xk9mP2vL7q","is too short"]} )"), {}},
      {"JSON: echoed objects", json_text(R"({\"password\":{\"value\":\"sunshinesky\",\"n\":[1,2]}} )"), {}},
      {"plain: a secret's lists nested to the end", [](size_t n) { return Fill(n, R"({"password":)", "[", ""); }, {}},
      {"plain: one long word of ':' and '//'", plain("a:b//c@"), {}},
      {"JSON: one long word of ':' and '//'", json_text("://@:"), {}},
      {"JSON: pairs, the value first",
       [](size_t n) { return Fill(n, "[", R"({"value":"Xk9mP2vL7q","name":"PGPASSWORD"},)", "0]"); }, {}},
      {"plain: form fields percent-encoded", plain("dsn=Server%3Ddb%3BPWD%3DXk9mP2vL7q%3B&"), {}},
      {"plain: command lines", plain("curl -u app:Xk9mP2vL7q https://h --password sunshinesky\n"), {}},
      {"JSON escapes", [](size_t n) { return Fill(n, "[\"", R"(\u0041\ud83d\ude00\/)", "\"]"); }, {}},
      {"a value cut off, echoed before",
       [](size_t n) { return Fill(n, R"({"m":")", "xxxx-yyyy ", R"(","password":"xxxx-y)"); },
       {}},
      {"UTF-16 XML", [](size_t n) {
         std::string ascii = Fill(n / 2, "<r>", "<m>QZJV&#43;WXKY</m>", "</r>");
         std::string out;
         out.reserve(n);
         for (char c : ascii) {
           out += c;
           out += '\0';
         }
         return out;
       },
       {}},
  };
}

// A field of /proc/self/status, in KiB.
long StatusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) {
      return std::atol(line.c_str() + field.size());
    }
  }
  return 0;
}

// The CPU time this thread has had: unlike the time on the clock, it does not
// grow while other work on a busy machine holds the cores.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Measure {
  double seconds = 1e9;  // the best
  double peak_mib = 0;   // the most
  size_t shown = 0;
};

// Masks `body`, adding to what `m` holds.
void Mask(const std::string& body, const std::vector<std::string>& sent, Measure& m) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS:");
  const double start = CpuSeconds();
  const std::string shown = jr::MaskBody(body, {.names = kNames, .values = sent});
  m.seconds = std::min(m.seconds, CpuSeconds() - start);
  m.shown = shown.size();
  m.peak_mib = std::max(m.peak_mib, static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0);
}

// The shape and its control, in a child of their own, each masked three
// times, one after the other, so that both meet the machine as it is then.
// Large blocks are mapped and unmapped as they come and go (a fixed
// threshold: glibc's own would rise with the blocks freed), so that the
// peak resident memory from a reset of it is what masking held at once.
bool Run(const Shape& shape, const std::function<std::string(size_t)>& control, size_t size, Measure (&m)[2]) {
  int fds[2];
  if (pipe(fds) != 0) {
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    const std::string bodies[] = {control(size), shape.body(size)};
    Measure r[2];
    for (int i = 0; i < 3; ++i) {
      Mask(bodies[0], shape.sent, r[0]);
      Mask(bodies[1], shape.sent, r[1]);
    }
    const bool ok = write(fds[1], &r, sizeof r) == sizeof r;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  const bool ok = read(fds[0], &m, sizeof m) == sizeof m;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 8;
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0) {
      mib = static_cast<size_t>(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = argv[i + 1];
    }
  }
  const size_t size = mib << 20;
  std::printf("Masking a %zu MiB reply body, CPU time, best of 3, next to a control: ordinary JSON members, or\n"
              "(*) the same bytes under a name that is no secret. Memory: the most resident memory masking added.\n",
              mib);
  std::printf("  %-48s %10s %10s %6s  %9s %9s %6s %6s\n", "", "time", "control", "ratio", "memory", "control", "ratio",
              "body");
  const std::vector<Shape> shapes = Shapes();
  bool failed = false;
  for (const Shape& shape : shapes) {
    if (&shape == &shapes.front() || std::string_view(shape.name).find(only) == std::string_view::npos) {
      continue;
    }
    Measure m[2];
    if (!Run(shape, shape.control ? shape.control : shapes.front().body, size, m)) {
      std::printf("  %-48s failed\n", shape.name);
      return 1;
    }
    const std::string name = std::string(shape.name) + (shape.control ? " (*)" : "");
    std::printf("  %-48s %7.1f ms %7.1f ms %5.2fx  %5.1f MiB %5.1f MiB %5.2fx %5.2fx  shown %zu bytes\n", name.c_str(),
                m[1].seconds * 1e3, m[0].seconds * 1e3, m[1].seconds / m[0].seconds, m[1].peak_mib, m[0].peak_mib,
                m[1].peak_mib / std::max(m[0].peak_mib, 0.1), m[1].peak_mib / static_cast<double>(mib), m[1].shown);
    failed = failed || m[1].seconds > kMostTime * m[0].seconds || m[1].peak_mib > kMostMemory * static_cast<double>(mib);
  }
  if (failed) {
    std::printf("mask_bench: a shape took more than %.0f times its control's time, or added more than %.2f times "
                "the body\n",
                kMostTime, kMostMemory);
    return 1;
  }
  return 0;
}
