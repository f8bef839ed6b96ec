// The JSON form of the program's tables and of whole programs: the golden IR
// files read and written back byte for byte, the Program record's keys, the
// version pre-check, the "IR: " prefix and validation after reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The program forms go before the test helpers, whose calls name them.
#include "ir/json_program.h"
#include "ir/json_form.h"
#include "lib/files.h"
#include "support/builder.h"

namespace {

using json_form::expect_round_trip;
using json_form::outcome;
using json_form::parse;
using json_form::text;

// Checks whole programs and their tables in JSON: golden files must read and write back to the
// same bytes, and edited copies must give an exact program or an exact message. Edits split a
// program text with `members`, change the list with `without` or `with_value` and join it with
// `object` or `array_form`; expected places come from `line_of`, `lines` and `at`. Reading goes
// two ways: `from_json` runs the version pre-check, the read and validation, while `parse` and
// `outcome` run the read alone, which suits fragments and programs that validation may refuse.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads a golden file from under the directory that RAZAVA_TEST_DATA names. A file that cannot be
// read records a failure and gives an empty text; ASSERT macros do not compile in a function that
// returns a value, so EXPECT has to do.
std::string golden(std::string_view name) {
  auto t = kelv::read_text(std::filesystem::path(RAZAVA_TEST_DATA) / "ir" / name);
  EXPECT_TRUE(t.ok()) << name;
  return t.ok() ? *t : std::string();
}

// For texts that must pass the whole of from_json, validation included. A refusal is recorded with
// its message and an empty program is returned, so the calling test carries on.
ir::Program program_of(std::string_view text) {
  auto p = ir::Program::from_json(text);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? *p : ir::Program{};
}

// "ok", or from_json's message.
std::string from_json_outcome(std::string_view text) {
  // Unlike `outcome`, this takes in the version pre-check, the "IR: " prefix on reader faults and
  // the messages of validation.
  auto p = ir::Program::from_json(text);
  return p.ok() ? "ok" : p.error();
}

// ---- Editing a program text in the writer's layout, member by member. A
// top-level member starts on a line indented by two spaces that opens a key;
// its value runs on until the next such line.

using Members = std::vector<std::string>;

// Goes by indentation and does not parse JSON, so it needs text in the writer's two-space layout.
// A member keeps its leading spaces, which `key_of` counts on, and loses its trailing comma, which
// `object` puts back.
Members members(std::string_view text) {
  Members out;
  std::size_t pos = text.find('\n') + 1;  // after "{"
  // The closing brace must be the last line, with no newline after it, or the brace would be taken
  // into the last member.
  const std::size_t end = text.rfind('\n');  // before "}"
  while (pos < end) {
    std::size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol - pos);
    // In a line that opens a member the third byte is the key's quote. Deeper lines have a space
    // there, and a line that closes a value, such as `  ]`, has a bracket; both are appended to
    // the member before, so the first line has to open a key.
    if (line.size() > 2 && line[2] == '"')
      out.emplace_back(line);
    else
      out.back().append("\n").append(line);
    pos = eol + 1;
  }
  for (std::string& m : out)
    if (m.back() == ',') m.pop_back();
  return out;
}

// The inverse of `members`: unchanged pieces give back the text they came from, so line numbers
// taken from the original still hold in front of an edited member.
std::string object(const Members& m) {
  std::string out = "{";
  for (std::size_t i = 0; i < m.size(); ++i) out += (i ? ",\n" : "\n") + m[i];
  return out + "\n}";
}

// The array form: the values in key order.
std::string array_form(const Members& m) {
  std::string out = "[";
  for (std::size_t i = 0; i < m.size(); ++i) {
    out += i ? ",\n" : "\n";
    // Copies from behind the first `: `, which ends the key, so `  "seed": 7` gives `7`. Colons
    // inside the value are left alone.
    out.append(m[i], m[i].find(": ") + 2);
  }
  return out + "\n]";
}

// Skips two spaces and the opening quote, then runs to the closing one: in `  "seed": 7` that
// quote is at index 7, so 7 - 3 = 4 letters are taken.
std::string key_of(const std::string& member) { return member.substr(3, member.find('"', 3) - 3); }

Members without(Members m, std::string_view key) {
  // Works on its own copy, so the caller's list stays whole. A key that is not there changes
  // nothing and raises no complaint.
  std::erase_if(m, [&](const std::string& s) { return key_of(s) == key; });
  return m;
}

Members with_value(Members m, std::string_view key, std::string_view value) {
  for (std::string& s : m)
    if (key_of(s) == key) s = "  \"" + std::string(key) + "\": " + std::string(value);
  return m;
}

