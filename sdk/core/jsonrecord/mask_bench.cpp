// What masking a reply body at the size limit costs, for the shapes that
// once took time growing with the square of the body, or memory many times
// it. Each shape is masked in a child process of its own, in rounds of its
// control, the shape and an ordinary plain text, all of the same size, so
// that the shape meets the machine as both controls do (a busy machine
// moves one body's time by twice or more from run to run, and moves all
// three alike). The control is ordinary JSON members, or the shape's own
// bytes under a name that is no secret. Prints the CPU time of the masking
// thread (best of the rounds) as a ratio to each control's, and the peak
// resident memory the masking added, as a ratio to the control's and as a
// multiple of the body. A shape fails that takes more than kMostTime times
// its control's time, or adds more than kMostMemory times the body; the text
// shapes of a key's words that look like secrets and of URLs that end at
// their '@' (kTextLimited) also fail past kMostTime times the plain text's.
//   mask_bench [--mib N] [--only TEXT] [--rounds N]   (TEXT: what a shape's name holds)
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
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/jsonrecord/mask.h"

namespace jr = sdk::core::jsonrecord;

namespace {

constexpr std::string_view kNames[] = {"password", "uri"};
constexpr double kMostTime = 3;
constexpr int kRounds = 7;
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

// `head`, then `before`, a word of `word` letters and digits different each
// time, and `after`, as often as fits in `size`.
std::string Words(size_t size, const std::string& head, const std::string& before, size_t word,
                  const std::string& after) {
  std::string body;
  body.reserve(size);
  body += head;
  for (uint32_t i = 0; body.size() + before.size() + word + after.size() <= size; ++i) {
    body += before;
    body += Random(word, i);
    body += after;
  }
  return body;
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> body;
  std::vector<std::string> sent;
  // The same bytes under a name that is no secret; else JsonControl.
  std::function<std::string(size_t)> control = {};
};

// Ordinary members, as a service's replies hold them.
std::string JsonControl(size_t size) {
  return Fill(size, "[", R"({"id":1,"name":"alice","message":"instance is not ready yet"},)", "0]");
}

// What a service's plain-text error page or log holds: lines of ordinary
// words, times, numbers, paths and a URL without user info, and no secret.
std::string TextControl(size_t size) {
  std::string body;
  body.reserve(size);
  char line[256];
  for (unsigned i = 0;; ++i) {
    const int n =
        i % 2 == 0
            ? std::snprintf(line, sizeof line,
                            "2026-12-17T08:%02u:%02u.%03uZ ERROR GET https://api.example.com/v1/projects/p-%u/instances/"
                            "db-%u returned 503 after %u ms: the instance is not ready yet, retrying in %u s\n",
                            i / 60 % 60, i % 60, i * 7 % 1000, i % 40, i % 9, 100 + i % 900, 1 + i % 30)
            : std::snprintf(line, sizeof line,
                            "2026-12-17T08:%02u:%02u.%03uZ WARN worker %u: disk usage on node %u is at %u percent, "
                            "%u of 512 GB used, see /var/log/app/node-%u.log\n",
                            i / 60 % 60, i % 60, i * 7 % 1000, i % 16, i % 12, 50 + i % 50, 256 + i % 256, i % 12);
    if (body.size() + static_cast<size_t>(n) > size) {
      return body;
    }
    body.append(line, static_cast<size_t>(n));
  }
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
      {"plain: a 5 KiB token echoed, percent-encoded, cut",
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
      {"plain: the request's secret, cut short, percent-encoded",
       [](size_t n) { return Fill(n, "", "eyJhbGciOiJSUzUxMiIs... a%2Bb%2Fc ", ""); },
       {"eyJhbGciOiJSUzUxMiIsInR5cCI6IkpXVCJ9", "zq://app:a+b/c@h"}},
      // One secret the size of the body.
      {"a password of 'a %41' fills the body", repeated("password"), {}, repeated("username")},
      {"a password of random letters fills the body", random("password"), {}, random("username")},
      {"a secret element's text split by comments", split("password"), {}, split("username")},
      {"plain: secret names", [](size_t n) { return Fill(n, "", "password=x uri: 'y' assertion ", ""); }, {}},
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
      {"plain: lines of 'DB_PASSWORD: ' and different secrets",
       [](size_t n) { return Words(n, "", "DB_PASSWORD: ", 10, "\n"); }, {}},
      {"plain: one key, then secret-looking words to the end",
       [](size_t n) { return Fill(n, "client_secret: ", "Xk9mP2vL7q Ab3dE5gH7j ", ""); }, {}},
      {"plain: one key, then different secret-looking words",
       [](size_t n) { return Words(n, "client_secret: ", "", 10, " "); }, {}},
      {"plain: lines of a key, blanks and ':'", plain("x_api_key   :\n"), {}},
      {"JSON: a text of 'a//b@'", json_text("a//b@"), {}},
      {"plain: URLs with user info", plain("see zq://u:Xk9mP2@h/x "), {}},
      {"plain: URLs with user info, word after word", plain("zq://u:Xk9mP2@h/x "), {}},
      {"plain: URLs with different user info", [](size_t n) { return Words(n, "", "zq://u:", 8, "@h/x "); }, {}},
      {"plain: URLs that end at their '@'", plain("zq://u:Xk9mP2@ "), {}},
      {"plain: words of ':' and '//' that end in '@'", plain("a:b//c@ "), {}},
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

// What Run measures: the control, the shape, the plain text.
enum { kControl, kShape, kText };

// The shape between its control and the plain text, round after round, in a
// child of their own: a thread's CPU time still grows on a busy machine (its
// core's caches and its sibling are shared, the clock rate changes), so each
// body is timed next to the others, and the best of each taken, many times.
// Large blocks are mapped and unmapped as they come and go (a fixed
// threshold: glibc's own would rise with the blocks freed), so that the
// peak resident memory from a reset of it is what masking held at once.
bool Run(const Shape& shape, const std::function<std::string(size_t)>& control, size_t size, int rounds,
         Measure (&m)[3]) {
  int fds[2];
  if (pipe(fds) != 0) {
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    const std::string bodies[] = {control(size), shape.body(size), TextControl(size)};
    Measure r[3];
    for (int i = 0; i < rounds; ++i) {
      for (int b : {kControl, kShape, kText}) {
        Mask(bodies[b], shape.sent, r[b]);
      }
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

// The text shapes an ordinary text of the same size is a measure of too:
// the words after a key, each judged whether it looks like a secret, and
// URLs whose user info ends at an '@' with no host after it.
constexpr std::string_view kTextLimited[] = {
    "plain: lines of 'DB_PASSWORD: '",
    "plain: lines of 'DB_PASSWORD: ' and different secrets",
    "plain: one key, then secret-looking words to the end",
    "plain: one key, then different secret-looking words",
    "plain: one line of 'client_secret: '",
    "plain: URLs that end at their '@'",
    "plain: words of ':' and '//' that end in '@'",
    "plain: one long word of ':' and '//'",
};
bool IsTextLimited(std::string_view name) {
  return std::find(std::begin(kTextLimited), std::end(kTextLimited), name) != std::end(kTextLimited);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 8;
  int rounds = kRounds;
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0) {
      mib = static_cast<size_t>(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = argv[i + 1];
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  const size_t size = mib << 20;
  const std::vector<Shape> shapes = Shapes();
  for (const std::string_view name : kTextLimited) {
    if (std::none_of(shapes.begin(), shapes.end(), [&](const Shape& shape) { return shape.name == name; })) {
      std::printf("mask_bench: no shape is named \"%.*s\"\n", static_cast<int>(name.size()), name.data());
      return 1;
    }
  }
  std::vector<const Shape*> run;
  int width = 0;
  for (const Shape& shape : shapes) {
    if (std::string_view(shape.name).find(only) != std::string_view::npos) {
      run.push_back(&shape);
      width = std::max(width, static_cast<int>(std::strlen(shape.name)) + (shape.control ? 4 : 0));
    }
  }
  std::printf("Masking a %zu MiB reply body: CPU time, best of %d rounds of a control, the shape and a text, in one\n"
              "process. Control: ordinary JSON members, or (*) the same bytes under a name that is no secret. Text:\n"
              "ordinary log lines, a limit only for a key's words and URLs that end at '@', else its ratio is in ( ).\n"
              "Memory: the most resident memory masking added. Limits: %.0fx the control's time, %.0fx the text's,\n"
              "%.2fx the body.\n",
              mib, rounds, kMostTime, kMostTime, kMostMemory);
  std::printf("  %-*s %9s %9s %6s %9s %-7s  %9s %9s %6s %6s\n", width, "", "time", "control", "ratio", "text", " ratio",
              "memory", "control", "ratio", "body");
  int over_control = 0;
  int over_text = 0;
  int over_body = 0;
  for (const Shape* shape : run) {
    Measure m[3];
    if (!Run(*shape, shape->control ? shape->control : JsonControl, size, rounds, m)) {
      std::printf("  %-*s failed\n", width, shape->name);
      return 1;
    }
    const bool text = IsTextLimited(shape->name);
    const double to_control = m[kShape].seconds / m[kControl].seconds;
    const double to_text = m[kShape].seconds / m[kText].seconds;
    const double body = m[kShape].peak_mib / static_cast<double>(mib);
    const bool fails[] = {to_control > kMostTime, text && to_text > kMostTime, body > kMostMemory};
    over_control += fails[0];
    over_text += fails[1];
    over_body += fails[2];
    std::string over;
    for (int i = 0; i < 3; ++i) {
      if (fails[i]) {
        char what[32];
        std::snprintf(what, sizeof what, i == 0 ? "%.0fx control" : i == 1 ? "%.0fx text" : "%.2fx body",
                      i == 2 ? kMostMemory : kMostTime);
        over += (over.empty() ? "  over " : ", ") + std::string(what);
      }
    }
    char ratio[16];
    std::snprintf(ratio, sizeof ratio, text ? " %.2fx " : "(%.2fx)", to_text);
    const std::string name = std::string(shape->name) + (shape->control ? " (*)" : "");
    std::printf("  %-*s %6.1f ms %6.1f ms %5.2fx %6.1f ms %-7s  %5.1f MiB %5.1f MiB %5.2fx %5.2fx  shown %zu bytes%s\n",
                width, name.c_str(), m[kShape].seconds * 1e3, m[kControl].seconds * 1e3, to_control,
                m[kText].seconds * 1e3, ratio, m[kShape].peak_mib, m[kControl].peak_mib,
                m[kShape].peak_mib / std::max(m[kControl].peak_mib, 0.1), body, m[kShape].shown, over.c_str());
  }
  if (over_control + over_text + over_body > 0) {
    std::printf("mask_bench: of the shapes, %d took more than %.0f times their control's time, %d of the text shapes "
                "more than %.0f times the plain text's, %d added more than %.2f times the body\n",
                over_control, kMostTime, over_text, kMostTime, over_body, kMostMemory);
    return 1;
  }
  return 0;
}
