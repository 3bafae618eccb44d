// The engine on small records of its own: what the PostgreSQL package does
// not exercise (64-bit members, one-ofs, lenient reading, times), the writer's
// escaping and the masking of secrets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/jsonrecord/document.h"
#include "sdk/core/jsonrecord/enum.h"
#include "sdk/core/jsonrecord/mask.h"
#include "sdk/core/jsonrecord/reader.h"
#include "sdk/core/jsonrecord/table.h"
#include "sdk/core/jsonrecord/writer.h"

namespace sdk::core::jsonrecord {
namespace {

// A body, and what its masked text shows.
struct Shown {
  const char* name;
  std::string body;
  std::string shown;
};
void ExpectShown(std::initializer_list<Shown> cases) {
  for (const struct Shown& c : cases) {
    EXPECT_EQ(MaskBody(c.body), c.shown) << c.name;
  }
}

class Edition : public TextEnum<Edition> {
 public:
  using TextEnum::TextEnum;
  static const EnumInfo& Info();
};
constexpr std::string_view kEditions[] = {"Standard", "developer"};
constexpr EnumInfo kEditionInfo{"Edition", EnumBase::kText, kEditions, {}};
const EnumInfo& Edition::Info() { return kEditionInfo; }

class Count : public NumberEnum<Count, std::int32_t> {
 public:
  using NumberEnum::NumberEnum;
  static const EnumInfo& Info();
};
constexpr std::int64_t kCounts[] = {1, 3};
constexpr EnumInfo kCountInfo{"Count", EnumBase::kInt32, {}, kCounts};
const EnumInfo& Count::Info() { return kCountInfo; }

// A record without required members, nested and read on its own.
struct File {
  std::optional<std::int32_t> FileNumber;
  std::optional<std::string> FilePath;
  static const RecordInfo& Info();
};
constexpr FieldInfo kFileFields[] = {
    Field<&File::FileNumber>("file_number", "FileNumber", kOptional),
    Field<&File::FilePath>("file_path", "FilePath", kOptional),
};
constexpr RecordInfo kFileInfo = Record<File>("File", kFileFields);
const RecordInfo& File::Info() { return kFileInfo; }

struct FromBackup {
  std::string Type;
  static const RecordInfo& Info();
};
constexpr FieldInfo kFromBackupFields[] = {Field<&FromBackup::Type>("type", "Type", kRequired)};
constexpr RecordInfo kFromBackupInfo = Record<FromBackup>("FromBackup", kFromBackupFields);
const RecordInfo& FromBackup::Info() { return kFromBackupInfo; }

struct FromBucket {
  std::string Secret;
  std::optional<std::vector<File>> Files;
  std::string Type;
  static const RecordInfo& Info();
};
constexpr FieldInfo kFromBucketFields[] = {
    Field<&FromBucket::Secret>("s3_access_secret", "S3AccessSecret", kRequired),
    Field<&FromBucket::Files>("s3_files", "S3Files", kRequired),
    Field<&FromBucket::Type>("type", "Type", kRequired),
};
constexpr RecordInfo kFromBucketInfo = Record<FromBucket>("FromBucket", kFromBucketFields);
const RecordInfo& FromBucket::Info() { return kFromBucketInfo; }

struct Source {
  std::shared_ptr<FromBackup> Backup;
  std::shared_ptr<FromBucket> Bucket;
  static const OneOfInfo& Info();
};
constexpr OneOfAlternative kSourceAlternatives[] = {
    Alternative<&Source::Backup>("BACKUP", "FromBackup"),
    Alternative<&Source::Bucket>("EXTERNAL_S3", "FromBucket"),
};
constexpr OneOfInfo kSourceInfo{"Source", "type", kSourceAlternatives};
const OneOfInfo& Source::Info() { return kSourceInfo; }

struct Restore {
  std::optional<Count> Copies;
  std::optional<Edition> Edition_;
  std::int64_t Id = 0;
  std::optional<Time> When;
  Source Src;
  static const RecordInfo& Info();
};
constexpr FieldInfo kRestoreFields[] = {
    Field<&Restore::Copies>("copies", "Copies", kOptional),
    Field<&Restore::Edition_>("edition", "Edition", kOptional),
    Field<&Restore::Id>("id", "Id", kRequired),
    Field<&Restore::Src>("source", "Source", kRequired),
    Field<&Restore::When>("when", "When", kOptional),
};
constexpr RecordInfo kRestoreInfo = Record<Restore>("Restore", kRestoreFields);
const RecordInfo& Restore::Info() { return kRestoreInfo; }

std::string ReadRestore(std::string_view json, Restore* out = nullptr) {
  Restore r;
  base::Error err = ReadStrict(json, Restore::Info(), &r);
  if (out != nullptr) {
    *out = r;
  }
  return err.Message();
}

TEST(StrictReader, SixtyFourBitMembersTakeTheWholeRange) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;
  } cases[] = {
      {"max", R"({"id":9223372036854775807,"source":null})", ""},
      {"min", R"({"id":-9223372036854775808,"source":null})", ""},
      {"beyond", R"({"id":9223372036854775808,"source":null})",
       "json: cannot unmarshal number 9223372036854775808 into field _Restore.id of type int64"},
      {"fraction", R"({"id":2.5,"source":null})",
       "json: cannot unmarshal number 2.5 into field _Restore.id of type int64"},
      {"exponent", R"({"id":1e3,"source":null})",
       "json: cannot unmarshal number 1e3 into field _Restore.id of type int64"},
      {"int32 enumeration out of range", R"({"copies":3000000000,"id":1,"source":null})",
       "json: cannot unmarshal number 3000000000 into field _Restore.copies of type int32"},
      {"negative enumeration value", R"({"copies":-1,"id":1,"source":null})", "-1 is not a valid Count"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadRestore(c.json), c.error) << c.name;
  }
}

TEST(OneOf, TheDiscriminatorChoosesTheAlternative) {
  struct Case {
    const char* name;
    const char* source;
    const char* error;
    bool backup;
    bool bucket;
  } cases[] = {
      {"backup", R"({"type":"BACKUP"})", "", true, false},
      {"bucket", R"({"s3_access_secret":"k","s3_files":[{"file_number":1}],"type":"EXTERNAL_S3"})", "", false, true},
      {"unknown discriminator keeps any members", R"({"type":"backup","anything":1})", "", false, false},
      {"no discriminator", R"({"x":1})", "", false, false},
      {"discriminator not text", R"({"type":1})", "", false, false},
      {"null", "null", "", false, false},
      {"undeclared member in the alternative", R"({"type":"BACKUP","x":1})",
       R"(failed to unmarshal Source as FromBackup: json: unknown field "x")", false, false},
      {"undeclared member below a lenient element", R"({"s3_access_secret":"k","s3_files":[{"y":2}],"type":"EXTERNAL_S3"})",
       R"(failed to unmarshal Source as FromBucket: json: unknown field "y")", false, false},
      {"missing member in the alternative", R"({"type":"EXTERNAL_S3"})",
       "failed to unmarshal Source as FromBucket: no value given for required property s3_access_secret", false, false},
      {"array", "[1]", "failed to unmarshal JSON into map for the discriminator lookup", false, false},
  };
  for (const auto& c : cases) {
    Restore r;
    std::string json = std::string(R"({"id":1,"source":)") + c.source + "}";
    EXPECT_EQ(ReadRestore(json, &r), c.error) << c.name;
    EXPECT_EQ(r.Src.Backup != nullptr, c.backup) << c.name;
    EXPECT_EQ(r.Src.Bucket != nullptr, c.bucket) << c.name;
  }
}

TEST(OneOf, WritesTheFirstHeldAlternativeAndRefusesAnEmptyOne) {
  Restore r;
  r.Id = 7;
  auto empty = Marshal(kRestoreInfo, &r);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "json: error calling MarshalJSON for type Source: unexpected end of JSON input");

  r.Src.Bucket = std::make_shared<FromBucket>();
  r.Src.Backup = std::make_shared<FromBackup>(FromBackup{"BACKUP"});
  auto both = Marshal(kRestoreInfo, &r);
  ASSERT_TRUE(both.ok()) << both.error().Message();
  EXPECT_EQ(both.value(), R"({"id":7,"source":{"type":"BACKUP"}})");
}

// Storing what a text holds takes at most 14 times its size: beyond, the
// read is refused before anything is stored. A list of empty objects would
// take 48 bytes for every 3.
TEST(StrictReader, RefusesTextsWhoseValuesTakeTooMuchToStore) {
  struct Case {
    const char* name;
    std::string item;
    const char* error;
  } cases[] = {
      {"numbered files", R"({"file_number":1})", ""},
      {"empty files", "{}", "json: storing the values of this text would take more than 14 times its size"},
  };
  for (const auto& c : cases) {
    std::string json = R"({"id":1,"source":{"s3_access_secret":"k","type":"EXTERNAL_S3","s3_files":[)" + c.item;
    while (json.size() < (2 << 20)) {
      json += "," + c.item;
    }
    Restore r;
    EXPECT_EQ(ReadRestore(json + "]}}", &r), c.error) << c.name;
    EXPECT_EQ(r.Src.Bucket != nullptr, *c.error == '\0') << c.name;
  }
}

TEST(LenientReader, IgnoresUndeclaredMembersAndKeepsWhatItRead) {
  File f;
  EXPECT_TRUE(Unmarshal(R"({"file_path":"a","other":[1,{"x":2}],"FILE_NUMBER":4})", kFileInfo, &f).ok());
  EXPECT_EQ(f.FilePath, "a");
  EXPECT_EQ(f.FileNumber, 4);

  File partial;
  base::Error err = Unmarshal(R"({"file_number":"x","file_path":"b"})", kFileInfo, &partial);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal string into field File.file_number of type int32");
  EXPECT_EQ(partial.FilePath, "b");

  File untouched;
  untouched.FileNumber = 9;
  EXPECT_TRUE(Unmarshal("null", kFileInfo, &untouched).ok());
  EXPECT_EQ(untouched.FileNumber, 9);
}

TEST(Enumerations, CompareExactly) {
  EXPECT_TRUE(Edition("developer").IsValid());
  EXPECT_FALSE(Edition("Developer").IsValid());
  EXPECT_FALSE(Edition("").IsValid());
  EXPECT_FALSE(Count(0).IsValid());
  EXPECT_TRUE(Count(3).IsValid());

  Edition e("Standard");
  EXPECT_EQ(e.UnmarshalJSON(R"("Enterprise")").Message(), "Enterprise is not a valid Edition");
  EXPECT_EQ(e.value(), "Standard");
  EXPECT_EQ(e.UnmarshalJSON("null").Message(), " is not a valid Edition");
  EXPECT_EQ(e.UnmarshalJSON("1").Message(), "json: cannot unmarshal number into value of type string");
  EXPECT_TRUE(e.UnmarshalJSON(R"("developer")").ok());
  EXPECT_EQ(e.value(), "developer");
}

TEST(Time, WritesRFC3339WithTheFractionItNeeds) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09.500Z", "2024-05-06T07:08:09.5Z"},
      {"2024-05-06T07:08:09.123456789+02:00", "2024-05-06T07:08:09.123456789+02:00"},
      {"2024-12-31T23:30:00-05:30", "2024-12-31T23:30:00-05:30"},
      {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().Message();
    EXPECT_EQ(t->Format(), c.written);
  }
  EXPECT_EQ(Time{}.Format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::Parse("2024-05-06T07:08:09").error().Message(),
            R"(parsing time "2024-05-06T07:08:09" as RFC 3339: missing zone offset)");
  EXPECT_FALSE(Time::Parse("2023-02-29T00:00:00Z").ok());
  EXPECT_FALSE(Time::Parse("2024-05-06T24:00:00Z").ok());

  Restore r;
  r.Src.Backup = std::make_shared<FromBackup>();
  EXPECT_EQ(ReadRestore(R"({"id":1,"source":null,"when":"yesterday"})"),
            R"(parsing time "yesterday" as RFC 3339: malformed date or time)");
  EXPECT_EQ(ReadRestore(R"({"id":1,"source":null,"when":5})"), "Time.UnmarshalJSON: input is not a JSON string");
}

