// Throughput of the IR JSON form on an expression-heavy block of statements:
// writing the pretty text, reading it back, and building the value form.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "ir/json_stmt.h"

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
        std::vector<ir::CArg> args;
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

}  // namespace

int main() {
  Maker make;
  std::vector<ir::CStmt> block;
  for (int i = 0; i < 20000; ++i) block.push_back(make.stmt());

  const int rounds = 5;
  std::string text;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    json::TextWriter w;
    ir::write(w, block);
    text = w.take();
  }
  auto t1 = std::chrono::steady_clock::now();
  std::vector<ir::CStmt> back;
  for (int i = 0; i < rounds; ++i) {
    json::Reader r(text);
    base::Status st = ir::read(r, back);
    if (st.ok()) st = r.end();
    if (!st.ok()) {
      std::printf("read failed: %s\n", st.error().c_str());
      return 1;
    }
  }
  auto t2 = std::chrono::steady_clock::now();
  std::size_t same = 0;
  for (int i = 0; i < rounds; ++i)
    for (std::size_t k = 0; k < block.size(); ++k) same += ir::same(block[k], back[k]);
  auto t3 = std::chrono::steady_clock::now();

  const double mb = static_cast<double>(text.size()) * rounds / 1e6;
  std::printf("text       %.1f MB, %zu statements\n", static_cast<double>(text.size()) / 1e6, block.size());
  std::printf("write      %.1f MB/s\n", mb / seconds(t0, t1));
  std::printf("read       %.1f MB/s\n", mb / seconds(t1, t2));
  std::printf("same       %.1f MB/s (two value forms per statement)\n", mb / seconds(t2, t3));
  std::printf("(round trip %s, %zu same)\n", back == block ? "equal" : "DIFFERS", same);
}
