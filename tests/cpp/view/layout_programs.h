// Small programs whose drawings are traced by hand: each shows one thing the
// layout does. The golden SVG and TikZ texts in tests/data/view/ are named
// after them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/builder.h"

namespace layout_programs {

using namespace build;
using namespace build::stmts;

// A new server block holding the statements; its index.
inline std::size_t body(Builder& b, std::vector<ir::CStmt> stmts) {
  std::size_t block = b.block();
  for (ir::CStmt& s : stmts) b.server(block, std::move(s));
  return block;
}

inline void session(Builder& b, std::vector<ir::CStmt> stmts) {
  for (ir::CStmt& s : stmts) b.in_server(std::move(s));
}

// run send also wire, latency 0.5, posted by wire.
inline ir::Program flow() {
  Builder b;
  std::size_t send = b.fifo("send"), wire = b.fifo("wire");
  ir::CStmt r = run(ref(send), num(1), {ref(wire)});
  auto& run_ = std::get<ir::CStmt::Run>(r);
  run_.latency = num(0.5);
  run_.poster = 1;
  session(b, {std::move(r)});
  return b.program();
}

// hold kv { run a; run b }, kv with a block size and lifo preemption.
inline ir::Program group() {
  Builder b;
  std::size_t kv = b.pool("kv", 100);
  b.program().pools[kv].block = 16;
  b.program().pools[kv].preempt = ir::lifo();
  std::size_t a = b.fifo("a"), c = b.fifo("b");
  session(b, {hold({take(ref(kv), num(1))}, body(b, {run(ref(a), num(1)), run(ref(c), num(1))}))});
  return b.program();
}

// hold scratch { run a }; run b: scratch is drawn inside a's panel.
inline ir::Program panel() {
  Builder b;
  std::size_t scratch = b.pool("scratch", 64);
  b.program().pools[scratch].block = 16;
  b.program().pools[scratch].queue = ir::Exprs{attr(kNew)};
  std::size_t a = b.fifo("a"), c = b.fifo("b");
  session(b, {hold({take(ref(scratch), num(1))}, body(b, {run(ref(a), num(1))})),
              run(ref(c), num(1))});
  return b.program();
}

// hold outer, inner { run a; run b } with inner declared first: the groups
// go by pool, the nesting by the order of the hold.
inline ir::Program nested() {
  Builder b;
  std::size_t inner = b.pool("inner", 10), outer = b.pool("outer", 20);
  std::size_t a = b.fifo("a"), c = b.fifo("b");
  session(b, {hold({take(ref(outer), num(1)), take(ref(inner), num(1))},
                   body(b, {run(ref(a), num(1)), run(ref(c), num(1))}))});
  return b.program();
}

// run a; loop { if x > 0 { run a } else { run b } }
inline ir::Program decision() {
  Builder b;
  std::size_t a = b.fifo("a"), c = b.fifo("b");
  std::size_t x = b.attr("x");
  std::size_t then = body(b, {run(ref(a), num(1))});
  std::size_t otherwise = body(b, {run(ref(c), num(1))});
  session(b, {run(ref(a), num(1)),
              loop(body(b, {branch(binary(ir::BinOp::Gt, attr(x), num(0)), then, otherwise)}))});
  return b.program();
}

// lb routes [run a]; run b
inline ir::Program gateway() {
  Builder b;
  std::size_t a = b.fifo("a"), c = b.fifo("b");
  session(b, {run(ref(a), num(1)), run(ref(c), num(1))});
  b.program().routes.push_back(ir::Route{"lb", kSessionBlock, 0, 1});
  return b.program();
}

// hold hbm cache { run a; run b }, hbm admitted via b.
inline ir::Program cached() {
  Builder b;
  std::size_t hbm = b.pool("hbm", 1000);
  std::size_t a = b.fifo("a"), c = b.fifo("b");
  b.program().pools[hbm].admit_via = c;
  ir::CStmt h = hold({take(ref(hbm), num(1))}, body(b, {run(ref(a), num(1)), run(ref(c), num(1))}));
  std::get<ir::CStmt::Hold>(h).cache = num(1);
  session(b, {std::move(h)});
  return b.program();
}

// choose v of n; hold kv[v] { run eng[v] }; run sink
inline ir::Program stack(std::uint32_t n) {
  Builder b;
  std::size_t kv = b.pool_array("kv", n, 100);
  std::size_t eng = b.stage_array("eng", n, step());
  std::size_t sink = b.fifo("sink");
  std::size_t v = b.attr("v");
  session(b, {choose(v, num(n)),
              hold({take(ref(kv, n, attr(v)), num(1))}, body(b, {run(ref(eng, n, attr(v)), num(1))})),
              run(ref(sink), num(1))});
  return b.program();
}

}  // namespace layout_programs