TEST(Writer, EscapesTextAsTheServicesExpect) {
  struct Case {
    const char* name;
    std::string in;
    const char* out;
  } cases[] = {
      {"html", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u2028\u2029")"},
      {"invalid UTF-8", "a\xff" "b\xc3", R"("a\ufffdb\ufffd")"},
      {"UTF-8 and DEL kept", "\xc3\xa9\x7f", "\"\xc3\xa9\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(Document, RefusesWhatIsNotOneJSONValue) {
  for (const char* text : {"", "{", "{} x", "[1,]", "{\"a\" 1}", "nul"}) {
    EXPECT_FALSE(Document::Parse(text).ok()) << text;
  }
  auto deep = Document::Parse(std::string(10001, '[') + std::string(10001, ']'));
  EXPECT_FALSE(deep.ok());
  auto doc = Document::Parse(R"( {"b":1,"a":2,"b":3} )");
  ASSERT_TRUE(doc.ok());
  std::vector<std::pair<std::string_view, std::string_view>> members;
  for (const Document::Member& m : doc->Root().members()) {
    members.emplace_back(m.key, m.value.text());
  }
  EXPECT_EQ(members, (decltype(members){{"b", "1"}, {"a", "2"}, {"b", "3"}}));
}

constexpr std::string_view kBucketSecrets[] = {"S3AccessSecret", "s3_access_secret"};

std::string Shown(std::string_view body, std::span<const std::string> sent = {}) {
  return MaskBody(body, {.names = kBucketSecrets, .values = sent});
}

std::string UTF16(std::string_view ascii, bool big_endian) {
  std::string out;
  for (char c : ascii) {
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST(Mask, HidesSecretValuesInBrokenAndCutBodies) {
  const std::string sent[] = {"eyJ.s3nt.v4lue"};
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"json", R"({"s3_access_secret":"k3y","type":"x"})", R"({"s3_access_secret":"***","type":"x"})"},
      {"any case, spaces, nested", R"([{"S3_Access_Secret" : "a\"b", "n":1}])", R"([{"S3_Access_Secret" : "***", "n":1}])"},
      {"cut off", R"({"s3_access_secret":"k3y-v)", R"({"s3_access_secret":"***)"},
      {"not a string", R"({"s3_access_secret":12345})", R"({"s3_access_secret":***})"},
      {"an object, walked", R"({"s3_access_secret":{"a":["k3y}-v4lue","is short"]},"n":1})",
       R"({"s3_access_secret":{"a":["***","is short"]},"n":1})"},
      {"no colon", R"({"s3_access_secret" "k3y"})", R"({"s3_access_secret" "***"})"},
      {"a bare key", R"({s3_access_secret: k3y})", R"({s3_access_secret: ***})"},
      {"token members", R"({"access_token":"a.b.c","ID_TOKEN":"d.e.f","refresh_token":1})",
       R"({"access_token":"***","ID_TOKEN":"***","refresh_token":***})"},
      // Keys as the reader decodes and folds them.
      {"escaped key", R"({"s3_\u0061ccess_secret":"k3y"})", R"({"s3_\u0061ccess_secret":"***"})"},
      {"long s escaped", R"({"s3_acce\u017fs_secret":"k3y"})", R"({"s3_acce\u017fs_secret":"***"})"},
      {"long s", "{\"s3_acce\xc5\xbfs_secret\":\"k3y\"}", "{\"s3_acce\xc5\xbfs_secret\":\"***\"}"},
      {"surrogate pair", R"({"\ud83d\ude00":"k3y"})", R"({"\ud83d\ude00":"k3y"})"},
      {"a value named like the secret stays", R"({"type":"s3_access_secret"})", R"({"type":"s3_access_secret"})"},
      // A secret's value, and what the request carried, wherever else they stand.
      {"echoed, escaped", R"({"message":"k3y-\u0076alue\/x was refused","s3_access_secret":"k3y-value/x"})",
       R"({"message":"*** was refused","s3_access_secret":"***"})"},
      {"echoed before a cut", R"({"message":"k3y-value, and more","s3_access_secret":"k3y-v)",
       R"({"message":"***","s3_access_secret":"***)"},
      {"echoed in XML", "<r><m>&#x6b;3y-value ok</m><S3AccessSecret>\n k3y-value </S3AccessSecret></r>",
       "<r><m>*** ok</m><S3AccessSecret>***</S3AccessSecret></r>"},
      {"sent, in a form echo", R"({"error":"bad","request":"grant_type=x&assertion=eyJ.s3nt.v4lue"})",
       R"({"error":"bad","request":"grant_type=x&assertion=***"})"},
      {"sent, in plain text", "refused: eyJ.s3nt.v4lue.", "refused: ***."},
      // As the readers decode it: references with leading zeros, texts joined
      // across sections and comments; what they may read otherwise is hidden.
      {"leading zeros", "<r><m>k3y-v&#00000097;lue ok</m><s3_access_secret>k3y-value</s3_access_secret></r>",
       "<r><m>*** ok</m><s3_access_secret>***</s3_access_secret></r>"},
      {"split by a section", "<r><m>k3y-<![CDATA[val]]>ue ok</m><s3_access_secret>k3y-value</s3_access_secret></r>",
       "<r><m>***<![CDATA[***]]>*** ok</m><s3_access_secret>***</s3_access_secret></r>"},
      {"split by a comment", "<r><m>k3y-<!-- - -->value ok</m><s3_access_secret>k3y-value</s3_access_secret></r>",
       "<r><m>***<!-- - -->*** ok</m><s3_access_secret>***</s3_access_secret></r>"},
      {"a reference longer than the bound", "<r><m>k3y-v&#" + std::string(40, '0') + "97;lue</m><n>1</n></r>",
       "<r><m>***</m><n>1</n></r>"},
      {"a reference the reader refuses", "<r><m>a &#0; b</m><n>&amp; &copy; &lt;&</n></r>",
       "<r><m>***</m><n>&amp; &copy; &lt;&</n></r>"},
      {"an entity the reader does not know", "<r><m>a &k3y-eyJ.s3nt.v4lue; b</m><n a='&eyJ.s3nt.v4lue;'/></r>",
       "<r><m>a &amp;k3y-***; b</m><n a='&amp;***;'/></r>"},
      {"a tag the reader refuses", "<r><m>ok &lt;</m><u n=\"a\xab\"/><m>ok</m></r>", "<r><m>ok &lt;</m>***<m>ok</m></r>"},
      {"a secret the reader refuses", "<r><m>ok</m><u s3_access_secret=\"k3y\xab\"/></r>", "***"},
      {"an escaped control character shown again", R"({"m":"eyJ.s3nt.v4lue \u001b[2J\u009b"})",
       R"({"m":"*** \u001b[2J\u009b"})"},
      {"C1 control", "{\"m\":\"\xc2\x9b" "2J\"}", "***"},
      {"DEL", "{\"m\":\"\x7f\"}", "***"},
      {"C1 control in ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\x9b" "2J</r>", "***"},
      {"a short value is not looked for", R"({"m":"k3y","s3_access_secret":"k3y"})",
       R"({"m":"k3y","s3_access_secret":"***"})"},
      // What a field gives a secret name is hidden up to its end, whatever
      // it is; prose: Mask.ProseHidesOnlyAWordThatLooksLikeASecret.
      {"echoed document", R"({"message":"got {\"s3_access_secret\":\"k\"}","n":1})",
       R"({"message":"got {\"s3_access_secret\":\"***\"}","n":1})"},
      {"echoed element", "<r><m>&lt;s3_access_secret&gt;k&lt;/s3_access_secret&gt;</m></r>",
       "<r><m>&lt;s3_access_secret&gt;***&lt;/s3_access_secret&gt;</m></r>"},
      {"named in plain text", "s3_access_secret=k3y", "s3_access_secret=***"},
      {"named with letters that fold", "{\"m\":\"s3_acce\xc5\xbfs_secret=k3y access_to\xe2\x84\xaa" "en: abc\"}",
       "{\"m\":\"s3_acce\xc5\xbfs_secret=*** access_to\xe2\x84\xaa" "en: abc\"}"},
      {"named with letters that fold, a quoted value", "{\"m\":\"access_to\xe2\x84\xaa" "en: 'abc'\"}",
       "{\"m\":\"access_to\xe2\x84\xaa" "en: '***'\"}"},
      {"an echoed document with a quote in the value", R"({"m":"got {\"s3_access_secret\":\"a\\\"b\",\"n\":1}"})",
       R"({"m":"got {\"s3_access_secret\":\"***\",\"n\":1}"})"},
      {"an echoed document escaped twice", R"({"m":"got {\\\"s3_access_secret\\\":\\\"a b\\\",\\\"n\\\":1}"})",
       R"({"m":"got {\\\"s3_access_secret\\\":\\\"***\\\",\\\"n\\\":1}"})"},
      {"a field among others", "x=1&s3_access_secret=k3y&y=2; s3_access_secret: 'k 3y' z",
       "x=1&s3_access_secret=***&y=2; s3_access_secret: '***' z"},
      // Where the masks cannot tell where a secret stands, nothing is shown.
      {"an escape JSON does not have", R"({"s3_access\qsecret":"k3y"})", "***"},
      {"a lone surrogate", R"({"s3_access_secret\ud800":"k3y"})", "***"},
      {"a word outside a string: a text", R"({"s3_access_secret":'k3y'})", R"({"s3_access_secret":'***'})"},
      {"stray character", R"({"s3_access_secret":*,"n":1})", "***"},
      {"cut before it can be looked for", R"({"m":"k3y-value","s3_access_secret":"k3)", "***"},
      {"a control character", "{\"m\":\"k\x01" "3y\"}", "***"},
      {"UTF-32", std::string("\0\0\0<\0\0\0r", 8), "***"},
      {"blank", " \n", " \n"},
      {"xml", "<r><S3AccessSecret>k3y</S3AccessSecret><s3_access_secret>k</s3_access_secret></r>",
       "<r><S3AccessSecret>***</S3AccessSecret><s3_access_secret>***</s3_access_secret></r>"},
      {"xml folded, prefixed", "<r><x:S3_ACCESS_SECRET a=\"1\">k3y</x:S3_ACCESS_SECRET></r>",
       "<r><x:S3_ACCESS_SECRET a=\"1\">***</x:S3_ACCESS_SECRET></r>"},
      {"xml character data and nesting",
       "<r><s3_access_secret><![CDATA[k</s3_access_secret>y]]><s3_access_secret>z</s3_access_secret>w"
       "</s3_access_secret><n>1</n></r>",
       "<r><s3_access_secret>***</s3_access_secret><n>1</n></r>"},
      {"xml cut off", "<r><s3_access_secret>k3y-v", "<r><s3_access_secret>***"},
      {"xml empty element", "<r><s3_access_secret/><n>1</n></r>", "<r><s3_access_secret/><n>1</n></r>"},
      {"xml attributes", "<r n='1' x:S3AccessSecret = 'k3y' s3_access_secret=\"k>y\"/>",
       "<r n='1' x:S3AccessSecret = '***' s3_access_secret=\"***\"/>"},
      {"xml attribute cut off", "<r n='1' s3_access_secret=\"k3y-v", "<r n='1' s3_access_secret=\"***"},
      // Shown as the XML reader decodes it.
      {"UTF-16 without a byte-order mark", UTF16("<r><s3_access_secret>k3y</s3_access_secret><n>1</n></r>", false),
       "<r><s3_access_secret>***</s3_access_secret><n>1</n></r>"},
      {"UTF-16 big-endian", UTF16("<r s3_access_secret='k3y'/>", true), "<r s3_access_secret='***'/>"},
      {"UTF-16 with a byte-order mark", "\xff\xfe" + UTF16("<r>\xe9</r>", false), "<r>\xc3\xa9</r>"},
      {"ISO-8859-1", "<?xml version='1.0' encoding='iso-8859-1'?><r><m>k\xe9y-v4lue</m><S3AccessSecret>k\xe9y-v4lue"
       "</S3AccessSecret></r>",
       "<?xml version='1.0' encoding='iso-8859-1'?><r><m>***</m><S3AccessSecret>***</S3AccessSecret></r>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.body, sent), c.shown) << c.name;
  }
  EXPECT_TRUE(IsSecretKey("Client_Assertion"));
  EXPECT_TRUE(IsSecretKey("s3_acce\xc5\xbfs_secret", kBucketSecrets));
  EXPECT_FALSE(IsSecretKey("grant_type", kBucketSecrets));
}