// The 1-based line of the first line holding `needle`.
std::size_t line_of(std::string_view text, std::string_view needle) {
  std::size_t at = text.find(needle);
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

// For a text that ends in its closing bracket this is that bracket's line, where missing fields
// and short lists are reported.
std::size_t lines(std::string_view text) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string at(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- Golden files

TEST(IrGolden, ReadsAndWritesBackByteForByte) {
  for (const char* name : {"deployment.json", "sessions.json", "replay.json"}) {
    const std::string t = golden(name);
    auto p = ir::Program::from_json(t);
    ASSERT_TRUE(p.ok()) << name << ": " << p.error();
    // Stricter than comparing programs: it also fixes key order, indentation, number notation and
    // which keys are left out.
    EXPECT_EQ(p->to_json(), t) << name;
    EXPECT_EQ(p->validate().ok(), true) << name;
  }
}

// The line and column of byte position p of a text.
std::string at_offset(std::string_view text, std::size_t p) {
  const std::string_view before = text.substr(0, p);
  const std::size_t last = before.rfind('\n');
  return at(1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
            last == std::string_view::npos ? p : p - last - 1);
}

// Each line's indentation made by `indent` from its number of spaces, and
// each line ended by `end`.
std::string relaid(std::string_view text, std::string (*indent)(std::size_t), std::string_view end) {
  std::string out;
  std::size_t pos = 0;
  // The `<=` gives the empty line after a final newline its turn. When no newline is left, eol
  // becomes the size, so pos passes it and the loop ends.
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    const std::size_t spaces = line.find_first_not_of(' ');
    out += indent(spaces == std::string_view::npos ? line.size() : spaces);
    out += line.substr(spaces == std::string_view::npos ? line.size() : spaces);
    if (eol < text.size()) out += end;
    pos = eol + 1;
  }
  return out;
}

// The golden programs laid out otherwise than the writer lays them out read
// as the same programs: indentation three times as deep (past two blocks of
// sixteen bytes), of tabs, or none; line ends of a carriage return and a line
// feed, or none. A fault in the deeply indented text is placed as in any.
TEST(IrGolden, OtherLayoutsReadAsTheSamePrograms) {
  const auto deep = [](std::size_t n) { return std::string(3 * n, ' '); };
  const auto tabs = [](std::size_t n) { return std::string(n / 2, '\t'); };
  const auto none = [](std::size_t) { return std::string(); };
  for (const char* name : {"deployment.json", "sessions.json", "replay.json"}) {
    const std::string t = golden(name);
    const ir::Program p = program_of(t);
    // Line breaks in the writer's text fall between tokens, since a newline within a string is
    // escaped. That is why they can be dropped, or set among blanks, without changing the program.
    for (const std::string& other : {relaid(t, deep, "\n"), relaid(t, tabs, "\n"), relaid(t, deep, "\r\n"),
                                     relaid(t, none, ""), relaid(t, none, " \n ")}) {
      auto q = ir::Program::from_json(other);
      ASSERT_TRUE(q.ok()) << name << ": " << q.error();
      EXPECT_EQ(*q, p) << name;
    }
  }
  std::string t = relaid(golden("deployment.json"), deep, "\n");
  // Both spellings are 5 bytes long, so this offset still holds after the replacement, and `num +
  // 5` counts the bytes up to and including the closing quote.
  const std::size_t num = t.rfind("\"Num\"");
  t.replace(num, 5, "\"Nim\"");
  EXPECT_EQ(from_json_outcome(t),
            "IR: unknown variant `Nim`, expected one of `Cost`, `Num`, `Attr`, `Ctx`, `Sample`, `Call`, `Unary`, "
            "`Binary`, `Cond`, `Agg`, `Reg`" + at_offset(t, num + 5));
  EXPECT_EQ(from_json_outcome(t.substr(0, num + 3)), "IR: EOF while parsing a string" + at_offset(t, num + 3));
}

// The golden deployment keeps every record and variant kind of the
// declarations and tables, so the byte-for-byte test covers them all.
TEST(IrGolden, DeploymentUsesEveryDeclarationKind) {
  const ir::Program p = program_of(golden("deployment.json"));
  // Collects a label for each kind seen. Comparing whole sets at the end catches a kind that has
  // gone from the file as well as one that is not yet in the expected list.
  std::set<std::string> kinds;
  for (const ir::CPool& pool : p.pools) {
    kinds.insert("evict " + std::to_string(pool.evict.index()));
    kinds.insert("preempt " + std::to_string(pool.preempt.index()));
    if (pool.spill) kinds.insert("spill");
    if (pool.queue && pool.queue_every) kinds.insert("queue every");
    if (pool.index) kinds.insert("pool index");
    if (pool.reserve_held) kinds.insert("reserve held");
    if (const auto* by = std::get_if<ir::Preempt::By>(&pool.preempt); by && by->tail) kinds.insert("tail");
  }
  using Body = std::vector<ir::CIter>;
  // A std::function, since the lambda calls itself by name and an `auto` variable cannot be used
  // in its own initializer.
  const std::function<void(const Body&)> iterations = [&](const Body& body) {
    for (const ir::CIter& s : body) {
      kinds.insert("iter " + std::to_string(s.index()));
      if (const auto* b = std::get_if<ir::CIter::Branch>(&s)) {
        iterations(b->then);
        iterations(b->otherwise);
      }
    }
  };
  for (const ir::CStage& stage : p.stages) {
    kinds.insert(std::string(ir::word(stage.kind)));
    if (stage.index) kinds.insert("stage index");
    const auto* step = std::get_if<ir::CStep>(&stage.kind);
    if (!step) continue;
    kinds.insert("serve " + std::to_string(step->serve.index()));
    if (step->granule) kinds.insert("granule");
    if (step->memory) kinds.insert("memory");
    if (step->iteration) iterations(*step->iteration);
    // The two request labels are not opposites: a request with reuse but without a cache or a
    // prefix gets neither.
    if (step->request && step->request->reuse && step->request->cache && step->request->prefix)
      kinds.insert("full request");
    if (step->request && !step->request->reuse) kinds.insert("bare request");
    if (const auto& c = step->connector) {
      if (c->load) kinds.insert("load");
      if (c->save) kinds.insert("save");
      if (c->from) kinds.insert("from");
    }
  }
  for (const ir::ValueType& t : p.attr_types) kinds.insert("type " + std::to_string(t.index()));
  for (const ir::Claim& c : p.claims) {
    kinds.insert("claim " + std::to_string(c.kind.index()));
    if (c.given) kinds.insert("given");
  }
  // One label covers five tables, so emptying a single one loses it. The writer leaves out an
  // empty list of gauges, registers or routes, and the byte comparison would then not reach that
  // key.
  if (!p.registers.empty() && !p.gauges.empty() && !p.routes.empty() && !p.hidden.empty() && p.arrivals)
    kinds.insert("tables");
  const std::set<std::string> expected = {
      "evict 0", "evict 1", "preempt 0", "preempt 1", "preempt 2", "spill", "queue every",
      "pool index", "reserve held", "tail", "fifo", "ps", "delay", "step", "stage index",
      "serve 0", "serve 1", "granule", "memory", "iter 0", "iter 1", "iter 2", "iter 3",
      "full request", "bare request", "load", "save", "from", "type 0", "type 1", "type 2",
      "claim 0", "claim 1", "claim 2", "given", "tables"};
  EXPECT_EQ(kinds, expected);
}

TEST(IrGolden, EveryArrivalProcess) {
  const ir::Program base = program_of(golden("deployment.json"));
  // The first session has one attribute and two turns, the later turn empty; the second has two
  // attributes and no turns. Both an empty turn and an empty list of turns are thus written.
  ir::SessionInit first{{{9, 3}}, {{{3, 120}, {4, 40}}, {}}};
  ir::SessionInit second{{{9, 7}, {3, 256}}, {}};
  const std::vector<ir::CArrival> arrivals = {
      ir::CArrival::Poisson{2.5},
      ir::CArrival::Renewal{build::sample(ir::DistKind::Erlang, {build::num(2), build::num(0.5)})},
      ir::CArrival::Closed{16},
      ir::CArrival::Batch{1000},
      ir::CArrival::Sessions{{first, second}},
      ir::CArrival::None{},
  };
  for (const ir::CArrival& a : arrivals) {
    // A fresh copy for each process, so clearing `arrivals` in one round does not carry into the
    // next. `arrival`, the process, and the optional `arrivals` are separate fields one letter
    // apart.
    ir::Program p = base;
    p.arrival = a;
    // The first two alternatives, Poisson and Renewal, count as open and keep `arrivals`; for the
    // others it is cleared before writing. The test goes by index, so it depends on the order in
    // which the alternatives are declared.
    const bool open = a.index() <= 1;
    if (!open) p.arrivals.reset();
    const std::string t = p.to_json();
    auto back = ir::Program::from_json(t);
    ASSERT_TRUE(back.ok()) << a.index() << ": " << back.error();
    EXPECT_EQ(*back, p) << a.index();
    EXPECT_EQ(back->to_json(), t) << a.index();
  }
  // The golden files hold the sessions and a closed population themselves.
  EXPECT_TRUE(std::holds_alternative<ir::CArrival::Sessions>(program_of(golden("sessions.json")).arrival));
  EXPECT_TRUE(std::holds_alternative<ir::CArrival::Closed>(program_of(golden("replay.json")).arrival));
}

// ---- Program tables

TEST(JsonArrival, FormsAndRefusals) {
  EXPECT_EQ(parse<ir::CArrival>(R"({"Poisson": 2})"), ir::CArrival{ir::CArrival::Poisson{2.0}});
  EXPECT_EQ(text(ir::CArrival{ir::CArrival::Poisson{2.0}}), "{\n  \"Poisson\": 2.0\n}");
  // An infinite rate is written as null, unlike the "inf" string of a `Num` or a register's
  // `init`, and null does not read back, as the first refusal below shows.
  EXPECT_EQ(text(ir::CArrival{ir::CArrival::Poisson{kInf}}), "{\n  \"Poisson\": null\n}");
  EXPECT_EQ(parse<ir::CArrival>(R"({"None": null})"), ir::CArrival{ir::CArrival::None{}});
  EXPECT_EQ(text(ir::CArrival{ir::CArrival::None{}}), "\"None\"");
  EXPECT_EQ(text(ir::CArrival{ir::CArrival::Closed{3}}), "{\n  \"Closed\": 3\n}");
  expect_round_trip(ir::CArrival{ir::CArrival::Renewal{build::num(0.5)}});
  expect_round_trip(ir::CArrival{ir::CArrival::Batch{7}});
  expect_round_trip(ir::CArrival{ir::CArrival::Sessions{{ir::SessionInit{{{1, -0.0}}, {{}, {{2, 1e300}}}}}}});
  // A count has to be an integer in the text: 8.0 is refused although it is whole, while the rate
  // above accepts 2. In the first row the null ends at byte 17 of its line: two spaces, nine bytes
  // of key, a colon, a blank and four letters.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"{\n  \"Poisson\": null\n}", "invalid type: null, expected f64 at line 2 column 17"},
      {R"("Renewal")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
      {R"("Poison")",
       "unknown variant `Poison`, expected one of `Poisson`, `Renewal`, `Closed`, `Batch`, `Sessions`, `None`"
       " at line 1 column 8"},
      {R"({"Closed": -1})", "invalid value: integer `-1`, expected usize at line 1 column 13"},
      {R"({"Closed": 8.0})", "invalid type: floating point `8.0`, expected usize at line 1 column 14"},
      {R"({"Closed": 1, "Batch": 2})", "expected value at line 1 column 13"},
      {R"({"Sessions": {}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const auto& [t, message] : refusals) EXPECT_EQ(outcome<ir::CArrival>(t), message) << t;
}

TEST(JsonSession, TurnsAndPairs) {
  const ir::SessionInit plain{{{3, 1.5}}, {}};
  EXPECT_EQ(text(plain),
            "{\n"
            "  \"attrs\": [\n"
            "    [\n"
            "      3,\n"
            "      1.5\n"
            "    ]\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse<ir::SessionInit>(R"({"attrs": [[3, 1.5]], "turns": []})"), plain);
  // The outermost brackets are the record, the next the list of attributes and the innermost one
  // pair. `turns`, the second value, may be missing from the end.
  EXPECT_EQ(parse<ir::SessionInit>(R"([[[3, 1.5]]])"), plain);
  const ir::SessionInit turns{{}, {{{4, 2}}, {}}};
  EXPECT_EQ(parse<ir::SessionInit>(text(turns)), turns);
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"turns": []})", "missing field `attrs` at line 1 column 13"},
      {R"({"attrs": [[3]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 14"},
      {R"({"attrs": [[3, 1, 2]]})", "trailing characters at line 1 column 19"},
      {R"({"attrs": [[3, null]]})", "invalid type: null, expected f64 at line 1 column 19"},
      {R"({"attrs": [[-3, 1]]})", "invalid value: integer `-3`, expected usize at line 1 column 14"},
      {R"({"attrs": [], "turns": null})", "invalid type: null, expected a sequence at line 1 column 27"},
      {"[]", "invalid length 0, expected struct SessionInit with 2 elements at line 1 column 2"},
  };
  for (const auto& [t, message] : refusals) EXPECT_EQ(outcome<ir::SessionInit>(t), message) << t;
}

TEST(JsonTables, ValueTypesAndSides) {
  const ir::ValueType cost = ir::ValueType::Cost{build::pool_target(2, 3)};
  EXPECT_EQ(text(cost),
            "{\n"
            "  \"Cost\": {\n"
            "    \"Pool\": {\n"
            "      \"base\": 2,\n"
            "      \"count\": 3\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(parse<ir::ValueType>(R"({"Cost": {"Pool": [2, 3]}})"), cost);
  EXPECT_EQ(parse<ir::ValueType>(R"({"Size": null})"), ir::ValueType{ir::ValueType::Size{}});
  EXPECT_EQ(text(ir::ValueType{ir::ValueType::Value{}}), "\"Value\"");
  EXPECT_EQ(text(ir::Side::Server), "\"Server\"");
  EXPECT_EQ(parse<ir::Side>(R"("Workload")"), ir::Side::Workload);
  EXPECT_EQ(outcome<ir::ValueType>(R"("Cost")"),
            "invalid type: unit variant, expected newtype variant at line 1 column 6");
  EXPECT_EQ(outcome<ir::ValueType>(R"("Time")"),
            "unknown variant `Time`, expected one of `Size`, `Value`, `Cost` at line 1 column 6");
  EXPECT_EQ(outcome<ir::Side>(R"("workload")"),
            "unknown variant `workload`, expected `Workload` or `Server` at line 1 column 10");
}

TEST(JsonTables, RoutesRegistersAndGauges) {
  const ir::Route route{"router", 3, 1, 4};
  EXPECT_EQ(text(route),
            "{\n"
            "  \"gateway\": \"router\",\n"
            "  \"block\": 3,\n"
            "  \"from\": 1,\n"
            "  \"to\": 4\n"
            "}");
  EXPECT_EQ(parse<ir::Route>(R"(["router", 3, 1, 4])"), route);
  const ir::Register reg{"phase", 2, kInf};
  EXPECT_EQ(text(reg),
            "{\n"
            "  \"name\": \"phase\",\n"
            "  \"stage\": 2,\n"
            "  \"init\": \"inf\"\n"
            "}");
  EXPECT_EQ(parse<ir::Register>(text(reg)), reg);
  EXPECT_EQ(parse<ir::Register>(R"({"init": "-inf", "name": "r", "stage": 0})").init, -kInf);
  // NaN has no text of its own: it is written, and read back, as plus infinity.
  EXPECT_EQ(parse<ir::Register>(text(ir::Register{"r", 0, std::numeric_limits<double>::quiet_NaN()})).init,
            kInf);
  expect_round_trip(ir::Gauge{"used", build::call(ir::Fun::Used, {build::pool_arg(build::ref(0))})});
  const std::vector<std::pair<std::string, std::string>> routes = {
      {R"(["router", 3, 1])", "invalid length 3, expected struct Route with 4 elements at line 1 column 16"},
      {R"({"gateway": "g", "block": 0, "from": 0})", "missing field `to` at line 1 column 39"},
      {R"({"gateway": 1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
  };
  for (const auto& [t, message] : routes) EXPECT_EQ(outcome<ir::Route>(t), message) << t;
  // The objects with `init` alone lack other fields too, yet the fault in the value is the one
  // reported: absence is judged at the closing brace, after the values have been read.
  const std::vector<std::pair<std::string, std::string>> registers = {
      {R"({"init": 1e400})", "number out of range at line 1 column 14"},
      {R"({"init": "nan"})", R"(expected a number, "inf" or "-inf", found "nan" at line 1 column 14)"},
      {R"({"init": true})", "data did not match any variant of untagged enum Real at line 1 column 13"},
      {R"(["r", 0])", "invalid length 2, expected struct Register with 3 elements at line 1 column 8"},
  };
  for (const auto& [t, message] : registers) EXPECT_EQ(outcome<ir::Register>(t), message) << t;
  EXPECT_EQ(outcome<ir::Gauge>(R"(["g"])"),
            "invalid length 1, expected struct Gauge with 2 elements at line 1 column 5");
  EXPECT_EQ(outcome<ir::Gauge>(R"({"expr": {"Num": 1}})"), "missing field `name` at line 1 column 20");
}

TEST(JsonTables, Claims) {
  const ir::Claim at_end{"bound", std::nullopt, ir::ClaimKind::AtEnd{}, build::num(1)};
  EXPECT_EQ(text(at_end),
            "{\n"
            "  \"name\": \"bound\",\n"
            "  \"kind\": \"AtEnd\",\n"
            "  \"expr\": {\n"
            "    \"Num\": 1.0\n"
            "  }\n"
            "}");
  EXPECT_EQ(parse<ir::Claim>(
                R"({"name": "bound", "given": null, "kind": {"AtEnd": null}, "expr": {"Num": 1}})"),
            at_end);
  // In the array form an absent `given` has to be held open with null, since the values are told
  // apart by place alone.
  EXPECT_EQ(parse<ir::Claim>(R"(["bound", null, "AtEnd", {"Num": 1}])"), at_end);
  const ir::Claim every{"cap", build::attr(3), ir::ClaimKind::EveryIteration{2}, build::num(0)};
  EXPECT_EQ(parse<ir::Claim>(text(every)), every);
  EXPECT_NE(text(every).find("\"EveryIteration\": 2"), std::string::npos);
  expect_round_trip(ir::Claim{"some", std::nullopt, ir::ClaimKind::SomeIteration{1}, build::num(1)});
  // The first message says length 2 though one value is given: the optional `given` may be
  // missing, so the fault falls on the third value, `kind`, with two places before it.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"(["bound"])", "invalid length 2, expected struct Claim with 4 elements at line 1 column 9"},
      {R"(["bound", null, "AtEnd"])",
       "invalid length 3, expected struct Claim with 4 elements at line 1 column 24"},
      {R"({"name": "c", "expr": {"Num": 1}})", "missing field `kind` at line 1 column 33"},
      {R"({"kind": "EveryIteration"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 25"},
      {R"({"kind": "Always"})",
       "unknown variant `Always`, expected one of `EveryIteration`, `SomeIteration`, `AtEnd`"
       " at line 1 column 17"},
  };
  for (const auto& [t, message] : refusals) EXPECT_EQ(outcome<ir::Claim>(t), message) << t;
}

// ---- The Program record

TEST(JsonProgram, KeysInAnyOrderAndUnknownKeys) {
  const std::string t = golden("deployment.json");
  const ir::Program p = program_of(t);
  Members m = members(t);
  // The deployment text has a member for each of the record's 32 keys, so the array form made from
  // it is complete.
  ASSERT_EQ(m.size(), 32u);
  // Reversed, `version` comes last, so neither the pre-check nor the full read may count on
  // finding it first.
  std::reverse(m.begin(), m.end());
  m.insert(m.begin() + 5, "  \"comment\": {\"note\": [1, null, \"x\"]}");
  EXPECT_EQ(program_of(object(m)), p);
  // The array form of all 32 values; of 28, the four lists left empty.
  EXPECT_EQ(program_of(array_form(members(t))), p);
  Members first28 = members(t);
  first28.resize(28);
  ir::Program short_lists = p;
  short_lists.gauges.clear();
  short_lists.claims.clear();
  short_lists.registers.clear();
  short_lists.routes.clear();
  // Read with `parse`, so the result does not depend on whether validation accepts the program
  // without those four lists.
  EXPECT_EQ(parse<ir::Program>(array_form(first28)), short_lists);
  Members first17 = members(t);
  first17.resize(17);
  const std::string a17 = array_form(first17);
  // Seventeen values give "length 18" in the way a claim's single value gives 2: the number tells
  // how many places lie before the required value that was missed. The closing bracket stands
  // alone on the last line, hence column 1.
  EXPECT_EQ(outcome<ir::Program>(a17),
            "invalid length 18, expected struct Program with 32 elements" + at(lines(a17), 1));
}

// The attributes give the length of their types' list, and the lists of
// sides those of the blocks and of their statements, which a reader may
// make room for: lists of other lengths than those, before or after them,
// read whole all the same.
TEST(JsonProgram, ListsOfOtherLengthsThanTheirTablesShow) {
  const std::string t = golden("deployment.json");
  const ir::Program p = program_of(t);
  // The tables put in below have at most three entries, so lists of more than four are sure to
  // differ from the length those suggest.
  ASSERT_GT(p.attr_types.size(), 4u);
  ASSERT_GT(p.blocks.size(), 4u);
  for (const char* sides : {"[]", "[[]]", "[[\"Server\"], [], [\"Workload\", \"Server\"]]"}) {
    SCOPED_TRACE(sides);
    // The two edits leave the tables at odds with one another, which the read has to tolerate;
    // `parse` is used because from_json would go on to validate.
    Members m = with_value(with_value(members(t), "attrs", "[\"x\"]"), "sides", sides);
    const auto read = parse<ir::Program>(object(m));
    EXPECT_EQ(read.attr_types, p.attr_types);
    EXPECT_EQ(read.blocks, p.blocks);
  }
}

TEST(JsonProgram, OptionalKeysAndEmptyLists) {
  const std::string t = golden("replay.json");
  const ir::Program p = program_of(t);
  ASSERT_TRUE(p.trace);
  ir::Program no_trace = p;
  no_trace.trace.reset();
  EXPECT_EQ(program_of(object(without(members(t), "trace"))), no_trace);
  EXPECT_EQ(program_of(object(with_value(members(t), "trace", "null"))), no_trace);
  // An absent `trace` is still written, as null, whereas absent arrivals and the four lists, when
  // empty, are left out altogether.
  EXPECT_NE(no_trace.to_json().find("\n  \"trace\": null,\n"), std::string::npos);
  // Null arrivals and empty lists read as none and are left out again.
  Members m = members(t);
  m.push_back("  \"arrivals\": null");
  for (const char* key : {"gauges", "claims", "registers", "routes"})
    m.push_back("  \"" + std::string(key) + "\": []");
  const ir::Program same = program_of(object(m));
  EXPECT_EQ(same, p);
  EXPECT_EQ(same.to_json(), t);
  // Uses the deployment file, where `gauges` has a member to replace; the replay file leaves the
  // key out. A list may be absent but not null.
  const std::string null_gauges = object(with_value(members(golden("deployment.json")), "gauges", "null"));
  EXPECT_EQ(from_json_outcome(null_gauges),
            "IR: invalid type: null, expected a sequence" + at(line_of(null_gauges, "\"gauges\""), 16));
}

TEST(JsonProgram, RequiredKeys) {
  const std::string t = golden("replay.json");
  const std::string no_hidden = object(without(members(t), "hidden"));
  EXPECT_EQ(from_json_outcome(no_hidden), "IR: missing field `hidden`" + at(lines(no_hidden), 1));
  const std::string neither = object(without(without(members(t), "hidden"), "attrs"));
  EXPECT_EQ(from_json_outcome(neither), "IR: missing field `attrs`" + at(lines(neither), 1));
  const std::string no_version = object(without(members(t), "version"));
  EXPECT_EQ(from_json_outcome(no_version), "IR: missing field `version`" + at(lines(no_version), 1));
  Members twice = members(t);
  twice.insert(twice.begin() + 1, "  \"version\": 14");
  EXPECT_EQ(from_json_outcome(object(twice)), "IR: duplicate field `version`" + at(3, 11));
}

TEST(JsonProgram, Numbers) {
  const std::string t = golden("replay.json");
  const Members m = members(t);
  ir::Program largest = program_of(object(with_value(m, "seed", "18446744073709551615")));
  EXPECT_EQ(largest.seed, std::numeric_limits<std::uint64_t>::max());
  const std::size_t seed_line = line_of(t, "\"seed\"");
  // 2^64 is one past the largest seed. It fits no 64-bit integer, so it is taken as floating point
  // and refused for its type, whereas -1 below is an integer and is refused for its value. The 20
  // digits begin at byte 11 and end at 30.
  EXPECT_EQ(from_json_outcome(object(with_value(m, "seed", "18446744073709551616"))),
            "IR: invalid type: floating point `1.8446744073709552e+19`, expected u64" + at(seed_line, 30));
  EXPECT_EQ(from_json_outcome(object(with_value(m, "seed", "-1"))),
            "IR: invalid value: integer `-1`, expected u64" + at(seed_line, 12));
  // A whole number in a plain-number key reads as a double and is written so.
  const ir::Program hundred = program_of(object(with_value(m, "horizon", "100")));
  EXPECT_EQ(hundred.horizon, 100.0);
  EXPECT_NE(hundred.to_json().find("\n  \"horizon\": 100.0,\n"), std::string::npos);
  // A horizon that is not finite is written as null, which does not read.
  ir::Program endless = program_of(t);
  // Writing raises no complaint about this value, so the loss shows when the text is read again.
  endless.horizon = kInf;
  const std::string written = endless.to_json();
  EXPECT_NE(written.find("\n  \"horizon\": null,\n"), std::string::npos);
  EXPECT_EQ(from_json_outcome(written),
            "IR: invalid type: null, expected f64" + at(line_of(written, "\"horizon\""), 17));
}

// ---- Reading a program: pre-check, read, validation

TEST(IrFromJson, VersionPreCheckComesFirst) {
  const std::string t = golden("replay.json");
  const Members m = members(t);
  const std::string v13 = "IR version 13 (this interpreter reads 14)";
  // The pre-check needs no more than the version, so it is reported ahead of all the missing
  // fields.
  EXPECT_EQ(from_json_outcome(R"({"version": 13})"), v13);
  EXPECT_EQ(from_json_outcome(R"({"stages": "anything", "version": 13, "x": [{}]} )"), v13);
  // An array holding just the version satisfies the pre-check; the full read would have reported
  // its length instead.
  EXPECT_EQ(from_json_outcome("[13]"), v13);
  EXPECT_EQ(from_json_outcome(object(with_value(m, "version", "13"))), v13);
  // A wrong version in a malformed text: the pre-check says nothing, the full
  // read names the fault.
  EXPECT_EQ(from_json_outcome(R"({"version": 13, "attrs": ["a",]})"),
            "IR: trailing comma at line 1 column 31");
  EXPECT_EQ(from_json_outcome("{\"version\": 13"), "IR: EOF while parsing an object at line 1 column 14");
  // The array form fails the pre-check; validation names the version.
  const Members deployment = members(golden("deployment.json"));
  // A complete array is used, because a short one would fail on its length before validation is
  // reached.
  EXPECT_EQ(from_json_outcome(array_form(with_value(deployment, "version", "13"))), v13);
  // The version's own faults, in the writer's layout.
  EXPECT_EQ(from_json_outcome(object(with_value(m, "version", "\"14\""))),
            "IR: invalid type: string \"14\", expected u32 at line 2 column 17");
  EXPECT_EQ(from_json_outcome(object(with_value(m, "version", "14.0"))),
            "IR: invalid type: floating point `14.0`, expected u32 at line 2 column 17");
  EXPECT_EQ(from_json_outcome(object(with_value(m, "version", "-1"))),
            "IR: invalid value: integer `-1`, expected u32 at line 2 column 15");
  // 2^32 is one past the largest u32. It still fits a 64-bit integer, so it is refused for its
  // value, while a seed of 2^64 is refused for its type.
  EXPECT_EQ(from_json_outcome(object(with_value(m, "version", "4294967296"))),
            "IR: invalid value: integer `4294967296`, expected u32 at line 2 column 23");
  // An exponent past the 64-bit range in the pre-check and the full read.
  EXPECT_EQ(from_json_outcome(R"({"version": 1111e9223372036854775807})"),
            "IR: number out of range at line 1 column 36");
  // The other end: the exponent is -2^63, and three decimals push the scale lower still. The
  // number shrinks to 0.0, which is no range fault, and is then refused as floating point.
  EXPECT_EQ(from_json_outcome(R"({"version": 0.001e-9223372036854775808})"),
            "IR: invalid type: floating point `0.0`, expected u32 at line 1 column 38");
}

TEST(IrFromJson, ReaderFaultsCarryThePrefix) {
  EXPECT_EQ(from_json_outcome(""), "IR: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(from_json_outcome("null"), "IR: invalid type: null, expected struct Program at line 1 column 4");
  const std::string t = golden("replay.json");
  const std::size_t last = lines(t);
  EXPECT_EQ(from_json_outcome(t + "\n \r\n\t "), "ok");
  EXPECT_EQ(from_json_outcome(t + "\n  x"), "IR: trailing characters" + at(last + 1, 3));
  EXPECT_EQ(from_json_outcome(t + "{}"), "IR: trailing characters" + at(last, 2));
  // Without the closing brace, the text ends after `  "hidden": []`.
  EXPECT_EQ(from_json_outcome(t.substr(0, t.size() - 2)),
            "IR: EOF while parsing an object" + at(last - 1, 14));
}

TEST(IrFromJson, ValidationMessageUnprefixed) {
  const std::string t = golden("deployment.json");
  // A program that reads but that validation refuses; the statement the
  // message names is shown as "block {}, statement {}", and a name that looks
  // like such a place stays as it is.
  Members m = members(t);
  std::string pools = m[5];
  const std::string cap = "\"cap\": 4096.0";
  ASSERT_NE(pools.find(cap), std::string::npos);
  pools.replace(pools.find(cap), cap.size(), "\"cap\": 4096.5");
  m[5] = pools;
  // Validation's message arrives as it is, with no "IR: " and no line or column, since the text
  // itself was read without a fault.
  EXPECT_EQ(from_json_outcome(object(m)),
            "pool `hbm` holds tokens (the `cache` of the hold at block 3, statement 8), and its cap 4096.5 "
            "is not a whole number of them; write the rounding it means: `floor(…)` or `ceil(…)` (#661)");
  const std::string name = "\"name\": \"hbm\"";
  ASSERT_NE(pools.find(name), std::string::npos);
  pools.replace(pools.find(name), name.size(), "\"name\": \"hbm⟨0.1⟩\"");
  m[5] = pools;
  EXPECT_EQ(from_json_outcome(object(m)),
            "pool `hbm⟨0.1⟩` holds tokens (the `cache` of the hold at block 3, statement 8), and its cap 4096.5 "
            "is not a whole number of them; write the rounding it means: `floor(…)` or `ceil(…)` (#661)");
  // A table of the wrong length.
  Members short_types = members(t);
  // Cuts at the last comma, which drops the final entry, and closes the list again at a member's
  // indentation. This works while that entry has no comma of its own.
  short_types[2] = short_types[2].substr(0, short_types[2].rfind(",\n")) + "\n  ]";
  EXPECT_EQ(from_json_outcome(object(short_types)),
            "every attribute must have a size, value, or resource cost type");
}

TEST(IrFromJson, WritingAndReadingAgainIsStable) {
  // A program built in memory, with values the text must carry exactly.
  build::Builder b;
  const std::size_t db = b.fifo("db", 3);
  const std::size_t body = b.block();
  b.in_session(ir::CStmt::Loop{body});
  b.workload(body, ir::CStmt::Turn{});
  ir::CStmt::Run run;
  run.stage = build::ref(db);
  run.work = build::cost(build::stage_target(db), build::attr(build::kNew));
  b.server(body, run);
  ir::Program& p = b.program();
  p.horizon = 1e16;
  p.warmup = 0.00001;
  p.seed = 18446744073709551615u;
  p.attrs.push_back("naïve \"quoted\"\n\t\x01");
  // Added together with the name above, since validation requires a type for each attribute.
  p.attr_types.push_back(ir::ValueType::Value{});
  const std::string written = p.to_json();
  EXPECT_NE(written.find("\"horizon\": 1e+16"), std::string::npos);
  EXPECT_NE(written.find("\"warmup\": 0.00001"), std::string::npos);
  // The letter beyond ASCII is written as it stands, the quotes, newline and tab take their short
  // escapes, and the control byte takes the four-digit form.
  EXPECT_NE(written.find(R"("naïve \"quoted\"\n\t\u0001")"), std::string::npos);
  auto back = ir::Program::from_json(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(back->to_json(), written);
  // Fixes `version` as the first key: brace, newline, two spaces, nine bytes of key, colon, blank
  // and two digits make 17 bytes.
  EXPECT_EQ(written.substr(0, 17), "{\n  \"version\": 14");
}

}  // namespace
