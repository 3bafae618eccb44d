// What masking a reply body at the size limit costs, for the shapes that
// once took time growing with the square of the body: each shape is masked
// in a child process of its own, next to a control body of the same size
// made of ordinary members. Prints the time (best of three), its ratio to
// the control's, and the peak resident memory the masking added, as a
// multiple of the body. scripts/bench runs it. A shape that takes more
// than kMostRatio times the control fails it: time growing with the square
// of an 8 MiB body would be hundreds of times the control's.
//   mask_bench [--mib N] [--only TEXT]   (TEXT: part of a shape's name)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/core/jsonrecord/mask.h"

namespace jr = sdk::core::jsonrecord;

namespace {

constexpr std::string_view kNames[] = {"password", "uri"};
constexpr double kMostRatio = 10;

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
      {"secret names in plain text", [](size_t n) { return Fill(n, "", "password=x uri: 'y' assertion ", ""); }, {}},
      // Runs of each form a text gives a secret name a value in.
      {"JSON: a text of 'uri:'", json_text("uri:"), {}},
      {"JSON: a text of 'password='", json_text("password="), {}},
      {"JSON: a text of '\"password\":'", json_text(R"(\"password\":)"), {}},
      {"JSON: a text of '<password>'", json_text("<password>"), {}},
      {"JSON: a text of 'password '", json_text("password "), {}},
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

long MaxRSSKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Measure {
  double seconds;
  double peak_mib;
  size_t shown;
};

// In a child, so that each peak is its own.
bool Run(const Shape& shape, size_t size, Measure& m) {
  int fds[2];
  if (pipe(fds) != 0) {
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string body = shape.body(size);
    const long before = MaxRSSKiB();
    Measure r{1e9, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::string shown = jr::MaskBody(body, {.names = kNames, .values = shape.sent});
      r.seconds = std::min(r.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      r.shown = shown.size();
    }
    r.peak_mib = static_cast<double>(MaxRSSKiB() - before) / 1024.0;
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
  std::printf("Masking a %zu MiB reply body (best of 3; memory: peak resident added, times the body):\n", mib);
  double control = 0;
  bool slow = false;
  for (const Shape& shape : Shapes()) {
    if (control != 0 && std::string_view(shape.name).find(only) == std::string_view::npos) {
      continue;
    }
    Measure m{};
    if (!Run(shape, size, m)) {
      std::printf("  %-52s failed\n", shape.name);
      return 1;
    }
    if (control == 0) {
      control = m.seconds;
    }
    std::printf("  %-52s %7.1f ms  %5.2fx control  %6.1f MiB %4.1fx  shown %zu bytes\n", shape.name, m.seconds * 1e3,
                m.seconds / control, m.peak_mib, m.peak_mib / static_cast<double>(mib), m.shown);
    slow = slow || m.seconds > kMostRatio * control;
  }
  if (slow) {
    std::printf("mask_bench: a shape took more than %.0f times the control\n", kMostRatio);
    return 1;
  }
  return 0;
}