// Prose gives a secret name the next word, up to a blank, whatever joins
// them, without the brackets, quote marks and punctuation around it: a
// quoted word (in backticks too) whatever it is, of a URL only its user
// info, another word when it looks like a secret: six characters or more,
// one of them a digit or a symbol, or four joined words or more in lower
// case. Letters joined by '-', '_' or '\'' are a word, digits joined by '-',
// '.', ':' or '/' a number; a path or a host and port gives nothing.
// That word is looked for in all of the body, but only whole. Each text
// stands alone as a plain body and as the message of a JSON one.
TEST(Mask, ProseHidesOnlyAWordThatLooksLikeASecret) {
  constexpr std::string_view kNames[] = {"password", "uri", "s3_access_secret"};
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
    // A sentence that shows whole: so after a secret key and ':', and in a
    // secret key's list, unless it holds a word that looks like a secret.
    std::string keyed = "";
  } cases[] = {
      // Once shown.
      {"a word after the name", "user exists with password S3CR3Tpw7f3a9Q", "user exists with password ***"},
      {"a word after the name, a sentence on", "Password S3CR3Tpw7f3a9Q does not meet the policy",
       "Password *** does not meet the policy"},
      {"symbols", "new password Xk9#mP2$vL7q was generated", "new password *** was generated"},
      {"quoted", "password 'Xk9#mP2$vL7q' is too weak", "password '***' is too weak"},
      {"is:", "the password is: Xk9#mP2$vL7q", "the password is: ***"},
      {"after a newline", "password:\nXk9#mP2$vL7q", "password:\n***"},
      {"after a tab", "password:\tX7kq9Zp2", "password:\t***"},
      {"has been set to", "the password has been set to X7kq9Zp2", "the password has been set to ***"},
      {"reset to", "password reset to X7kq9Zp2", "password reset to ***"},
      {"changed to", "password changed to X7kq9Zp2", "password changed to ***"},
      {"a URL's user info holding '&', ';' or '\"'",
       "uri: postgresql://app:Pw7&Secret@db/app is not reachable; uri zq://app:a;b\"X7kq9Zp2@db",
       "uri: postgresql://***@db/app is not reachable; uri zq://***@db"},
      {"in backticks", "password: `qzxkvbnmwpty`", "password: `***`"},
      {"a word holding '&', ';' or '\"'", "the password is Xk9&mP2$vL7q; the password is Xk9;mP2\"vL7q",
       "the password is ***; the password is ***"},
      {"a path of one segment, or with a symbol",
       "password: /x9Kq2mZ; password is /aB3+kLm9QzX=; password reset to /Xk9#mP2$vL7q",
       "password: ***; password is ***; password reset to ***"},
      {"no host and port: no dot, digits in the last label",
       "password: db7:54321; password is Summer:2024; password reset to Xk9mP2vL7q:12345; password: 9f8e-7d6c.5b4a:1",
       "password: ***; password is ***; password reset to ***; password: ***"},
      {"a time without seconds", "password: 2024-11-30T10:00", "password: ***"},
      // Once hidden.
      {"required", "password is required; name is required", "password is required; name is required"},
      {"too short", "password is too short, see the requirements at https://docs.example/requirements",
       "password is too short, see the requirements at https://docs.example/requirements"},
      {"set successfully", "Password was set successfully", "Password was set successfully"},
      {"the word after ':' of another name",
       "Invalid URI: must start with https; password must be at least 12 characters",
       "Invalid URI: must start with https; password must be at least 12 characters"},
      {"a bracket before the word", "Expected password (string), received null",
       "Expected password (string), received null"},
      {"a bracket before another word", "password (minimum 12 characters) is too short",
       "password (minimum 12 characters) is too short"},
      {"a word in quote marks after a bracket", "Expected password (`string`)", "Expected password (`string`)"},
      {"hyphenated", "password is non-compliant with the organization policy",
       "password is non-compliant with the organization policy"},
      {"hyphenated, more",
       "password is re-used; password is auto-generated; password is write-only; password is read-only; "
       "password is ASCII-only; password e-mailed",
       "password is re-used; password is auto-generated; password is write-only; password is read-only; "
       "password is ASCII-only; password e-mailed"},
      {"an apostrophe", "password wouldn't match", "password wouldn't match"},
      {"an error code in camel case", "password: PasswordTooShort", "password: PasswordTooShort"},
      {"an error code in capitals", "password: PASSWORD_TOO_SHORT", "password: PASSWORD_TOO_SHORT"},
      {"an error code in lower case", "password: too_short", "password: too_short"},
      {"error codes of tokens", "assertion: invalid_grant; access_token: InvalidFormat",
       "assertion: invalid_grant; access_token: InvalidFormat"},
      {"another language", "password: ungültiges Format", "password: ungültiges Format"},
      {"a URL", "invalid redirect uri https://app.example.invalid/callback",
       "invalid redirect uri https://app.example.invalid/callback"},
      {"a range", "password: 12-128 characters", "password: 12-128 characters"},
      {"a date", "password changed: 2024-05-01", "password changed: 2024-05-01"},
      {"a version, a time, a date with slashes",
       "password: 8.0.32 or later; password changed: 12:30:05; password reset: 2024/05/01",
       "password: 8.0.32 or later; password changed: 12:30:05; password reset: 2024/05/01"},
      {"a URL of another scheme", "uri: jdbc:postgresql://db.internal:5432/app",
       "uri: jdbc:postgresql://db.internal:5432/app"},
      {"a host and port", "uri localhost:5432 refused the connection; uri: db-1.internal:5432.",
       "uri localhost:5432 refused the connection; uri: db-1.internal:5432."},
      {"a path", "Invalid request URI /v3beta1/projects/p1/instances?limit=abc",
       "Invalid request URI /v3beta1/projects/p1/instances?limit=abc"},
      {"a dotted host name, an IP address", "uri db.internal:5432 refused; uri: 10.0.0.7:5432 refused",
       "uri db.internal:5432 refused; uri: 10.0.0.7:5432 refused"},
      {"a date with a time", "password changed: 2024-05-01T10:00:00Z", "password changed: 2024-05-01T10:00:00Z"},
      // What joins them.
      {"is", "user created: its password is X7kq9Zp2", "user created: its password is ***"},
      {"was set to", "the password was set to X7kq9Zp2", "the password was set to ***"},
      {"is set to:", "the password is set to: X7kq9Zp2", "the password is set to: ***"},
      {"is now", "your password is now X7kq9Zp2", "your password is now ***"},
      {"a comma", "wrong password, X7kq9Zp2 was refused", "wrong password, *** was refused"},
      {"blanks around", "password = X7kq9Zp2 ; uri :zq://app:pw@db", "password = *** ; uri :zq://***@db"},
      {"any other character", "the password-policy X7kq9Zp2 applies", "the password-policy X7kq9Zp2 applies",
       "the password-policy *** applies"},
      // What looks like a secret.
      {"five characters", "password Ab1x9 refused", "password Ab1x9 refused"},
      {"six characters", "password Ab1x9z refused", "password *** refused"},
      {"characters, not bytes", "password na\xc3\xafve refused", "password na\xc3\xafve refused"},
      {"letters only, mixed case", "password adminXyz refused", "password adminXyz refused"},
      {"an upper-case letter first", "Password Required", "Password Required"},
      {"upper case only", "PASSWORD IS REQUIRED", "PASSWORD IS REQUIRED"},
      {"upper case and a digit", "PASSWORD IS XKQ9PMWZ", "PASSWORD IS ***"},
      {"trailing punctuation dropped first", "(password: hello!) or (password X7kq9Zp2).",
       "(password: hello!) or (password ***)."},
      {"brackets dropped first", "password (Xk9#mP2$vL7q) refused", "password (***) refused"},
      {"a quoted word after a bracket", "password (\"k3y\") refused", "password (\"***\") refused"},
      {"joiners and digits", "password Yk3vQ_pZ8r-WmN2xT7bLcJ4d refused", "password *** refused"},
      {"a joiner doubled", "password abc--def refused", "password *** refused"},
      {"three joined words", "password is out-of-date", "password is out-of-date"},
      {"four joined words: a passphrase", "password correct-horse-battery-staple refused", "password *** refused"},
      {"four joined words in capitals: a code", "password: PASSWORD_MUST_CONTAIN_DIGITS",
       "password: PASSWORD_MUST_CONTAIN_DIGITS"},
      {"a URL's user info", "uri zq://app:X7kq9Zp2@db/x refused", "uri zq://***@db/x refused"},
      {"a URL's user info after no scheme", "uri //app:X7kq9Zp2@db/x refused", "uri //***@db/x refused"},
      {"six digits alone", "password: 123456 refused", "password: *** refused"},
      {"digits joined to a letter or to nothing", "password: 1234-abcd refused; password: 12-34-",
       "password: *** refused; password: ***"},
      {"no host and port: six digits, a letter, a symbol", "password: Xk9mP2:123456 refused; password: db:Xk9m2; "
       "password: Xk9#m:5432", "password: *** refused; password: ***; password: ***"},
      {"punctuation after a word of letters", "password: required; choose one", "password: required; choose one"},
      {"letters and slashes: no URL", "password ab//Xk9#mP2 refused", "password *** refused"},
      {"a field inside a URL", "uri https://h/cb?password=X7kq9Zp2&x=1", "uri https://h/cb?password=***&x=1"},
      {"a field inside a path", "uri /v1/users?password=X7kq9Zp2&x=1", "uri /v1/users?password=***&x=1"},
      {"a short quoted word", "password 'k3y' is too weak", "password '***' is too weak"},
      {"a short word", "user exists with s3_access_secret S3CR3Tpw7f3a9Q, or the s3_access_secret is k3y",
       "user exists with s3_access_secret ***, or the s3_access_secret is k3y"},
      {"a plain word may be a name", "missing uri, password S3CR3Tpw7f3a9Q given", "missing uri, password *** given"},
      {"any other word", "Password must contain at least one digit", "Password must contain at least one digit"},
      {"a comma after the word", "invalid uri format, expected https", "invalid uri format, expected https"},
      {"a word that is no value", "uri scheme not supported", "uri scheme not supported"},
      {"prose that names a token", "no assertion was given: the requested URI was not found",
       "no assertion was given: the requested URI was not found"},
      {"a short word in a member", "the s3_access_secret is bad", "the s3_access_secret is bad"},
      {"naming none", "Key with kid k-1 was not found", "Key with kid k-1 was not found"},
      // Looked for elsewhere whole only; a field's value by its leading runs too.
      {"echoed", "new password Xk9#mP2$vL7q; Xk9#mP2$vL7q expires, Xk9#mP2$vL7... too",
       "new password ***; *** expires, Xk9#mP2$vL7... too"},
      {"a field echoed", "password=X7kq9Zp2; the policy says X7kq9Zp2 is weak, X7kq9Z too",
       "password=***; the policy says *** is weak, *** too"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskBody(c.text, {.names = kNames}), c.shown) << c.name;
    EXPECT_EQ(MaskBody(R"({"message":)" + nlohmann::json(c.text).dump() + "}", {.names = kNames}),
              R"({"message":)" + nlohmann::json(c.shown).dump() + "}")
        << c.name << ", a JSON message";
    if (c.shown == c.text) {
      const std::string keyed = c.keyed.empty() ? c.text : c.keyed;
      EXPECT_EQ(MaskBody("db_password: " + c.text, {.names = kNames}), "db_password: " + keyed)
          << c.name << ", after a key";
      EXPECT_EQ(MaskBody(R"({"errors":{"password":[)" + nlohmann::json(c.text).dump() + "]}}", {.names = kNames}),
                R"({"errors":{"password":[)" + nlohmann::json(keyed).dump() + "]}}")
          << c.name << ", a member's list";
    }
  }
  // In bodies of their own.
  struct Body {
    const char* name;
    std::string body;
    std::string shown;
  } bodies[] = {
      {"no word before the end of the line", "missing s3_access_secret\nsend s3_access_secret.",
       "missing s3_access_secret\nsend s3_access_secret."},
      {"no word before the end of the line, a JSON message",
       R"({"message":"missing s3_access_secret\nsend s3_access_secret."})",
       R"({"message":"missing s3_access_secret\nsend s3_access_secret."})"},
      {"a trace id that shares a word", R"({"message":"password is required","trace_id":"required-7f3a"})",
       R"({"message":"password is required","trace_id":"required-7f3a"})"},
      {"echoed in another member", R"({"detail":"X7kq9Zp2 is weak","message":"password was X7kq9Zp2"})",
       R"({"detail":"*** is weak","message":"password was ***"})"},
      {"an XML text", "<r><m>its uri is zq://app:X7kq9Zp2@db</m><d>zq://app:X7kq9Zp2@db is gone</d></r>",
       "<r><m>its uri is zq://***@db</m><d>zq://***@db is gone</d></r>"},
      {"a page that names a token", "<html><p>The requested URI was not found. Send an assertion.</p></html>",
       "<html><p>The requested URI was not found. Send an assertion.</p></html>"},
  };
  for (const auto& b : bodies) {
    EXPECT_EQ(MaskBody(b.body, {.names = kNames}), b.shown) << b.name;
  }
}

