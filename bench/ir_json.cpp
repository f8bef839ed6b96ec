// Throughput of the IR JSON form on an expression-heavy block of statements:
// writing the pretty text, reading it back, and building the value form.
// Then where the time of reading a whole program goes, for the bundled
// examples/deployment.json and for the IR of a generated deployment of
// 1,400 fifo stages, gauges and runs: the read into an `ir::Program`,
// validation, and the lowering into the plan a run uses, beside the writing
// of the text.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "engine/plan.h"
#include "ir/json_program.h"
#include "ir/json_stmt.h"
#include "lib/compile.h"
#include "lib/files.h"

namespace {

// Expression trees of every kind of node, `depth` levels at most.
class Maker {
 public:
  ir::CExpr expr(int depth) {
    switch (depth <= 1 ? pick(4) : pick(9)) {
      case 0: return ir::CExpr::Num{static_cast<double>(pick(100000)) / 64};
      case 1: return ir::CExpr::Attr{static_cast<std::size_t>(pick(40))};
      case 2: return ir::CExpr::Ctx{static_cast<ir::CtxVar>(pick(ir::enum_size<ir::CtxVar>))};
      case 3: return ir::CExpr::Reg{static_cast<std::size_t>(pick(10))};
      case 4: {
        ir::Args args;
        args.push_back(ir::CArg::Pool{ref(depth)});
        args.push_back(ir::CArg::Expr{expr(depth - 1)});
        return ir::CExpr::Call{static_cast<ir::Fun>(pick(ir::enum_size<ir::Fun>)), std::move(args)};
      }
      case 5: return ir::CExpr::Unary{ir::UnOp::Neg, expr(depth - 1)};
      case 6:
        return ir::CExpr::Cond{expr(depth - 1), expr(depth - 1), expr(depth - 1)};
      default:
        return ir::CExpr::Binary{static_cast<ir::BinOp>(pick(ir::enum_size<ir::BinOp>)), expr(depth - 1),
                                 expr(depth - 1)};
    }
  }

  ir::CRef ref(int depth) {
    ir::CRef r{static_cast<std::size_t>(pick(20)), 4, std::nullopt};
    if (pick(2)) r.index = expr(depth - 1);
    return r;
  }

  ir::CStmt stmt() {
    switch (pick(4)) {
      case 0: return ir::CStmt::Set{static_cast<std::size_t>(pick(40)), expr(6)};
      case 1: return ir::CStmt::Branch{expr(5), 3, 4};
      case 2: {
        ir::CStmt::Hold h;
        h.pools.push_back(ir::Taking{ref(3), expr(5), expr(3)});
        h.body = 2;
        h.prefix = std::vector<ir::Segment>{{expr(3), expr(3)}};
        return h;
      }
      default: {
        ir::CStmt::Run r;
        r.stage = ref(3);
        r.mode = ir::RunMode::Prefill;
        r.work = expr(6);
        r.also = {ref(2)};
        r.latency = expr(3);
        return r;
      }
    }
  }

