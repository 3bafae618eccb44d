/*
 * Pins down the decisions and exact user-facing texts of helpers for import identifiers,
 * service-assigned identifiers, shell quoting, failed waits and paged lists. The larger tests hold
 * their cases as tables, and one loop per table runs the helper and compares the result with the
 * wanted text, so a change of wording has to be made here too. ThingType and Thing build the state
 * and plan objects for the identifier checks, while Pages plays a paged service that counts its
 * requests. The tests share no mutable state, so their order does not matter.
 */
#include "quorvex/internal/utils/numbered.h"
#include "quorvex/internal/utils/paging.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

#include <gtest/gtest.h>

#include "sdk/core/wait/wait.h"


namespace quorvex::internal::utils {
namespace {

namespace value = framework::value;

// The attribute names must match the keys that Thing fills in. The same type also gives the null
// objects that stand for "no prior state" and "destroyed" in the plan test.
value::Type ThingType() {
  return value::Type::Object(
      {{"instance_id", value::Type::String()}, {"name", value::Type::String()}, {"user_id", value::Type::Number()}});
}

TEST(ParseImportIdentifierTest, Table) {
  // The refused input follows this prefix in quotes, so "p,eu01,i" ends the message with got
  // "p,eu01,i". The last name in the brackets is the one passed to the parser below.
  const std::string format =
      "Expected import identifier with format [project_id],[region],[instance_id],[user_id], got ";
  struct Case {
    const char* name;
    const char* id;
    // Without a value the row expects a refusal, and detail holds its text; with a value detail is
    // not compared.
    std::optional<ImportIdentifier> want;
    std::string detail;
  };
  // The part count and empty parts are refused with the format text, a bad number with its own
  // text. "4x" shows that digits followed by other characters are not read as 4.
  // 9223372036854775808 is 2^63, one above the largest signed 64-bit value, and must be refused
  // rather than wrapped or clamped.
  const Case cases[] = {
      {"four parts", "p,eu01,i,42", ImportIdentifier{"p", "eu01", "i", 42}, ""},
      {"negative number parses", "p,eu01,i,-7", ImportIdentifier{"p", "eu01", "i", -7}, ""},
      {"three parts", "p,eu01,i", std::nullopt, format + "\"p,eu01,i\""},
      {"five parts", "p,eu01,i,1,2", std::nullopt, format + "\"p,eu01,i,1,2\""},
      {"empty part", "p,,i,1", std::nullopt, format + "\"p,,i,1\""},
      {"not a number", "p,eu01,i,4x", std::nullopt, "Invalid user_id format: \"4x\". It must be a valid integer."},
      {"beyond 64 bits", "p,eu01,i,9223372036854775808", std::nullopt,
       "Invalid user_id format: \"9223372036854775808\". It must be a valid integer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportParse got = ParseImportIdentifier(c.id, "user_id");
    // This has to be an ASSERT: the branch below dereferences got.identifier, which must not
    // happen when a row that wants a value got none. A mismatch therefore ends the test at that
    // row.
    ASSERT_EQ(got.identifier.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(got.identifier->projectId, c.want->projectId);
      EXPECT_EQ(got.identifier->region, c.want->region);
      EXPECT_EQ(got.identifier->instanceId, c.want->instanceId);
      EXPECT_EQ(got.identifier->number, c.want->number);
    } else {
      EXPECT_EQ(got.detail, c.detail);
    }
  }
}

// The two accepted values are the ends of the 32-bit range, -2^31 and 2^31 - 1; the two refused
// ones lie one step outside, so an off-by-one at either end shows.
TEST(FitsInt32Test, BothBoundsRefuse) {
  EXPECT_TRUE(FitsInt32(2147483647));
  EXPECT_TRUE(FitsInt32(-2147483648LL));
  EXPECT_FALSE(FitsInt32(2147483648LL));
  EXPECT_FALSE(FitsInt32(-2147483649LL));
}

// 65 is also the character code of 'A', so a number appended as a character instead of as digits
// would fail here.
TEST(QuoteNumberTest, QuotedDecimalDigits) { EXPECT_EQ(QuoteNumber(65), "\"65\""); }

// A resource with a string and a numbered identifier that the service assigns.
value::Value Thing(value::Value instanceId, value::Value userId, const char* name = "orders") {
  // Both identifiers come in as values rather than plain text and numbers, so a row can pass a
  // known, a null or an unknown one. The name has a default because it matters just to the rows
  // that rename.
  return value::Value::Object(ThingType(), {{"instance_id", std::move(instanceId)},
                                            {"name", value::Value::String(name)},
                                            {"user_id", std::move(userId)}});
}

// With a prior object, a known identifier that differs is refused, while an equal or unknown one
// passes. Without a prior object, a known or unknown identifier is refused and null passes. A null
// plan, which is a destroy, passes.
TEST(RefuseForeignIdentifierTest, Table) {
  const value::Type type = ThingType();
  const value::Value managed = Thing(value::Value::String("i-1"), value::Value::Int(7));
  // Goes between the attribute name and the import advice, so it ends in a space; the destroy text
  // below starts with one for the same reason.
  const std::string revert =
      "until then every plan of this resource fails, also the one before a destroy. ";
  const std::string destroy =
      " If terraform destroy fails on this too, remove the line or run terraform destroy -refresh=false.";
  struct Case {
    const char* name;
    const char* attribute;
    const char* object;
    value::Value prior;
    value::Value planned;
    // Empty when the plan is accepted. The comparison covers the number of diagnostics as well as
    // their text.
    std::vector<std::string> want;  // "<path>: <summary> | <detail>"
  };
  // One attribute is judged per row. In "create with a configured instance" the user_id is unknown
  // too, yet the sole diagnostic is about instance_id, the attribute that was asked for.
  const Case cases[] = {
      {"the managed identifier with a rename", "instance_id", "instance", managed,
       Thing(value::Value::String("i-1"), value::Value::Int(7), "renamed"), {}},
      {"another instance", "instance_id", "instance", managed,
       Thing(value::Value::String("i-2"), value::Value::Int(7), "renamed"),
       {"instance_id: instance_id cannot change | This resource manages the instance \"i-1\", whose instance_id "
        "the service assigned. Revert the change to instance_id: " + revert +
        "To manage the instance \"i-2\", import it into a resource of its own." + destroy}},
      {"another user", "user_id", "user", managed, Thing(value::Value::String("i-1"), value::Value::Int(8)),
       {"user_id: user_id cannot change | This resource manages the user \"7\", whose user_id the service "
        "assigned. Revert the change to user_id: " + revert +
        "To manage the user \"8\", import it into a resource of its own." + destroy}},
      {"unknown until applied", "instance_id", "instance", managed,
       Thing(value::Value::Unknown(value::Type::String()), value::Value::Int(7)), {}},
      // No prior state: a new object, a replacement's create or a tainted object's.
      {"create with a configured instance", "instance_id", "instance", value::Value::Null(type),
       Thing(value::Value::String("i-1"), value::Value::Unknown(value::Type::Number())),
       {"instance_id: instance_id is assigned by the service | instance_id is assigned by the service when the "
        "instance is created; remove it from the configuration to create or replace this instance (use import "
        "to manage an existing one). If terraform destroy fails on this too, remove the line "
        "or run terraform destroy -refresh=false."}},
      {"create with a configured user", "user_id", "user", value::Value::Null(type),
       Thing(value::Value::Unknown(value::Type::String()), value::Value::Int(7)),
       {"user_id: user_id is assigned by the service | user_id is assigned by the service when the user is "
        "created; remove it from the configuration to create or replace this user (use import to manage an "
        "existing one). If terraform destroy fails on this too, remove the line or run "
        "terraform destroy -refresh=false."}},
      {"create with the identifier left to the service", "instance_id", "instance", value::Value::Null(type),
       Thing(value::Value::Null(value::Type::String()), value::Value::Int(7)), {}},
      // Judged only at apply, it would fail once a replacement had deleted the object.
      {"create with an identifier known late", "user_id", "user", value::Value::Null(type),
       Thing(value::Value::String("i-1"), value::Value::Unknown(value::Type::Number())),
       {"user_id: user_id is assigned by the service | user_id is assigned by the service when the user is "
        "created; remove it from the configuration to create or replace this user (use import to manage an "
        "existing one). If terraform destroy fails on this too, remove the line or run "
        "terraform destroy -refresh=false."}},
      {"destroy", "instance_id", "instance", managed, value::Value::Null(type), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framework::resource::ModifyPlanRequest req;
    req.State = framework::tfsdk::State(type, c.prior);
    req.Plan = framework::tfsdk::Plan(type, c.planned);
    // The configuration holds the same object as the plan, so an unknown identifier in a create
    // row is one the user configured with a value known late, not one left for the service to
    // assign.
    req.Config = framework::tfsdk::Config(type, c.planned);
    framework::resource::ModifyPlanResponse resp;
    // The response starts from the requested plan, which lets the last check of the loop show that
    // the plan was left as it was.
    resp.Plan = req.Plan;
    RefuseForeignIdentifier(req, resp, c.attribute, c.object);
    std::vector<std::string> got;
    for (const framework::diag::Diagnostic& d : resp.Diagnostics) {
      EXPECT_EQ(d.severity, framework::diag::Severity::kError);
      // Path, summary and detail are folded into one string so that a row can state them together.
      // A diagnostic without a path would start with ": " and fail against the wanted path.
      got.push_back((d.path ? d.path->String() : "") + ": " + d.summary + " | " + d.detail);
    }
    EXPECT_EQ(got, c.want);
    // A refusal is made through diagnostics alone: even in the refused rows the planned value must
    // not be altered or reset to the prior one.
    EXPECT_EQ(resp.Plan.Raw(), c.planned);
  }
}

// Pages of `sizes[i]` items each; every call is counted.
struct Pages {
  explicit Pages(std::vector<int> s, std::optional<int32_t> fail = std::nullopt)
      : sizes(std::move(s)), failOn(fail) {}
  std::vector<int> sizes;
  int calls = 0;
  // A page number counted from 1, not an index into sizes; without a value no page fails.
  std::optional<int32_t> failOn;
  // The returned function keeps a pointer to this object, so the object must outlive it and must
  // not be moved or copied elsewhere in between. Items carry their page number as value: sizes
  // {25, 1} give 25 ones, then a single 2, then an empty page.
  std::function<base::Result<std::vector<int>>(int32_t)> fetch() {
    return [this](int32_t page) -> base::Result<std::vector<int>> {
      // Counted before the failure check, so a failing request is part of the wanted number of
      // calls.
      ++calls;
      if (failOn && *failOn == page) {
        return base::New("boom");
      }
      size_t i = static_cast<size_t>(page - 1);
      // A page past the end is empty instead of an error, which is how the walk learns that the
      // list is over. The parentheses matter: braces would make a two-item list of the size and
      // the page number.
      return std::vector<int>(i < sizes.size() ? sizes[i] : 0, page);
    };
  }
};

// A shell reads the word back as it was, whatever it holds.
TEST(ShellWordTest, Table) {
  const struct {
    const char* word;
    // Plain words stay bare, while a space, a shell character or a non-ASCII byte puts the whole
    // word in single quotes. A single quote inside closes the quotes, adds \' and opens them
    // again, so it's becomes 'it'\''s'. The empty word becomes '', since otherwise the argument
    // would vanish from the command line.
    const char* shown;
  } cases[] = {
      {"p1,eu01,i1,sales", "p1,eu01,i1,sales"},
      {"a-b_c.d/e:f=g+h@i%j", "a-b_c.d/e:f=g+h@i%j"},
      {"p1,eu01,i1,<user_id>", "'p1,eu01,i1,<user_id>'"},
      {"p1,eu01,i1,sales 2026", "'p1,eu01,i1,sales 2026'"},
      {"p1,eu01,i1,it's", "'p1,eu01,i1,it'\\''s'"},
      {"a\"b", "'a\"b'"},
      {"$HOME;rm -rf *", "'$HOME;rm -rf *'"},
      {"$", "'$'"},
      {"a$b", "'a$b'"},
      {"$(id)", "'$(id)'"},
      {"`x`\\n", "'`x`\\n'"},
      {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'"},
      {"", "''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellWord(c.word), c.shown) << c.word;
  }
}

// The error passed in ends with one newline, yet a single blank line separates it from the advice,
// so that newline is not added on top of the separator.
TEST(CreateLeftTaintedTest, SaysWhatTheNextApplyDoesAndHowToKeepIt) {
  const Target target{Target::Kind::kInstance, "pg-main", "p1", "eu01", "", "<instance_id>"};
  EXPECT_EQ(CreateLeftTainted("Wait handler error: WaitWithContext() has timed out\n", target),
            "Wait handler error: WaitWithContext() has timed out\n\nThe instance \"pg-main\" exists, and Terraform "
            "keeps it in the state as tainted: the next apply deletes it and creates it again. If it turns out "
            "ready, keep it instead. Put the address on the \"with\" line above in place of <address>:\n"
            " terraform untaint '<address>'");
}

// What a wait that rode out an outage, ran out of time or was stopped tells the user.
TEST(WaitEndsTest, SayWhatHappenedAndWhatComesNext) {
  using namespace std::chrono_literals;
  using framework::diag::Diagnostics;
  using framework::diag::Severity;
  using sdk::core::wait::Culprit;
  using sdk::core::wait::Outage;
  // The instance leaves the fifth field empty, while the user puts its parent instance "i1" there.
  // That is why the user's warning says in instance "i1" of project "p1" and the instance's names
  // just the project.
  const Target instance{Target::Kind::kInstance, "pg-main", "p1", "eu01", "", "i1"};
  const Target user{Target::Kind::kUser, "app", "p1", "eu01", "i1", "7"};
  // 156 seconds must read as 2m36s, and the 90 seconds of the other outage as 1m30s.
  Outage token{156s};
  token.Add(Culprit::kTokenEndpoint);
  Outage pages{90s};
  // The gateway is added first and twice, but the text names it once and after the unreached
  // endpoint: repeats are merged and the wording does not follow the order of adding.
  pages.Add(Culprit::kGateway);
  pages.Add(Culprit::kUnreached);
  pages.Add(Culprit::kGateway);
  Diagnostics diags;
  SayRodeOut(diags, "create", instance, token);
  SayRodeOut(diags, "destroy", user, pages);
  // An outage without duration or culprit must add no warning, so the list below holds two entries
  // for three calls.
  SayRodeOut(diags, "destroy", user, Outage{});
  EXPECT_EQ(diags, (Diagnostics{{Severity::kWarning, "The wait rode out an outage",
                                 "During the create of the instance \"pg-main\" in project \"p1\", polls had no "
                                 "answer of the service for 2m36s: the token endpoint gave no token. The wait rode it "
                                 "out.",
                                 std::nullopt},
                                {Severity::kWarning, "The wait rode out an outage",
                                 "During the destroy of the user \"app\" in instance \"i1\" of project \"p1\", "
                                 "polls had no answer of the service for 1m30s: the service's endpoint could not be "
                                 "reached or did not answer and a gateway or proxy on the way answered in the "
                                 "service's place. The wait rode it out.",
                                 std::nullopt}}));

  // The advice depends on the kind of error as well as on the change, so the errors are built with
  // their real types and not just with matching messages.
  const base::Error timed_out = base::MakeError<sdk::core::wait::TimedOutError>("WaitWithContext() has timed out");
  const base::Error stopped = base::MakeError<sdk::core::wait::StoppedError>(base::MakeError<base::CanceledError>());
  struct Case {
    const char* name;
    // Computed while the table is built, which lets rows call different functions; the loop then
    // has just two strings to compare.
    std::string got;
    std::string want;
  };
  // A timeout that is merely the cause wrapped inside another error earns no advice, as "a delete
  // that failed" shows. A cancellation, in contrast, is recognised through the wrapping in the
  // read row.
  const Case cases[] = {
      {"an update that ran out",
       ChangeWaitFailed("Instance update waiting: WaitWithContext() has timed out", timed_out, Change::kUpdate,
                        "instance"),
       "Instance update waiting: WaitWithContext() has timed out\n\nThe update may still finish at the service: the "
       "next plan reads the instance again and shows what is still to change."},
      {"a delete that ran out",
       ChangeWaitFailed("Calling API: WaitWithContext() has timed out", timed_out, Change::kDelete, "user"),
       "Calling API: WaitWithContext() has timed out\n\nThe user stays in the state: the next terraform destroy "
       "deletes it again, and ends at once if it is gone by then."},
      // A wait that ended otherwise says what ended it, and no more.
      {"a delete that failed", ChangeWaitFailed("Calling API: boom", base::Wrap(timed_out, "boom: %w"), Change::kDelete,
                                                "user"),
       "Calling API: boom"},
      {"a stopped update",
       ChangeWaitFailed("Instance update waiting: " + stopped.Message(), stopped, Change::kUpdate, "instance"),
       "Instance update waiting: the wait was stopped (Ctrl-C or Terraform's stop)\n\nThe service may still be "
       "making the change: the next plan reads the instance again and shows what is still to change."},
      {"a stopped delete",
       ChangeWaitFailed("Instance deletion waiting: " + stopped.Message(), stopped, Change::kDelete, "instance"),
       "Instance deletion waiting: the wait was stopped (Ctrl-C or Terraform's stop)\n\nThe service may still be "
       "deleting the instance, which stays in the state: the next terraform destroy deletes it again, and ends at "
       "once if it is gone by then."},
      {"a stopped create keeps its tainted object",
       CreateWaitFailed("Wait handler error: ", stopped, instance),
       "Wait handler error: the wait was stopped (Ctrl-C or Terraform's stop)\n\nThe service may still be making "
       "the instance \"pg-main\". It exists, and Terraform keeps it in the state as tainted: the next apply deletes "
       "it and creates it again. If it turns out ready, keep it instead. Put the address on the \"with\" line above "
       "in place of <address>:\n terraform untaint '<address>'"},
      // The untaint line is the advice beside a tainted object: no "try again later".
      {"a create that ran out on a failing token endpoint",
       CreateWaitFailed("Instance creation waiting: ",
                        base::Wrap(base::Advise(base::New("503 Service Unavailable"),
                                                "The token endpoint is busy or failing; try again later.",
                                                "The token endpoint is busy or failing."),
                                   "WaitWithContext() has timed out: get new access token: %w"),
                        user),
       "Instance creation waiting: WaitWithContext() has timed out: get new access token: 503 Service Unavailable\nThe "
       "token endpoint is busy or failing.\n\nThe user \"app\" exists, and Terraform keeps it in the state as "
       "tainted: the next apply deletes it and creates it again. If it turns out ready, keep it instead. Put the "
       "address on the \"with\" line above in place of <address>:\n terraform untaint '<address>'"},
      {"a stopped read changed nothing",
       ReadFailed("Calling API: Get \"https://x/i-1\": context canceled",
                  base::Wrap(base::MakeError<base::CanceledError>(), "Get \"https://x/i-1\": %w")),
       "Calling API: Get \"https://x/i-1\": context canceled\n\nThe read was stopped (Ctrl-C or Terraform's stop), "
       "so nothing was changed: the state is as it was."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
}

TEST(WalkPagesTest, Table) {
  struct Case {
    const char* name;
    Pages pages;
    int32_t maxPages;
    int stopAtPage;  // visit stops on this page; 0 never
    int wantCalls;
    std::string wantError;
  };
  // A short page does not end the walk: with sizes {25, 1} a third request is needed to meet the
  // empty page. Under a cap of 4, fifty one-item pages give four requests and then the error, with
  // no fifth request.
  std::vector<Case> cases = {
      {"empty first page ends at once", Pages({}), 10, 0, 1, ""},
      {"26 items take three requests", Pages({25, 1}), 10, 0, 3, ""},
      {"the visitor stops early", Pages({25, 25, 25}), 10, 2, 2, ""},
      {"a failing page names its number", Pages({25, 25, 25}, 3), 10, 0, 3, "requesting thing list (page 3): boom"},
      {"a service without an empty page meets the cap", Pages(std::vector<int>(50, 1)), 4, 0, 4,
       "thing list has more than 4 pages"},
  };
  // The reference is not const because fetching raises the counter inside the case's own Pages,
  // which is read after the walk.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Returning true stops the walk. The first item equals the page number because of how Pages
    // fills its pages. Testing stopAtPage first keeps front() from being evaluated in rows that
    // never stop, and the row that stops does so on a page with items.
    base::Error err = WalkPages<int>("thing list", c.maxPages, c.pages.fetch(), [&c](std::vector<int>& items) {
      return c.stopAtPage != 0 && items.front() == c.stopAtPage;
    });
    EXPECT_EQ(c.pages.calls, c.wantCalls);
    // Being stopped by the visitor counts as success, so that row wants an empty message just like
    // a walk that reached the end.
    EXPECT_EQ(err.Message(), c.wantError);
  }
}

}  // namespace
}  // namespace quorvex::internal::utils