// A member, element, attribute or form field named by a secret word, or
// whose name ends in one after '_' or '-' or as a camelCase word, is secret
// in every reply, whatever its record; in a name '-' reads as '_'.
TEST(Mask, NamesEndingInASecretWordAreSecretInEveryReply) {
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"JSON",
       R"({"passwd":"k3y-1","DB_PASSWORD":"k3y-2","userPwd":"k3y-3","clientSecret":"k3y-4Zq9","x-api-key":"k3y-5",)"
       R"("Private-Key":{"d":"k3y-6Xq9"},"credentials":null,"sessionToken":42,"db_pa\u017f\u017fword":"k3y-7",)"
       R"("m":"k3y-4Zq9 refused","privateKey":"k3y-8","userApiKey":"k3y-9"})",
       R"({"passwd":"***","DB_PASSWORD":"***","userPwd":"***","clientSecret":"***","x-api-key":"***",)"
       R"("Private-Key":{"d":"***"},"credentials":null,"sessionToken":***,"db_pa\u017f\u017fword":"***",)"
       R"("m":"*** refused","privateKey":"***","userApiKey":"***"})"},
      {"JSON, no secret word last",
       R"({"token_type":"Bearer","passwordPolicy":"strict","secret_name":"db","expires_in":3600,"apiKeyId":"k1",)"
       R"("nopassword":"none","privatekey_id":"k2","publicKey":"k3"})",
       R"({"token_type":"Bearer","passwordPolicy":"strict","secret_name":"db","expires_in":3600,"apiKeyId":"k1",)"
       R"("nopassword":"none","privatekey_id":"k2","publicKey":"k3"})"},
      {"XML",
       "<r><DB_PASSWORD>k3y-1</DB_PASSWORD><x:clientSecret>k3y-2</x:clientSecret>"
       "<c access-token='k3y-3' tokenType='Bearer' secret_name='db'/><passwordPolicy>strict</passwordPolicy></r>",
       "<r><DB_PASSWORD>***</DB_PASSWORD><x:clientSecret>***</x:clientSecret>"
       "<c access-token='***' tokenType='Bearer' secret_name='db'/><passwordPolicy>strict</passwordPolicy></r>"},
      {"a form body",
       "grant_type=client_credentials&client_secret=k3y-1&x_api_key=k3y-2&userPwd=k3y-3&token_type=bearer"
       "&secret_name=db",
       "grant_type=client_credentials&client_secret=***&x_api_key=***&userPwd=***&token_type=bearer"
       "&secret_name=db"},
      {"the fields of a text",
       R"({"m":"got {\"clientSecret\":\"k3y-1\"} and <db_password>k3y-2</db_password>; DB_TOKEN=k3y-3; token_type=x"})",
       R"({"m":"got {\"clientSecret\":\"***\"} and <db_password>***</db_password>; DB_TOKEN=***; token_type=x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskBody(c.body), c.shown) << c.name;
  }
  EXPECT_TRUE(IsSecretKey("client_secret"));
  EXPECT_FALSE(IsSecretKey("token_type"));
}

// A key is secret by its words, in every reply, whatever its record: the
// words are taken at '_', '-', '.', a case change, after digits and before
// the word that ends an acronym; trailing digits are dropped, a plural counts
// as its word, and a key in capitals may run its words together ("pass"
// only as the last word, on its own). It stays readable where its last word
// says what the value is about, its first that the value is a yes or no, or
// where it names a page. Each row as a JSON member, an XML element and
// attribute, a form field and a line's key.
TEST(Mask, AKeyIsSecretByItsWords) {
  enum Shows { kHidden, kShown };
  struct Key {
    std::string key;
    Shows shows;
  } keys[] = {
      {"DBPassword", kHidden},
      {"XApiKey", kHidden},
      {"USERPWD", kHidden},
      {"password2", kHidden},
      {"password_confirmation", kHidden},
      {"db_pass", kHidden},
      {"secret_key", kHidden},
      {"aws_secret_access_key", kHidden},
      {"secretAccessKey", kHidden},
      {"passphrase", kHidden},
      {"Authorization", kHidden},
      {"secret_value", kHidden},
      {"token_value", kHidden},
      {"clientSecretValue", kHidden},
      {"secrets", kHidden},
      {"api_keys", kHidden},
      {"tokens", kHidden},
      {"user2Password", kHidden},
      {"OAuth2Token", kHidden},
      {"APIKey", kHidden},
      {"X-Auth-Token", kHidden},
      {"apikey", kHidden},
      {"MYAPI_KEY", kHidden},
      {"DB_PASSWORDS", kHidden},
      {"db.password", kHidden},
      {"pwdHash", kHidden},
      {"db_pa\xc5\xbf\xc5\xbfword", kHidden},
      {"token_type", kShown},
      {"secret_name", kShown},
      {"apiKeyId", kShown},
      {"passwordPolicy", kShown},
      {"tokens_used", kShown},
      {"password_length", kShown},
      {"secret_ref", kShown},
      {"credentials_count", kShown},
      {"password_changed", kShown},
      {"token_expires", kShown},
      {"password_changed_at", kShown},
      {"token_endpoint", kShown},
      {"secret_arn", kShown},
      {"secretVersion", kShown},
      {"has_password", kShown},
      {"is_secret", kShown},
      {"isTokenSet", kShown},
      {"next_token", kShown},
      {"nextPageToken", kShown},
      {"continuation_token", kShown},
      {"aws_access_key_id", kShown},
      {"publicKey", kShown},
      {"primary_key", kShown},
      {"nopassword", kShown},
      {"user2password", kShown},
      {"client_id", kShown},
      {"bypass", kShown},
      {"userPass", kHidden},
      {"Cookie", kHidden},
      {"Set-Cookie", kHidden},
      {"X-Zq-Subscription-Key", kHidden},
      {"pass_through", kShown},
      {"pass_rate", kShown},
      {"passThrough", kShown},
      {"BYPASS", kShown},
      {"USERPASS", kShown},
      {"password_reset_required", kShown},
      {"secret_rotation_days", kShown},
      {"secret_store", kShown},
      {"token_expired", kShown},
      {"api_key_valid", kShown},
      {"password_provided", kShown},
  };
  const std::string v = "Xk9mP2vL7q";
  for (const Key& k : keys) {
    const bool hidden = k.shows != kShown;
    const std::string shown = hidden ? "***" : v;
    EXPECT_EQ(IsSecretKey(k.key), hidden) << k.key;
    EXPECT_EQ(MaskBody(R"({")" + k.key + R"(":")" + v + R"(","n":1})"),
              R"({")" + k.key + R"(":")" + shown + R"(","n":1})")
        << k.key;
    EXPECT_EQ(MaskBody("<r><" + k.key + ">" + v + "</" + k.key + "><x " + k.key + "='" + v + "'/></r>"),
              "<r><" + k.key + ">" + shown + "</" + k.key + "><x " + k.key + "='" + shown + "'/></r>")
        << k.key;
    EXPECT_EQ(MaskBody("grant_type=x&" + k.key + "=" + v + "&n=1"), "grant_type=x&" + k.key + "=" + shown + "&n=1")
        << k.key;
    EXPECT_EQ(MaskBody(k.key + ": " + v), k.key + ": " + shown) << k.key;
  }
}

// A key secret by its words, then ':' or " = ", as headers, YAML, properties
// and logs write it, at a line's start or inside it, gives each word after it
// on its line that looks like a secret, or a quoted value whatever it is; a
// value of words stays.
TEST(Mask, AKeyAndAColonHideAValueThatLooksLikeASecret) {
  ExpectShown({
      {"a header", "X-Auth-Token: Xk9mP2vL7q", "X-Auth-Token: ***"},
      {"YAML", "DB_PASSWORD: Xk9mP2vL7q", "DB_PASSWORD: ***"},
      {"properties", "clientSecret = Xk9mP2vL7q", "clientSecret = ***"},
      {"a word of one key", "password2: Xk9mP2vL7q\nsecrets: Xk9#mP2$vL7q", "password2: ***\nsecrets: ***"},
      {"a scheme before it", "X-Auth-Token: Bearer Xk9mP2vL7q", "X-Auth-Token: Bearer ***"},
      {"a credential's whole value, not its trailing blanks",
       "HTTP/1.1 401\r\nProxy-Authorization: Basic dXNlcjpwYXNz \r\nVia: proxy",
       "HTTP/1.1 401\r\nProxy-Authorization: *** \r\nVia: proxy"},
      {"indented, a list's item, quoted",
       "db:\n  admin_password: 'Xk9 mP2'\n  - api_key: Xk9mP2vL7q\n  token_type: Bearer\n",
       "db:\n  admin_password: '***'\n  - api_key: ***\n  token_type: Bearer\n"},
      {"a quoted value, then the line goes on", "api_key: 'abc def' (db_password: abcdefgh)",
       "api_key: '***' (db_password: abcdefgh)"},
      {"inside a line", "login failed (client_secret: Xk9mP2vL7q) for app; [debug] x-api-key: Xk9#mP2",
       "login failed (client_secret: ***) for app; [debug] x-api-key: ***"},
      {"echoed elsewhere", "DB_PASSWORD: Xk9mP2vL7q\nlogin with Xk9mP2vL7q refused",
       "DB_PASSWORD: ***\nlogin with *** refused"},
      {"in a JSON message", R"({"message":"config:\nclient_secret: Xk9mP2vL7q"})",
       R"({"message":"config:\nclient_secret: ***"})"},
      {"in an XML text", "<r><m>DB_PASSWORD: Xk9mP2vL7q</m></r>", "<r><m>DB_PASSWORD: ***</m></r>"},
      {"'=' after no blank: a field's value, up to a blank, whatever it is", "db_password=abcdefgh ok",
       "db_password=*** ok"},
      // Shown.
      {"a word of letters", "api_key: abcdefgh", "api_key: abcdefgh"},
      {"a word alone", "password: PASSWORD_TOO_SHORT\nsecret: rotated",
       "password: PASSWORD_TOO_SHORT\nsecret: rotated"},
      {"a short word", "  - api_key: abc\n", "  - api_key: abc\n"},
      {"a key inside a line", "refused: db_password: abcdefgh", "refused: db_password: abcdefgh"},
      {"a key that says what the value is about", "token_type: Bearer\nnext_token: Xk9mP2vL7q",
       "token_type: Bearer\nnext_token: Xk9mP2vL7q"},
      {"no ':' or '='", "db_password is required", "db_password is required"},
      {"a nested mapping", "credentials:\n  user: app", "credentials:\n  user: app"},
  });
}

