// Error texts show reply bodies as jsonrecord::MaskBody gives them. Whatever
// the body, the text shown holds no control character (which a terminal
// does not draw), never the secret the request carried, however
// percent-encoded, nor six of its eight characters leading a run, and never
// a text under a secret member (a secret name's, or a key secret by its
// words), at any depth, as the JSON reader, or the XML reader, reads it,
// when it is plainly a secret: a text of words or a number may show
// elsewhere, as the service's own message may use them.

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "sdk/core/jsonrecord/document.h"
#include "sdk/core/jsonrecord/mask.h"
#include "sdk/core/runtime/client.h"
#include "testing/fuzz/fuzz_check.h"

namespace {

namespace jr = sdk::core::jsonrecord;

constexpr std::string_view kNames[] = {"password"};
const std::string kSent[] = {"ZQWJVMXY"};
// Two thirds of it, which hide wherever they stand.
constexpr std::string_view kSentLead = "ZQWJVM";

// Every "%XX" decoded once.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned byte = 0;
    const char* hex = s.data() + i + 1;
    if (s[i] == '%' && s.size() - i >= 3 && std::from_chars(hex, hex + 2, byte, 16).ptr == hex + 2) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Six ASCII letters or digits or more, one of them a digit: no word, number,
// date or place is so.
bool PlainlySecret(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto alnum = [&](char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return text.size() >= 6 && std::all_of(text.begin(), text.end(), alnum) && std::any_of(text.begin(), text.end(), digit);
}

// The texts a reader takes for secret that are plainly secrets: under a
// secret member, at any depth.
void SecretValues(const jr::Document::Value& node, bool secret, std::vector<std::string>& out) {
  if (secret && node.type() == jr::Document::Type::kString && PlainlySecret(node.text())) {
    out.emplace_back(node.text());
  }
  for (const jr::Document::Value& item : node.items()) {
    SecretValues(item, secret, out);
  }
  for (const jr::Document::Member& m : node.members()) {
    SecretValues(m.value, secret || jr::IsSecretKey(m.key, kNames), out);
  }
}

class Collect : public sdk::core::runtime::JsonReadable {
 public:
  base::Error ReadJSON(std::string_view body) override {
    if (auto doc = jr::Document::Parse(body); doc.ok()) {
      SecretValues(doc.value().Root(), false, values);
    }
    return {};
  }
  std::vector<std::string> values;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view body = fuzz::Input(data, size);
  const std::string shown = jr::MaskBody(body, {.names = kNames, .values = kSent});
  for (char c : shown) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r', "%s\n", shown.c_str());
  }
  FUZZ_CHECK(PercentDecoded(shown).find(kSentLead) == std::string::npos, "%s\n", shown.c_str());
  Collect read;
  (void)sdk::core::runtime::decode(read, body, "application/json");
  (void)sdk::core::runtime::decode(read, body, "application/xml");
  for (const std::string& v : read.values) {
    FUZZ_CHECK(shown.find(v) == std::string::npos, "%s\n-> %s\n", v.c_str(), shown.c_str());
  }
  return 0;
}