 private:
  int pick(std::size_t n) { return static_cast<int>(gen_() % n); }
  std::mt19937_64 gen_{42};
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The IR of the generated deployment of `n` stages.
std::string generated(int n) {
  std::string text = "fn main() {\n";
  for (int i = 0; i < n; ++i) text += base::fmt("  stage s{} : fifo (1);\n", i);
  for (int i = 0; i < n; ++i) text += base::fmt("  gauge g{} = queue(s{0}) + busy(s{0}) * 2;\n", i);
  text += "  server (prompt) {\n";
  for (int i = 0; i < n; ++i) text += base::fmt("    run s{} (cost(s{0}, 0.001 * prompt + {0}));\n", i);
  text += "  }\n}\n";
  lang::Overrides overrides;
  overrides.horizon = 100;
  auto program = kelv::compile_paired(text, "workload {\n  arrive poisson (1);\n  send (prompt: 100);\n}\n",
                                      {"bench.kl", "bench-workload.kl"}, overrides);
  return program ? program->to_json() : "";
}

// Best-of-N milliseconds of reading one program's text: `from_json` whole
// (read and validated), and apart its phases, the read into an
// `ir::Program`, validation, and the lowering into the plan every run of the
// program shares; then the writing of the text again.
void phases(const char* name, const std::string& text, int rounds) {
  double whole = 1e9, read = 1e9, validate = 1e9, lower = 1e9, write = 1e9;
  const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto checked = ir::Program::from_json(text);
    const auto t1 = std::chrono::steady_clock::now();
    if (!checked) {
      std::printf("%s: %s\n", name, checked.error().c_str());
      return;
    }
    json::Reader r(text);
    ir::Program p;
    (void)ir::read(r, p);
    const auto t2 = std::chrono::steady_clock::now();
    (void)p.validate();
    const auto t3 = std::chrono::steady_clock::now();
    auto plan = interp::Plan::lower(std::move(p));
    const auto t4 = std::chrono::steady_clock::now();
    const std::string again = plan->program.to_json();
    const auto t5 = std::chrono::steady_clock::now();
    whole = std::min(whole, ms(t0, t1));
    read = std::min(read, ms(t1, t2));
    validate = std::min(validate, ms(t2, t3));
    lower = std::min(lower, ms(t3, t4));
    write = std::min(write, ms(t4, t5));
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%-24s %5.2f MB: from_json %6.3f ms (read %6.3f, validate %6.3f), lower %6.3f ms: "
              "%4.0f MB/s with the lowering; to_json %6.3f ms, %4.0f MB/s\n",
              name, mb, whole, read, validate, lower, mb * 1000 / (whole + lower), write, mb * 1000 / write);
}

// `count read|from_json example|generated ROUNDS`: the read alone, or the
// whole of `from_json`, ROUNDS times over one program's text, untimed, for
// counting instructions under callgrind: the count of a run of ROUNDS less
// that of a run of 0, over ROUNDS times the text's size, is the cost per
// byte, without the start and the making of the text.
int count(std::string_view what, std::string_view which, int rounds) {
  std::string text;
  if (which == "example") {
    auto example = kelv::read_text(RAZAVA_SOURCE_DIR "/examples/deployment.json");
    text = example ? *example : "";
  } else {
    text = generated(1400);
  }
  std::size_t ok = 0;
  for (int round = 0; round < rounds; ++round) {
    if (what == "read") {
      json::Reader r(text);
      ir::Program p;
      ok += ir::read(r, p).ok() && r.end().ok();
    } else {
      ok += ir::Program::from_json(text).ok();
    }
  }
  std::printf("%zu bytes, %zu of %d rounds read\n", text.size(), ok, rounds);
  return ok == static_cast<std::size_t>(rounds) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "count") return count(argv[2], argv[3], std::atoi(argv[4]));
  // `bench_ir_json program [ROUNDS [example|generated]]`: the phases of
  // reading a program alone, of both programs or one.
  const bool programs_only = argc >= 2 && std::string_view(argv[1]) == "program";
  const int rounds = argc >= 3 ? std::atoi(argv[2]) : 15;
  const std::string_view which = argc >= 4 ? argv[3] : "";
  if (which != "generated") {
    auto example = kelv::read_text(RAZAVA_SOURCE_DIR "/examples/deployment.json");
    phases("examples/deployment.json", example ? *example : "", rounds);
  }
  if (which != "example") phases("stages N=1400", generated(1400), rounds);
  if (programs_only) return 0;

  Maker make;
  std::vector<ir::CStmt> block;
  for (int i = 0; i < 20000; ++i) block.push_back(make.stmt());

  const int block_rounds = 5;
  std::string text;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < block_rounds; ++i) {
    json::TextWriter w;
    ir::write(w, block);
    text = w.take();
  }
  auto t1 = std::chrono::steady_clock::now();
  std::vector<ir::CStmt> back;
  for (int i = 0; i < block_rounds; ++i) {
    json::Reader r(text);
    json::Step st = ir::read(r, back);
    if (st.ok()) st = r.end();
    if (!st.ok()) {
      std::printf("read failed: %s\n", r.error().c_str());
      return 1;
    }
  }
  auto t2 = std::chrono::steady_clock::now();
  std::size_t same = 0;
  for (int i = 0; i < block_rounds; ++i)
    for (std::size_t k = 0; k < block.size(); ++k) same += ir::same(block[k], back[k]);
  auto t3 = std::chrono::steady_clock::now();

  const double mb = static_cast<double>(text.size()) * block_rounds / 1e6;
  std::printf("text       %.1f MB, %zu statements\n", static_cast<double>(text.size()) / 1e6, block.size());
  std::printf("write      %.1f MB/s\n", mb / seconds(t0, t1));
  std::printf("read       %.1f MB/s\n", mb / seconds(t1, t2));
  std::printf("same       %.1f MB/s (two value forms per statement)\n", mb / seconds(t2, t3));
  std::printf("(round trip %s, %zu same)\n", back == block ? "equal" : "DIFFERS", same);
}