// What a service writes in its own words keeps them: a key's message, as a
// line of a text, the message of a JSON body and a validation error's list;
// and bodies whose members say what a value is about.
TEST(Mask, OrdinaryTextsStayWhole) {
  struct Message {
    std::string key, text;
  } messages[] = {
      {"admin_password", "must not be empty"},
      {"client_secret", "expired on 2026-12-01"},
      {"refresh_token", "expired; sign in again"},
      {"password", "PASSWORD_TOO_SHORT"},
      {"client_secret", "revoked"},
      {"db_password", "must be 12-128 characters, see https://docs.example/passwords"},
      {"X-Auth-Token", "missing"},
      {"api_key", "expired since 2026-12-01T10:00:00Z"},
      {"secret", "not found at /v1/projects/p1/secrets"},
      {"access_token", "invalid_grant"},
  };
  for (const Message& m : messages) {
    const std::string line = m.key + ": " + m.text;
    EXPECT_EQ(MaskBody(line), line);
    const std::string json = R"({"message":)" + nlohmann::json(line).dump() + "}";
    EXPECT_EQ(MaskBody(json), json);
    const std::string errors = R"({"errors":{")" + m.key + R"(":[)" + nlohmann::json(m.text).dump() + "]}}";
    EXPECT_EQ(MaskBody(errors), errors);
  }
  const std::string bodies[] = {
      "client_secret: expired\nstatus: expired since 2026-12-01",
      R"({"errors":{"password":["is too short"]},"message":"password is too short"})",
      R"({"password":{"minLength":12,"requireDigit":true},"detail":"password: must contain a digit"})",
      R"({"password_reset_required":true,"secret_rotation_days":30,"tokens":812,"secret_store":"vault"})",
      R"({"pass_through":"direct","pass_rate":0.95,"BYPASS":"on","password":null,"has_password":false})",
      R"({"name":"PGHOST","value":"db.internal"})",
      "<r><password_reset_required>true</password_reset_required><secret_store>vault</secret_store></r>",
      "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEF\n-----END PUBLIC KEY-----",
      "GET https://b.example/o?X-Zq-Date=20261201&signed=true 403",
  };
  for (const std::string& b : bodies) {
    EXPECT_EQ(MaskBody(b), b);
  }
}

// The shapes secret scanners know hide wherever they stand, whatever their
// value: in a JSON body, a text, YAML, XML, a form and a log line.
TEST(Mask, ShapesSecretScannersKnowHide) {
  ExpectShown({
      // A name/value pair whose name is a secret key.
      {"pair, JSON", R"({"env":[{"name":"PGPASSWORD","value":"abcdefgh"},{"name":"PGHOST","value":"db"}]})",
       R"({"env":[{"name":"PGPASSWORD","value":"***"},{"name":"PGHOST","value":"db"}]})"},
      {"pair, JSON, 'key'", R"({"Key":"DB_TOKEN","Value":"abcdefgh"})", R"({"Key":"DB_TOKEN","Value":"***"})"},
      {"pair, text", "set name: PGPASSWORD, value: abcdefgh", "set name: PGPASSWORD, value: ***"},
      {"pair, YAML", "env:\n  - name: PGPASSWORD\n    value: abcdefgh\n  - name: PGHOST\n    value: db",
       "env:\n  - name: PGPASSWORD\n    value: ***\n  - name: PGHOST\n    value: db"},
      {"pair, XML", "<e><name>PGPASSWORD</name><value>abcdefgh</value></e><v name='api_key' value='abcdefgh'/>",
       "<e><name>PGPASSWORD</name><value>***</value></e><v name='api_key' value='***'/>"},
      {"pair, XML, its value first", "<v value='abcdefgh' key='x' name='DB_TOKEN'/><v value='db' name='host'/>",
       "<v value='***' key='x' name='DB_TOKEN'/><v value='db' name='host'/>"},
      {"pair, form", "name=PGPASSWORD&value=abcdefgh&n=1", "name=PGPASSWORD&value=***&n=1"},
      {"pair, log", "2026-12-01T10:00:00Z env name=PGPASSWORD value=abcdefgh",
       "2026-12-01T10:00:00Z env name=PGPASSWORD value=***"},
      {"pair, echoed in a JSON text", R"({"m":"bad {\"name\":\"PGPASSWORD\",\"value\":\"abcdefgh\"}"})",
       R"({"m":"bad {\"name\":\"PGPASSWORD\",\"value\":\"***\"}"})"},
      // A PEM private key block, from its BEGIN line through its END line.
      {"PEM, JSON", R"({"m":"bad key -----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY----- in tls"})",
       R"({"m":"bad key *** in tls"})"},
      {"PEM, text", "key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----\nok",
       "key:\n***\nok"},
      {"PEM, YAML",
       "tls:\n  key: |\n    -----BEGIN EC PRIVATE KEY-----\n    MHcCAQEEIB\n    -----END EC PRIVATE KEY-----\n  n: 1",
       "tls:\n  key: |\n    ***\n  n: 1"},
      {"PEM, XML", "<c>-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkq\n-----END ENCRYPTED PRIVATE KEY-----</c>",
       "<c>***</c>"},
      {"PEM, form", "pem=-----BEGIN+PRIVATE+KEY-----%0AMIIEvQ%0A-----END+PRIVATE+KEY-----&n=1", "pem=***&n=1"},
      {"PEM, log, its END cut off", "2026-12-01 loaded -----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1rZXk",
       "2026-12-01 loaded ***"},
      // A URL's query parameters that carry a signature, or are secret keys.
      {"signed URL, JSON", R"({"url":"https://b.example/o?X-Zq-Signature=abcdef&X-Zq-Credential=abc&n=1"})",
       R"({"url":"https://b.example/o?X-Zq-Signature=***&X-Zq-Credential=***&n=1"})"},
      {"signed URL, text", "GET https://b.example/o?sv=2024&sig=abc%2Bdef&se=2 403",
       "GET https://b.example/o?sv=2024&sig=***&se=2 403"},
      {"signed URL, YAML", "url: https://b.example/o?Signature=abcdef&api_key=abc",
       "url: https://b.example/o?Signature=***&api_key=***"},
      {"signed URL, XML", "<url>https://b.example/o?sig=abcdef&amp;se=2</url>",
       "<url>https://b.example/o?sig=***&amp;se=2</url>"},
      {"signed URL, form", "next=%2Fo&sig=abcdef&n=1", "next=%2Fo&sig=***&n=1"},
      {"signed URL, log", "2026-12-01 [debug] GET /o?x-zq-signature=abcdef 403",
       "2026-12-01 [debug] GET /o?x-zq-signature=*** 403"},
      // An ODBC value in braces, whatever it holds.
      {"ODBC, JSON", R"({"dsn":"Driver={ODBC Driver 18};Server=db;UID=sa;PWD={Xk9;mP2}};v};Encrypt=yes"})",
       R"({"dsn":"Driver={ODBC Driver 18};Server=db;UID=sa;PWD=***;Encrypt=yes"})"},
      {"ODBC, text", "connect Server=db;PWD={ab;cd} refused", "connect Server=db;PWD=*** refused"},
      {"ODBC, YAML", "dsn: Server=db;Pwd={ab;cd};x=1", "dsn: Server=db;Pwd=***;x=1"},
      {"ODBC, XML", "<dsn>Server=db;PWD={ab;cd}</dsn>", "<dsn>Server=db;PWD=***</dsn>"},
      {"ODBC, form", "dsn=Server%3Ddb&PWD={ab;cd}&n=1", "dsn=Server%3Ddb&PWD=***&n=1"},
      {"ODBC, log", "2026-12-01 dial Server=db;Password={ab;cd};", "2026-12-01 dial Server=db;Password=***;"},
      // Credentials: the whole value, whatever it is.
      {"credential, JSON",
       R"({"headers":{"Authorization":"Basic dXNlcjpwYXNz","Cookie":"a=b","X-Zq-Subscription-Key":"abc"}})",
       R"({"headers":{"Authorization":"***","Cookie":"***","X-Zq-Subscription-Key":"***"}})"},
      {"credential, text", "HTTP/1.1 401\r\nSet-Cookie: id=a3fWa; Path=/\r\nCookie: session=abc; theme=dark\r\n",
       "HTTP/1.1 401\r\nSet-Cookie: ***\r\nCookie: ***\r\n"},
      {"credential, YAML", "headers:\n  Authorization: Basic dXNlcjpwYXNz\n  Zq-Subscription-Key: abcdef\n",
       "headers:\n  Authorization: ***\n  Zq-Subscription-Key: ***\n"},
      {"credential, XML", "<h><Authorization>Bearer abc def</Authorization><m>&lt;Cookie&gt;a=b; c=d&lt;/Cookie&gt;</m></h>",
       "<h><Authorization>***</Authorization><m>&lt;Cookie&gt;***&lt;/Cookie&gt;</m></h>"},
      {"credential, form", "Authorization=Basic dXNlcjpwYXNz&n=1", "Authorization=***&n=1"},
      {"credential, log", "2026-12-01 [debug] > Proxy-Authorization: Basic dXNlcjpwYXNz",
       "2026-12-01 [debug] > Proxy-Authorization: ***"},
  });
}

// A message keeps the names it is about, and each value is judged by
// itself, up to where it ends; what secret scanners know by its look hides
// wherever it stands. Each row beside its twin: the ordinary one shows
// whole, the secret one hides only the secret.
TEST(Mask, EachValueIsJudgedByItselfAndKnownShapesHide) {
  constexpr std::string_view kNames[] = {"uri", "s3_access_secret"};
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const struct Shown cases[] = {
      // A quoted name after a word that names a kind of object.
      {"a secret's name", R"(secrets "db-admin" not found)", R"(secrets "db-admin" not found)"},
      {"a secret's name, twin", R"(secrets "Xk9mP2vL7q" not found)", R"(secrets "***" not found)"},
      {"a secret named under a reference", R"(secret_ref: secret "db-admin" not found in namespace "prod")",
       R"(secret_ref: secret "db-admin" not found in namespace "prod")"},
      {"a key's name in a secret", R"(secret_key_ref: key "password" not found in secret "db-creds")",
       R"(secret_key_ref: key "password" not found in secret "db-creds")"},
      // What a value must be.
      {"a pattern", R"(uri: must match "^postgres(ql)?://")", R"(uri: must match "^postgres(ql)?://")"},
      {"a pattern, twin", R"(uri: must match "Xk9mP2vL7q")", R"(uri: must match "***")"},
      {"a list of symbols", "password: at least 1 of !@#$%^&* is required",
       "password: at least 1 of !@#$%^&* is required"},
      {"a list of symbols, twin", "password: Xk9!mP2@vL7q is weak", "password: *** is weak"},
      {"an encoding's name", "s3_access_secret: must be base64", "s3_access_secret: must be base64"},
      {"an encoding's name, twin", "s3_access_secret: base64Xk9mP2", "s3_access_secret: ***"},
      // A setting whose name holds a secret word holds a choice.
      {"a choice", R"({"password_encryption":"scramsha","message":"scramsha is required"})",
       R"({"password_encryption":"scramsha","message":"scramsha is required"})"},
      {"a choice, twin", R"({"password":"scramsha","message":"scramsha is required"})",
       R"({"password":"***","message":"*** is required"})"},
      {"a method", R"(token_endpoint_auth_method: "client_secret_jwt" is not supported)",
       R"(token_endpoint_auth_method: "client_secret_jwt" is not supported)"},
      {"a lifetime", R"({"auth_token_ttl":"3600s"})", R"({"auth_token_ttl":"3600s"})"},
      {"a lifetime, twin", R"({"auth_token":"3600s"})", R"({"auth_token":"***"})"},
      {"a source", "credential_source=environment not set", "credential_source=environment not set"},
      {"a source, twin", "credential=environment not set", "credential=*** not set"},
      // A scheme's word followed by plain words.
      {"a scheme in words", R"({"message":"Authorization: Bearer scheme required"})",
       R"({"message":"Authorization: Bearer scheme required"})"},
      {"a scheme in words, twin", R"({"message":"Authorization: Bearer Xk9mP2vL7q"})",
       R"({"message":"Authorization: ***"})"},
      // A path or a file name, and an empty string.
      {"a path", R"({"credentials_file":"/home/ci/.config/app/credentials.json"})",
       R"({"credentials_file":"/home/ci/.config/app/credentials.json"})"},
      {"a path in prose", R"(could not load private key "/etc/postgresql/certs/client.key": permission denied)",
       R"(could not load private key "/etc/postgresql/certs/client.key": permission denied)"},
      {"a file name", R"({"private_key_file":"client.key"})", R"({"private_key_file":"client.key"})"},
      {"a file name, twin", R"({"private_key":"Xk9mP2vL7q.key"})", R"({"private_key":"***"})"},
      {"empty strings", R"({"password":"","env":[{"name":"PGPASSWORD","value":""}]})",
       R"({"password":"","env":[{"name":"PGPASSWORD","value":""}]})"},
      {"empty strings, twin", R"({"password":"x","env":[{"name":"PGPASSWORD","value":"y"}]})",
       R"({"password":"***","env":[{"name":"PGPASSWORD","value":"***"}]})"},
      // A credential ends where its value ends.
      {"at another header", "Proxy-Authorization: Basic Y2k6cGFzc3dvcmQ=, Accept: */*",
       "Proxy-Authorization: ***, Accept: */*"},
      {"at its string's quote", R"({"api_keys":["Xk9mP2vL7q", "Authorization: Basic dXNlcjpwYXNz"]} was refused)",
       R"({"api_keys":["***", "Authorization: ***"]} was refused)"},
      {"at another key's value", "Authorization: denied for project p-1; password=sunshinesky",
       "Authorization: denied for project p-1; password=***"},
      {"in a member's name", R"({"errors":{"Authorization: Basic dXNlcjpwYXNz":"refused"}})",
       R"({"errors":{"Authorization: ***":"refused"}})"},
      {"another key's words on a key's line",
       "private_key: -----BEGIN PRIVATE KEY----- MIIEvQ -----END PRIVATE KEY----- client_email: sa@p1.iam.example",
       "private_key: *** client_email: sa@p1.iam.example"},
      {"an email address", "db_password: see sa@p1.iam.example", "db_password: see sa@p1.iam.example"},
      // A URL's user info ends at the '@' before its host; a user alone is none.
      {"'@' in a JDBC URL's fields", "jdbc:sqlserver://db.internal:1433;databaseName=app;user=app@corp;password=Xk9@mP2vL7q",
       "jdbc:sqlserver://db.internal:1433;databaseName=app;user=app@corp;password=***"},
      {"'@' in a URL's query", "https://db.internal:5432/app?user=app@corp&password=Xk9@mP2vL7q",
       "https://db.internal:5432/app?user=app@corp&password=***"},
      {"'@' in a user and a password", "postgresql://app@corp:Xk9@mP2vL7q@db.internal:5432/app",
       "postgresql://***@db.internal:5432/app"},
      {"a user alone", "postgresql://app@db.internal:5432/app", "postgresql://app@db.internal:5432/app"},
      {"a token alone", "https://ghp_Xk9mP2vL7qZzAbCdEfGhIjKlMnOpQrStUvWx@git.example/o/r",
       "https://***@git.example/o/r"},
      // A token of a well-known prefix, wherever it stands; an access key's id is none.
      {"a prefixed token in words", "error: sk_live_51Hq8Xk9mP2vL7qZzAbCd revoked", "error: *** revoked"},
      {"a prefix alone", "error: sk_live_ keys are revoked", "error: sk_live_ keys are revoked"},
      {"a prefix before joined words", "npm_config_cache_dir_v2 not set", "npm_config_cache_dir_v2 not set"},
      {"a prefixed token in a field", "(key=AIzaSyC4Xk9mP2vL7qZzAbCdEfGhIjKlMnOp)", "(key=***)"},
      {"a prefixed token in a query", "GET https://maps.example/api?x=1&key=AIzaSyC4Xk9mP2vL7qZzAbCdEfGhIjKlMnOp 403",
       "GET https://maps.example/api?x=1&key=*** 403"},
      {"a prefixed token in a member", R"({"key":"AIzaSyC4Xk9mP2vL7qZzAbCdEfGhIjKlMnOp","n":1})",
       R"({"key":"***","n":1})"},
      {"prefixed tokens in a list",
       "ghp_Xk9mP2vL7qZzAbCdEfGhIjKlMnOpQrStUvWx github_pat_11ABCDEFG0Xk9mP2vL7qZz xoxb-123456789012-Xk9mP2vL7q "
       "glpat-Xk9mP2vL7qZzAbCdEfGh npm_Xk9mP2vL7qZzAbCdEfGhIjKlMnOpQrStUv",
       "*** *** *** *** ***"},
      {"an access key's id", "AKIAIOSFODNN7EXAMPLE is not authorized", "AKIAIOSFODNN7EXAMPLE is not authorized"},
      // A secret after a name of two words that ends in "key".
      {"the API key", "the API key Xk9mP2vL7q has been revoked", "the API key *** has been revoked"},
      {"the API key, twin", "the API key has been revoked", "the API key has been revoked"},
      {"an API key quoted", "invalid API key 'Xk9mP2vL7q'", "invalid API key '***'"},
      {"an account key", "The account key 'Xk9mP2vL7q+AbC/dEf==' of storage account 'bkpacct' is not valid.",
       "The account key '***' of storage account 'bkpacct' is not valid."},
      {"access, secret and private keys",
       "The access key Xk9mP2vL7q expired. The secret key Ab3dE5gH7j was reset. The private key Zz9yX8wV7u is bad.",
       "The access key *** expired. The secret key *** was reset. The private key *** is bad."},
      // A scheme and its token in prose.
      {"a scheme and a token", "token rejected: Bearer Xk9mP2vL7q", "token rejected: Bearer ***"},
      {"a scheme and a token, in words", "the header was Bearer " + jwt, "the header was Bearer ***"},
      {"a scheme in prose, twin", "use the Bearer scheme for it", "use the Bearer scheme for it"},
      // A pair's value wherever its name stands.
      {"a pair, a member between", R"({"value":"Xk9mP2vL7q","type":"env","name":"PGPASSWORD"})",
       R"({"value":"***","type":"env","name":"PGPASSWORD"})"},
      {"pairs in a list, a member between",
       R"([{"value":"abcdefgh","type":"env","name":"PGPASSWORD"},{"value":"db","type":"env","name":"PGHOST"}])",
       R"([{"value":"***","type":"env","name":"PGPASSWORD"},{"value":"db","type":"env","name":"PGHOST"}])"},
      {"a pair in a form, a field between", "value=abcdefgh&type=env&name=PGPASSWORD",
       "value=***&type=env&name=PGPASSWORD"},
      {"a pair echoed, a member between", R"(bad {"value":"abcdefgh","type":"env","name":"PGPASSWORD"})",
       R"(bad {"value":"***","type":"env","name":"PGPASSWORD"})"},
      {"pairs echoed, the next one's name", R"(bad {"value":"abcdefgh","type":"env"},{"name":"PGPASSWORD"})",
       R"(bad {"value":"abcdefgh","type":"env"},{"name":"PGPASSWORD"})"},
      // YAML and headers.
      {"a flow mapping's later member", "{a: 1, password: sunshinesky}", "{a: 1, password: ***}"},
      {"a flow mapping's later member, twin", "{a: 1, password: must not be empty}",
       "{a: 1, password: must not be empty}"},
      {"a value on the line after its key", "password:\n  sunshinesky\nuser: app", "password:\n  ***\nuser: app"},
      {"a value on the line after its key, twin", "password:\n  must not be empty", "password:\n  must not be empty"},
      {"a folded header", "Authorization:\r\n Basic dXNlcjpwYXNz\r\nAccept: */*", "Authorization:\r\n ***\r\nAccept: */*"},
      {"a folded header, twin", "Authorization:\r\n denied\r\nAccept: */*", "Authorization:\r\n denied\r\nAccept: */*"},
      // A word before a brace is no pair's name.
      {"an echo after 'key'", R"(bad key {"password":"Xk9mP2vL7q","client_email":"sa@p1.iam.example"})",
       R"(bad key {"password":"***","client_email":"sa@p1.iam.example"})"},
  };
  for (const struct Shown& c : cases) {
    EXPECT_EQ(MaskBody(c.body, {.names = kNames}), c.shown) << c.name;
  }
}

// Every rule reads every text, whatever shape holds it and whatever another
// rule found there; what a rule hides is looked for elsewhere by what it is;
// what is no secret keeps its words. Each secret row beside its ordinary
// twin.
TEST(Mask, EveryRuleReadsEveryText) {
  ExpectShown({
      // A body is JSON only when it is JSON.
      {"a log line in brackets", "[warn] Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
       "[warn] Authorization: ***"},
      {"prose in brackets", "[warn] the password is Xk9mP2vL7q", "[warn] the password is ***"},
      {"prose in brackets, no secret", "[warn] the password is required", "[warn] the password is required"},
      {"a key's line in brackets, no secret", "[warn] x-api-key: must not be empty",
       "[warn] x-api-key: must not be empty"},
      {"a YAML flow mapping", "{Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl}",
       "{Authorization: ***}"},
      {"a YAML flow mapping, a word", "{api_key: abcdefgh, n: 1}", "{api_key: ***, n: 1}"},
      {"a YAML flow mapping, a sentence", "{password: must not be empty}", "{password: must not be empty}"},
      {"JSON, then text", R"({"a":1} the password is Xk9mP2vL7q)", R"({"a":1} the password is ***)"},
      {"JSON cut in a literal", R"({"password":"k3y-v4lue","ok":tr)", R"({"password":"***","ok":tr)"},
      // A key's line leaves every other rule on.
      {"a credential after a key's words", "db_password: must not be empty; Authorization: Basic dXNlcjpwYXNz",
       "db_password: must not be empty; Authorization: ***"},
      {"a member after a key's words", R"(db_password: must not be empty; "client_secret": "sunshinesky")",
       R"(db_password: must not be empty; "client_secret": "***")"},
      {"a quoted value after a key's words", "db_password: invalid (client_secret: 'sunshinesky')",
       "db_password: invalid (client_secret: '***')"},
      {"a subscription key after a key's words", "db_password: invalid; x-subscription-key: abcdefghijklmnop",
       "db_password: invalid; x-subscription-key: ***"},
      {"two keys' words", "db_password: must not be empty; client_secret: must not be empty",
       "db_password: must not be empty; client_secret: must not be empty"},
      // An echoed member's object or list is walked.
      {"an echoed list", R"(request body: {"api_keys":["Xk9mP2vL7q"]})", R"(request body: {"api_keys":["***"]})"},
      {"an echoed list in a JSON text", R"({"m":"request body: {\"api_keys\":[\"Xk9mP2vL7q\"]}"})",
       R"({"m":"request body: {\"api_keys\":[\"***\"]}"})"},
      {"an echoed list in an XML text", R"(<r><m>request body: {"api_keys":["Xk9mP2vL7q"]}</m></r>)",
       R"(<r><m>request body: {"api_keys":["***"]}</m></r>)"},
      {"an echoed object, its strings by what they are",
       R"(got {"password":{"value":"sunshinesky","minLength":12,"hint":"a long word"},"user":"app"})",
       R"(got {"password":{"value":"***","minLength":12,"hint":"a long word"},"user":"app"})"},
      {"an echoed credential's list whole", R"(got {"Set-Cookie":["id=a; Path=/","b"]} back)",
       R"(got {"Set-Cookie":["***","***"]} back)"},
      {"an echoed list of words", R"(request body: {"password":["is too short"]})",
       R"(request body: {"password":["is too short"]})"},
      // A secret's list or object.
      {"a word in a secret's list", R"({"password":["sunshinesky"]})", R"({"password":["***"]})"},
      {"a word in a secret's object", R"({"secret":{"data":"sunshinesky"}})", R"({"secret":{"data":"***"}})"},
      {"codes and stop words in a secret's lists",
       R"({"errors":{"password":["PASSWORD_TOO_SHORT","PasswordTooShort","required"],"client_secret":["revoked"]}})",
       R"({"errors":{"password":["PASSWORD_TOO_SHORT","PasswordTooShort","required"],"client_secret":["revoked"]}})"},
      {"a short word and a key in a secret's object", R"({"credentials":{"user":"app","description":"of app"}})",
       R"({"credentials":{"user":"app","description":"of app"}})"},
      // What a rule hides is looked for elsewhere by what it is.
      {"a long word", R"({"password":"sunshinesky","detail":"login failed for app with sunshinesky"})",
       R"({"password":"***","detail":"login failed for app with ***"})"},
      {"a long word an element hid", "<r><password>sunshinesky</password><m>sunshinesky refused</m></r>",
       "<r><password>***</password><m>*** refused</m></r>"},
      {"a long word a field hid", "client_secret=sunshinesky&error=sunshinesky+refused",
       "client_secret=***&error=***+refused"},
      {"a number of six digits or more", R"({"password":91827364554637,"message":"pin 91827364554637"})",
       R"({"password":***,"message":"pin ***"})"},
      {"a URL's password", R"({"dsn":"zq://app:Xk9mP2vL7q@db","message":"Xk9mP2vL7q was refused"})",
       R"({"dsn":"zq://***@db","message":"*** was refused"})"},
      {"a sentence, a short word, a stop word", R"({"password":"is too short","token":"admin","secret":"incorrect",)"
       R"("message":"is too short; admin; login incorrect"})",
       R"({"password":"***","token":"***","secret":"***","message":"is too short; admin; login incorrect"})"},
      {"what prose found, only when it looks like a secret", "the password is sunshinesky; sunshinesky",
       "the password is sunshinesky; sunshinesky"},
      // A credential's value by what it is.
      {"a credential's words", "Authorization: denied for project p-1\nCookie: not set",
       "Authorization: denied for project p-1\nCookie: not set"},
      {"a credential's scheme", "Authorization: Negotiate YIIGhgYGKwYBBQUCoIIGejCCBnag\n"
       "Authorization: AWS4-HMAC-SHA256 Credential=AKIA/20261217, Signature=abc",
       "Authorization: ***\nAuthorization: ***"},
      {"a credential of one word", "X-Zq-Subscription-Key: abcdefgh", "X-Zq-Subscription-Key: ***"},
      // The shapes left.
      {"curl's marks", "* Connected\n> Authorization: Basic dXNlcjpwYXNz\n< Set-Cookie: session=a3fWa; Path=/",
       "* Connected\n> Authorization: ***\n< Set-Cookie: ***"},
      {"a mark first", "< Set-Cookie: session=a3fWa; Path=/", "< Set-Cookie: ***"},
      {"a time stamp and a level", "2026-12-17T10:00:00Z [debug] Cookie: id=a3fWa", "2026-12-17T10:00:00Z [debug] Cookie: ***"},
      {"'to' and 'as'", "set env PGPASSWORD to Xk9mP2vL7q; export DB_TOKEN as Xk9mP2vL7r",
       "set env PGPASSWORD to ***; export DB_TOKEN as ***"},
      {"'to' and 'as', no secret", "set env PGPASSWORD to a value; use the token as before",
       "set env PGPASSWORD to a value; use the token as before"},
      {"pair, form fields", "env[0][name]=PGPASSWORD&env[0][value]=abcdefgh&env[1][name]=PGHOST&env[1][value]=db",
       "env[0][name]=PGPASSWORD&env[0][value]=***&env[1][name]=PGHOST&env[1][value]=db"},
      {"pair, its value first, JSON", R"({"env":[{"value":"abcdefgh","name":"PGPASSWORD"},{"value":"db","name":"PGHOST"}]})",
       R"({"env":[{"value":"***","name":"PGPASSWORD"},{"value":"db","name":"PGHOST"}]})"},
      {"pair, its value first, text", R"(bad {"value":"abcdefgh","name":"PGPASSWORD"})",
       R"(bad {"value":"***","name":"PGPASSWORD"})"},
      {"pair, its value first, YAML", "- value: abcdefgh\n  name: PGPASSWORD\n- value: db\n  name: PGHOST",
       "- value: ***\n  name: PGPASSWORD\n- value: db\n  name: PGHOST"},
      {"pair, its value first, form fields", "env[0][value]=abcdefgh&env[0][name]=PGPASSWORD&env[1][value]=db",
       "env[0][value]=***&env[0][name]=PGPASSWORD&env[1][value]=db"},
      {"pair, its value first, XML", "<e><value>abcdefgh</value><name>PGPASSWORD</name></e><e><value>db</value></e>",
       "<e><value>***</value><name>PGPASSWORD</name></e><e><value>db</value></e>"},
      {"a connection string in a form field", "dsn=Server%3Ddb%3BPWD%3DXk9mP2vL7q&n=1&c=Password%3Dsunshinesky%3B",
       "dsn=Server%3Ddb%3BPWD%3D***&n=1&c=Password%3D***%3B"},
      {"prose in a form field", "error=the+password+is+Xk9mP2vL7q&n=1", "error=the+password+is+***&n=1"},
      {"a form field of no secret", "dsn=Server%3Ddb%3BUID%3Dsa&q=a+b", "dsn=Server%3Ddb%3BUID%3Dsa&q=a+b"},
      {"command lines", "curl -u app:Xk9mP2vL7q https://h; curl --user=app:sunshinesky https://h\n"
       "pg_dump --password sunshinesky db --pass=Xk9mP2vL7q\nsqlcmd -S db -U sa -P 'sunshine sky'\nbcp t out f -P sunshinesky",
       "curl -u app:*** https://h; curl --user=app:*** https://h\npg_dump --password *** db --pass=***\n"
       "sqlcmd -S db -U sa -P '***'\nbcp t out f -P ***"},
      {"command lines, no password", "docker run -u 1000:1000 img\nmysql -P 3306 -u root\nuse --password to set it",
       "docker run -u 1000:1000 img\nmysql -P 3306 -u root\nuse --password to set it"},
      // Words that name things.
      {"names of things after a secret key",
       "password_hash_algorithm: sha-512\ntoken_cipher: aes-256-gcm\npassword_encoding: utf-8",
       "password_hash_algorithm: sha-512\ntoken_cipher: aes-256-gcm\npassword_encoding: utf-8"},
      {"an API version, a path under the home folder", "api_key: v3beta1 is not enabled\nclient_secret: see ~/.config/app",
       "api_key: v3beta1 is not enabled\nclient_secret: see ~/.config/app"},
      {"a secret joined as a name is not", "password: Xk9-mP2vL7q; password: 1234-abcd",
       "password: ***; password: ***"},
  });
}

// A number under a secret key is looked for elsewhere only when it may be a
// PIN: six digits or more; a count, and a number a list holds, show.
TEST(Mask, AnEchoedNumberHidesWhenItMayBeAPin) {
  ExpectShown({
      {"six digits", R"({"pin_password":123456,"m":"pin 123456 refused"})", R"({"pin_password":***,"m":"pin *** refused"})"},
      {"five digits", R"({"password":12345,"m":"pin 12345 refused"})", R"({"password":***,"m":"pin 12345 refused"})"},
      {"a count", R"({"tokens":812345,"m":"812345 tokens"})", R"({"tokens":812345,"m":"812345 tokens"})"},
      {"in a secret's list", R"({"password":[123456],"m":"123456"})", R"({"password":[123456],"m":"123456"})"},
      {"an element's", "<r><password>123456</password><m>pin 123456</m><pwd>1234</pwd><m>1234</m></r>",
       "<r><password>***</password><m>pin ***</m><pwd>***</pwd><m>1234</m></r>"},
  });
}

// A key whose last word is "sig" or "signature" is secret only as a field, as
// a signed URL's query carries it: a signature elsewhere is no secret.
TEST(Mask, ASignatureIsSecretOnlyAsAField) {
  ExpectShown({
      {"a query", "GET /o?sig=Xk9mP2vL7q&X-Zq-Signature=abcdef 403", "GET /o?sig=***&X-Zq-Signature=*** 403"},
      {"a JSON member", R"({"sig":"Xk9mP2vL7q","signature":"abcdef"})", R"({"sig":"Xk9mP2vL7q","signature":"abcdef"})"},
      {"an XML element and attribute", "<r><signature>abcdef</signature><s sig='abcdef'/></r>",
       "<r><signature>abcdef</signature><s sig='abcdef'/></r>"},
      {"a key's line", "signature: abcdef\nX-Zq-Signature: abcdef", "signature: abcdef\nX-Zq-Signature: abcdef"},
  });
}

// A URL's user info, by the one rule of FindUserInfo, hides in every text
// whatever names it: a scheme of any kind, or none, then "//".
TEST(Mask, AURLsUserInfoHidesInEveryText) {
  ExpectShown({
      {"JSON members",
       R"({"url":"postgresql://app:Xk9mP2@db/app","dsn":"zq://u:p4ss@h:1433",)"
       R"("connection_string":"jdbc:sqlserver://sa:pw@db",)"
       R"("connectionString":"mysql://root:hunter2@db:3306/x","DATABASE_URL":"//app:pw@db","n":"a//b@c 1//b@c"})",
       R"({"url":"postgresql://***@db/app","dsn":"zq://***@h:1433",)"
       R"("connection_string":"jdbc:***@db",)"
       R"("connectionString":"mysql://***@db:3306/x","DATABASE_URL":"//***@db","n":"a//b@c 1//b@c"})"},
      {"looked for elsewhere whole, and its password", R"({"url":"zq://app:Xk9mP2@db","m":"app:Xk9mP2 refused, Xk9mP2 too"})",
       R"({"url":"zq://***@db","m":"*** refused, *** too"})"},
      {"XML", "<r><url>zq://app:Xk9mP2@db</url><c dsn='zq://u:pw@h'/></r>",
       "<r><url>zq://***@db</url><c dsn='zq://***@h'/></r>"},
      {"a form field, decoded", "redirect=zq%3A%2F%2Fu%3Ap%40h&dsn=zq://u:pw@h", "redirect=zq%3A%2F%2F***%40h&dsn=zq://***@h"},
      {"in prose, in brackets", "dial (https://u:Xk9mP2@h/x) failed", "dial (https://***@h/x) failed"},
      {"up to the last '@' before the host's end", "see https://u:p@w@h/a@b", "see https://***@h/a@b"},
      {"an '@' in a path is none's", "see https://docs.example/a@b", "see https://docs.example/a@b"},
      {"no user info", R"({"url":"https://h/cb","scheme":"sqlserver://","m":"mail a@b"})",
       R"({"url":"https://h/cb","scheme":"sqlserver://","m":"mail a@b"})"},
  });
}

// A member's value hides by its kind: a string whatever it is; true, false
// and null never; a number where the key's last word is a secret word in the
// singular; an object or a list is walked. What hides is looked for
// elsewhere only when it looks like a secret, and never a number.
TEST(Mask, AMembersValueHidesByItsKind) {
  constexpr std::string_view kNames[] = {"password"};
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"null", R"({"password":null,"message":"field owner must not be null"})",
       R"({"password":null,"message":"field owner must not be null"})"},
      {"true", R"({"password":true,"enabled":true,"m":"true"})", R"({"password":true,"enabled":true,"m":"true"})"},
      {"false", R"({"m":"false","password":false})", R"({"m":"false","password":false})"},
      {"inside a secret object", R"({"password":{"set":false},"m":"false"})",
       R"({"password":{"set":false},"m":"false"})"},
      {"a number under a secret word", R"({"password":12345678,"sessionToken":42,"m":"pin 12345678 refused, 42"})",
       R"({"password":***,"sessionToken":***,"m":"pin *** refused, 42"})"},
      {"a number of fewer than six digits is not looked for", R"({"password":12345,"m":"pin 12345 refused"})",
       R"({"password":***,"m":"pin 12345 refused"})"},
      {"a number under a plural or another word last", R"({"tokens":812,"api_keys":3,"secret_value":7})",
       R"({"tokens":812,"api_keys":3,"secret_value":7})"},
      {"strings under those keys", R"({"tokens":"Xk9mP2vL7q","secret_value":"abc"})",
       R"({"tokens":"***","secret_value":"***"})"},
      {"a list walked", R"({"password":["is too short","Xk9mP2vL7q"],"m":"Xk9mP2vL7q refused"})",
       R"({"password":["is too short","***"],"m":"*** refused"})"},
      {"an object walked", R"({"password":{"value":"Xk9mP2vL7q","minLength":12}})",
       R"({"password":{"value":"***","minLength":12}})"},
      {"a secret member inside", R"({"credentials":{"user":"app","pass":"abc","n":[1,2]}})",
       R"({"credentials":{"user":"app","pass":"***","n":[1,2]}})"},
      {"a credential's list whole", R"({"Set-Cookie":["id=a; Path=/","b=c"]})", R"({"Set-Cookie":["***","***"]})"},
      {"words are not looked for elsewhere",
       R"({"user":"admin","password":"admin","status":"expired","token":"expired"})",
       R"({"user":"admin","password":"***","status":"expired","token":"***"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskBody(c.body, {.names = kNames}), c.shown) << c.name;
  }
}

// The forms a text may carry a secret in that no reader decodes.
TEST(Mask, HidesTheFormsOfASecretThatNoReaderDecodes) {
  const std::string sent[] = {"zqjv://app:p%40ss%2Fw0rd@h:1433/master", "JXQZVKWYZQXJMNBVCXZLKJHGFDSAPOIUYT"};
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"the password of a connection string", R"({"m":"login with p@ss/w0rd refused"})", R"({"m":"login with *** refused"})"},
      {"percent-encoded", "GET /x?pw=p%40ss%2fw0rd&u=zqjv%3A%2F%2Fapp%3Ap%2540ss%252Fw0rd%40h%3A1433%2Fmaster 401",
       "GET /x?pw=***&u=*** 401"},
      {"cut short", "Bearer JXQZVKWYZQXJMNBVCXZLKJ... refused", "Bearer ***... refused"},
      {"cut short in a header that hides its whole value", "Authorization: Bearer JXQZVKWYZQXJMNBVCXZLKJ... refused",
       "Authorization: ***"},
      {"a shorter run is ordinary text", "JXQZVKWYZQ is a word", "JXQZVKWYZQ is a word"},
      {"a shorter run at the end of a text", R"({"m":"token JXQZVK","n":"JXQZVK!"})", R"({"m":"token ***","n":"JXQZVK!"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.body, sent), c.shown) << c.name;
  }
}

// Every encoding of a value, and every cut of one past its threshold: 12
// characters, or two thirds of a shorter value but at least 6; in a
// connection string from its password on.
TEST(Mask, HidesEveryEncodingAndCutOfAValue) {
  const std::string token = "eyJ" + std::string(5 << 10, 'Q') + "ZKJV";
  const std::string sent[] = {"QZJV+WXKY/JQ",
                              "Xk9#mP2$vL7q",
                              "JXQZVKWYZQXJMNBVCXZL",
                              "sqlserver://app:Pw7%2FqXz9Lk@db.example:1433/master",
                              "zqjv://app:EPpw/9Xq2Lk@h:1433",
                              "true1234",
                              "2024Secret!",
                              "pass phrase 77",
                              token};
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"only the slash escaped", R"({"m":"user info app:QZJV+WXKY%2FJQ@h refused"})",
       R"({"m":"user info app:***@h refused"})"},
      {"hex digits in either case", R"({"m":"QZJV%2bWXKY%2FJQ"})", R"({"m":"***"})"},
      {"every byte escaped", "%51%5a%4A%56%2B%57%58%4B%59%2F%4A%51 refused", "*** refused"},
      {"a form's blanks", "grant=x&pw=pass+phrase+77&n=1", "grant=x&pw=***&n=1"},
      {"a short value cut below its threshold", "login Xk9#mP2... refused", "login Xk9#mP2... refused"},
      {"a short value cut at its threshold", "login Xk9#mP2$... refused", "login ***... refused"},
      {"a short value cut by one", "login Xk9#mP2$vL7... refused", "login ***... refused"},
      {"a long value cut below its threshold", "token JXQZVKWYZQX... refused", "token JXQZVKWYZQX... refused"},
      {"a long value cut at its threshold", "token JXQZVKWYZQXJ... refused", "token ***... refused"},
      {"a connection string whole", "dial sqlserver://app:Pw7%2FqXz9Lk@db.example:1433/master: refused",
       "dial ***: refused"},
      {"a connection string cut in its password", "dial sqlserver://app:Pw7/qXz9... refused",
       "dial sqlserver://app:***... refused"},
      {"its scheme and host are not secret", R"({"m":"use sqlserver://db.example:1433","scheme":"sqlserver://"})",
       R"({"m":"use sqlserver://db.example:1433","scheme":"sqlserver://"})"},
      {"a connection string that does not parse, cut", "dial zqjv://app:EPpw/9Xq... refused",
       "dial zqjv://app:***... refused"},
      {"literals are not texts", R"({"enabled":true,"year":2024,"m":"on since 2024"})",
       R"({"enabled":true,"year":2024,"m":"on since ***"})"},
      {"a long secret beside a message", R"({"message":"database is busy, retry later"})",
       R"({"message":"database is busy, retry later"})"},
      {"a long secret echoed", R"({"message":"bad token )" + token + R"( here"})",
       R"({"message":"bad token *** here"})"},
      {"a long secret cut short", "refused: Bearer " + token.substr(0, 4096) + "...", "refused: Bearer ***..."},
      {"a long secret cut short in a header that hides its whole value",
       "Authorization: Bearer " + token.substr(0, 4096) + "...", "Authorization: ***"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.body, sent), c.shown) << c.name;
  }
}

// Every text is searched for every secret value found, all of them in one
// pass: repeated ones and any number of different ones.
TEST(Mask, ManySecretsAreLookedForOnceEach) {
  std::string repeated = "[";
  std::string distinct = "[";
  for (int i = 0; i < 1000; ++i) {
    repeated += R"({"s3_access_secret":"k3y-value","m":"k3y-value"},)";
    distinct += R"({"s3_access_secret":"k3y-)" + std::to_string(1000 + i) + R"("},)";
  }
  repeated += "1]";
  distinct += R"({"m":"k3y-1007 and k3y-1999 refused"}])";
  const std::string shown = Shown(repeated);
  EXPECT_EQ(shown.find("k3y"), std::string::npos);
  EXPECT_EQ(shown.substr(0, 38), R"([{"s3_access_secret":"***","m":"***"},)");
  const std::string shown_distinct = Shown(distinct);
  EXPECT_EQ(shown_distinct.find("k3y"), std::string::npos);
  EXPECT_TRUE(shown_distinct.ends_with(R"({"s3_access_secret":"***"},{"m":"*** and *** refused"}])"))
      << shown_distinct.substr(shown_distinct.size() - 80);
  // A body whose own secrets pass 64 KiB holds little else; the call's own
  // have no limit.
  const std::string big(64 << 10, 'k');
  EXPECT_EQ(Shown(R"({"m":"refused","s3_access_secret":")" + big + "7\"}"), "***");
  const std::string sent[] = {big + "x"};
  EXPECT_EQ(Shown("refused " + big + "x", sent), "refused ***");
}

// Long texts are decoded a part at a time: a JSON string 64 KiB at a time,
// never splitting an escape or a surrogate pair; an XML body 64 KiB of its
// texts at a time, parsed again after a text the reader refuses.
TEST(Mask, LongTextsAreReadAPartAtATime) {
  const std::string x(65535, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"a surrogate pair where a part may end",
       R"({"m":")" + x + R"(\ud83d\ude00 k3y-value","s3_access_secret":"k3y-value"})",
       R"({"m":")" + x + R"(\ud83d\ude00 ***","s3_access_secret":"***"})"},
      {"a lone surrogate past a part", R"({"m":")" + x + x + R"(\ud83d","n":1})", "***"},
      {"a text refused past a part",
       "<r><m>" + x + "</m><n>&#0;</n><m>k3y-value</m><s3_access_secret>k3y-value</s3_access_secret></r>",
       "<r><m>" + x + "</m><n>***</n><m>***</m><s3_access_secret>***</s3_access_secret></r>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.body), c.shown) << c.name;
  }
}

// Wherever a body is cut, no character of the secret shows: the secret is
// written in characters that nothing else in the bodies uses. Where it is
// echoed, no four of them in a row show.
TEST(Mask, NoCutShowsAnyOfTheSecret) {
  const std::string secret = "ZQWJ7MXY";
  struct Case {
    std::string body;
    size_t run;  // the shortest run of the secret that must not show
  } cases[] = {
      {R"({"id":1,"source":{"s3_access_secret":")" + secret + R"(","type":"t"}})", 1},
      {R"({"id":1,"source":{"s3_\u0061ccess_secret" : ")" + secret + R"("}})", 1},
      {"<r><s3_access_secret>" + secret + "</s3_access_secret></r>", 1},
      {UTF16("<r><s3_access_secret>" + secret + "</s3_access_secret></r>", false), 1},
      {R"({"s3_access_secret":")" + secret + R"(","message":"no )" + secret + R"( here"})", 4},
      {"<r><x S3AccessSecret='" + secret + "'/><m>" + secret + "</m></r>", 4},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.body.size(); ++cut) {
      const std::string shown = Shown(std::string_view(c.body).substr(0, cut));
      for (size_t at = 0; at + c.run <= secret.size(); ++at) {
        EXPECT_EQ(shown.find(secret.substr(at, c.run)), std::string::npos)
            << c.body.substr(0, cut) << " -> " << shown;
      }
    }
  }
}

// The reader's messages never quote the text: it may hold a secret.
TEST(Document, ErrorsDoNotQuoteTheText) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"cut inside a string", R"({"a":"s3cr3t)",
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: missing closing quote"},
      {"control character", "{\"a\":\"s3\tcr3t\"}",
       "parse error at line 1, column 9: syntax error while parsing value - invalid string: control character must "
       "be escaped"},
      {"bad escape", R"({"a":"s3\cr3t"})",
       "parse error at line 1, column 10: syntax error while parsing value - invalid string: forbidden character "
       "after backslash"},
      {"number overflow", R"({"a":1e999})", "number overflow"},
      {"bare word", R"({"a":s3cr3t})", "parse error at line 1, column 6: syntax error while parsing value - invalid literal"},
  };
  for (const Case& c : cases) {
    auto parsed = Document::Parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().Message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace sdk::core::jsonrecord
