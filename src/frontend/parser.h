// The parser: a token list read with a cursor into an `ast::Program`, or one
// expression into an `ast::Expr`. Recursive descent, one routine per rule,
// no backtracking and no recovery: the first `ParseError` ends the parse.
//
// `Parser` is the grammar over the parser's state (`State`, parser/state.h:
// the cursor and the tree under construction). Its routines live in
// `parser/*.cpp` by role (the cursor, the expression grammar and its pieces,
// the entry points); each grammar rule of the language gets its own file
// beside them. What the program means goes into the checker's model
// (`checker::Model`, which the grammar reaches as `model` and does not own),
// through its records and the checker's functions; once the whole text is
// read, the checks after parsing (src/frontend/checks) take that model and
// the tree and settle them into the `ast::Program`.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "frontend/ast.h"
#include "frontend/lang/overrides.h"
#include "frontend/lang/reads.h"
#include "frontend/lexer.h"
#include "frontend/checker/copies.h"
#include "frontend/checker/declaration.h"
#include "frontend/checker/def.h"
#include "frontend/checker/device.h"
#include "frontend/checker/error.h"
#include "frontend/checker/lets.h"
#include "frontend/checker/records.h"
#include "frontend/checker/scheduler.h"
#include "frontend/parser/state.h"
#include "frontend/checker/tokens.h"
#include "frontend/queue.h"

namespace paired {
struct Joined;
}

namespace parser {

// A hold's parts as its reader collects them (parser/hold.cpp).
struct HoldParts;
// An engine's clauses as its body's reader collects them (parser/engine.cpp).
struct EngineParts;

struct Parser : State {
  // A grammar over the token list of `meaning`, which it fills as it reads.
  explicit Parser(checker::Model& meaning) : model(meaning) {}

  // The checker's model of what the program means, and the token list the
  // cursor reads: its caller's, which outlives the parser.
  checker::Model& model;

  // --- Errors ---
  // The failure at the current token (see `err_at`).
  ParseError err(diagnostic::Message message) const { return model.err_at(pos, std::move(message)); }
  ParseError err(diagnostic::Coded coded) const { return model.err_at(pos, std::move(coded)); }

  // --- The cursor ---
  const lexer::Token& current() const { return model.tokens[pos]; }
  bool is(lexer::Tok::Kind kind) const { return model.tokens[pos].tok.kind == kind; }
  // The current token's kind, and a step forward (none at the `Eof`).
  lexer::Tok advance();
  // The token `k` places ahead, or the `Eof` beyond the end.
  const lexer::Token& peek_at(std::size_t k) const;
  diagnostic::Span span() const { return model.span_at(pos); }
  // Takes the current token when it equals `tok` (kind, and an identifier's
  // or string's text, a number's value); says whether it did.
  bool eat(const lexer::Tok& tok);
  bool eat(lexer::Tok::Kind kind) { return eat(lexer::Tok{kind, {}, 0}); }
  Parsed<std::string> ident();
  Parsed<std::string> string();
  Parsed<void> expect(const lexer::Tok& tok);
  Parsed<void> expect(lexer::Tok::Kind kind) { return expect(lexer::Tok{kind, {}, 0}); }
  Parsed<void> expect_kw(std::string_view word);
  bool is_kw(std::string_view word) const;
  bool eat_kw(std::string_view word);
  // The name of a declaration or binding: an identifier that is no retired
  // word.
  Parsed<std::string> name();

  // --- Nesting ---
  // A level is one step down the tree being read. Parentheses, prefix
  // operators, calls, aggregates, draws, `Unread`, the branches of `?:` and
  // the operand right of a binary operator open a level above what they read;
  // a node formed over an operand already read (each operator of a chain,
  // which nests `a + b + c` to the left, a comparison, `^`, the test of `?:`)
  // pushes that operand's whole tree one level down. Blocks of statements add
  // to the same count. The token that would open level `kMaxDepth + 1` fails.
  //
  // `Levels` holds the levels one grammar routine opened and closes them when
  // the routine returns.
  class Levels {
   public:
    explicit Levels(Parser& p) : depth_(p.depth) {}
    Levels(const Levels&) = delete;
    Levels& operator=(const Levels&) = delete;
    ~Levels() { depth_ -= opened_; }

   private:
    friend struct Parser;
    std::size_t& depth_;
    std::size_t opened_ = 0;
  };
  // Opens one more level at token `at`, or fails there past `kMaxDepth`.
  Parsed<void> nest(Levels& levels, std::size_t at);
  // Opens one more level at the current token and takes it.
  Parsed<void> open(Levels& levels);
  // Pushes an operand whose tree reaches level `lowest` one level down,
  // under the node the current token forms; fails there past `kMaxDepth`.
  Parsed<void> push_down(std::size_t& lowest);

  // --- Expressions ---
  // The binary operators of precedence `level` and tighter (1 `||`, 2 `&&`,
  // 3 one comparison, 4 `+ -`, 5 `* /`) by precedence climbing, with
  // `lowest` set to the deepest level of the tree read. One routine for the
  // five levels keeps the call stack short for each level of nesting.
  Parsed<ast::Expr> binary(int level, std::size_t& lowest);
  // The whole grammar: the binary operators (`binary`), then `?:`.
  Parsed<ast::Expr> expr();
  Parsed<ast::Expr> unary();  // prefix `-`, `!`, and the draw `~d(…)`
  Parsed<ast::Expr> pow();    // a primary, then `^` and its exponent
  // `( expr )`, for statements and clauses that put an expression there.
  Parsed<ast::Expr> paren_expr();
  // One call argument: a pool, stage or queue reference, or an expression.
  Parsed<ast::Arg> arg();
  // After `Unread (`: the arguments up to `)`.
  Parsed<std::vector<ast::Arg>> unread_args();
  // A pool, stage or queue reference: `NAME`, `NAME[i]`, `NAME.x`,
  // `NAME[i].x` (one dot).
  Parsed<ast::Ref> reference();
  // `floor(x, step)` as `floor(x / step) * step`; `at` is the call's first
  // token, `span` that of the name `floor`.
  Parsed<ast::Expr> floor_to(std::size_t at, diagnostic::Span span, std::vector<ast::Arg> args);

  // --- Statements (parser/stmt.cpp, parser/hold.cpp) ---
  // `{`, statements up to the `}` where a statement would begin, `}`. The
  // block opens one nesting level at its `{`.
  Parsed<std::vector<ast::Stmt>> block();
  // One statement form, appending what it yields (none, one or several
  // statements) to `list`.
  Parsed<void> stmt_into_(std::vector<ast::Stmt>& list);
  // One statement.
  Parsed<ast::Stmt> stmt();
  // After `hold`: the pools, `prefix`, `reuse`, `at admission`, the body,
  // `cache`, `lease`.
  Parsed<ast::Stmt> hold();
  // After `if`: the condition, the block, and an `else` with its block or
  // another `if` (which opens one nesting level at its `if`).
  Parsed<ast::Stmt> if_rest();
  // A pool reference of the statement word `word` (`grow`, "hold",
  // "transfer … from", …): a pool of queue Q, written `Q.p`, only inside
  // Q's entries.
  Parsed<ast::Ref> own_pool(std::string_view word);
  // The work of a run, `(w)`, `(w, share = …)`, `(w, latency = …)` or both
  // keys; `several` when the run holds more than one stage; `label` names the
  // statement in messages ("run A, B").
  Parsed<checker::WorkClause> work_clauses(bool several, std::string_view label);
  // `share.maxmin` or `share.bottleneck`.
  Parsed<ir::Share> share_policy();
  // `transfer …;` and `tool …;` (parser/role.cpp): statements that run on
  // the stage playing a role, appended to `list`.
  Parsed<void> role_stmt(std::vector<ast::Stmt>& list);
  // A stage reference after `word on`, which must name a stage declared
  // above.
  Parsed<ast::Ref> declared_stage(std::string_view word);

  // --- Declarations and the name space (parser/declare.cpp) ---
  // A stage's kind: `ps (e)`, `fifo`, `fifo (e)` or `delay`, then `;` (or a
  // `latency` left unread where the `serve` of a link allows it).
  Parsed<ast::StageKind> stage_kind();
  // An optional `[N]` after a declared name: the member count, folded while
  // parsing; none without `[`.
  Parsed<std::optional<std::size_t>> array_count();
  // A bound name (of `set`, `choose`, a typed declaration, a `let`),
  // recorded with its span among the definition sites.
  Parsed<std::string> definition();
  // An identifier as a reference without an index.
  Parsed<ast::Ref> bare_reference();

  // --- Pools and devices (parser/pool.cpp, parser/device_body.cpp) ---
  // After `pool`: the name, an optional `[N]`, an optional `on OWNER` or
  // `on ENGINE.DEVICE` and the clauses in braces. Declares the pool and gives
  // it with its placement apart, which the caller registers
  // (`Model::place_pool`).
  Parsed<checker::device::PlacedPool> pool();
  // A device's body in braces, its time resources `NAME (x, …) = expr;` and
  // capacities `NAME cap expr;`, appended to `devices` as device `name`.
  Parsed<void> device_body(std::string name, std::size_t count, bool family);

  // --- Queues (parser/queue_decl.cpp) ---
  // At `queue`: a queue with its members and entries, checked against its
  // roles when it closes.
  Parsed<void> queue_declaration();

  // --- Queue entries (parser/entry.cpp) ---
  // At the verb `verb` of an entry of the `queue`-th queue: its parameters,
  // `from` and body, each handed to the checker, which appends the entry to
  // the queue.
  Parsed<void> queue_entry(checker::QueueId queue, std::string verb);

  // --- The program driver (parser/program.cpp, parser/define.cpp) ---
  // The whole token list: `use`, `let` and `def` lines and `fn main() { …
  // }`, read into the state; the checks after parsing take it from there.
  Parsed<void> read_program();

  // --- Declarations inside `fn main` (parser/declarations.cpp) ---
  // One declaration, chosen by its first word, or the refusal of a form the
  // language no longer has.
  Parsed<void> declaration();

  // --- `def` expansion (parser/expand.cpp) ---
  // Splices the use of definition `def` at the cursor (its name, then `(`)
  // into the token list; the cursor then stands on the first spliced token.
  Parsed<void> expand(checker::DefId def);

  // --- The workload (parser/workload.cpp) ---
  // At `workload`: the workload file's `workload { … }`.
  Parsed<void> workload_block();

  // --- Engines, their schedulers and requests (parser/engine.cpp,
  // parser/schedule.cpp, parser/engine_request.cpp) ---
  // At `{`: the body of engine `name`, declared at token `at` (its name, at
  // `span`), on the `device`-th device. Appends the engine's step stage to
  // the program; the checker makes its record.
  Parsed<void> engine_body(diagnostic::Span span, std::size_t at, std::string name, checker::DeviceId device);
  // One scheduler statement: `advance running …`, `admit waiting …`,
  // `exclusive prefill …`, `if`, `set`.
  Parsed<checker::device::SStmt> schedule_stmt();
  // After `if`: the condition, the block, and an `else` with its block or
  // another `if` (which opens one nesting level at its `if`).
  Parsed<checker::device::SStmt> schedule_if();
  // `{`, scheduler statements, `}`; the block opens one nesting level.
  Parsed<std::vector<checker::device::SStmt>> schedule_block();
  // `each at most (e)`, or none when the current word is not `each`.
  Parsed<std::optional<ast::Expr>> each_at_most();
  // `ENGINE (input, output);`, a request to a declared engine.
  Parsed<ast::Stmt> engine_call();

 private:
  // The parts of `transfer` and `tool`: whether the work at the `(` is
  // clauses (a `,` at its first level), and what a `transfer` adds after its
  // work.
  bool work_has_clauses() const;
  Parsed<void> transfer_tail(std::size_t at, bool pull, ast::Stmt::Run run, std::vector<ast::Stmt>& list);
  // The members of the `index`-th queue, whose name is at `name_span`.
  Parsed<void> queue_member(checker::QueueId index, diagnostic::Span name_span);
  Parsed<void> queue_device(checker::QueueId index);
  Parsed<void> queue_engine(checker::QueueId index, diagnostic::Span name_span);
  Parsed<void> queue_pool(checker::QueueId index);
  Parsed<void> queue_serve(checker::QueueId index, diagnostic::Span name_span);
  Parsed<void> queue_nic(checker::QueueId index);
  // An entry's body, read in `context`.
  Parsed<std::vector<ast::Stmt>> entry_body(checker::EntryContext context);
  // The parts of a pool and a device.
  Parsed<void> placement(checker::device::PlacedPool& read, std::size_t name_at, bool counted);
  Parsed<void> pool_clause(checker::device::PlacedPool& read);
  Parsed<void> preempt_clause(ast::PoolDecl& pool);
  Parsed<std::vector<ast::Expr>> key_list();
  Parsed<void> time_resource(checker::device::DeviceDecl& device, std::size_t name_at, std::string name);
  Parsed<std::vector<std::string>> resource_params();
  // The parts of an engine's body.
  Parsed<void> engine_clause(EngineParts& e);
  Parsed<void> tokens_cap(EngineParts& e);
  Parsed<void> worker(EngineParts& e);
  Parsed<void> forward(EngineParts& e);
  Parsed<void> connector(EngineParts& e);
  Parsed<void> connector_clause(ast::ConnectorSpec& c, std::optional<ast::Expr>& per_token);
  Parsed<void> engine_capacity(EngineParts& e);
  // `scheduler { … }`: its `let`s and statements, which the checker settles
  // into the engine's cap per run, serving policy and schedule.
  Parsed<void> schedule(EngineParts& e);
  Parsed<void> schedule_let(const EngineParts& e, std::vector<checker::ExprAt>& lets);
  // The statement forms, each in a routine of its own so that the routines
  // on the way down nested `if`s keep small frames.
  Parsed<checker::device::SStmt> advance_stmt();
  Parsed<checker::device::SStmt> admit_stmt();
  Parsed<checker::device::SStmt> exclusive_stmt();
  Parsed<checker::device::SStmt> schedule_set();
  Parsed<std::vector<checker::device::SStmt>> schedule_else_if();
  // After `taking`: the admission's request clause, recorded among the
  // engine's admissions.
  Parsed<void> taking_clause();
  Parsed<void> taking_item(ast::RequestSpec& request);
  // An expression read in the engine clause `clause`, bare or in parentheses.
  Parsed<ast::Expr> clause_expr(std::string_view clause);
  Parsed<ast::Expr> clause_paren(std::string_view clause);
  // The items of `workload { … }`, its `send` line.
  Parsed<void> workload_item(ast::Workload& read);
  Parsed<void> send_line();
  // The driver's items: one at a time, by its first word.
  Parsed<void> item();
  Parsed<void> entry_point();
  Parsed<void> use_line();
  Parsed<void> let_line();
  // `args.number("name", default)`: the default; `by_arg` tells whether the
  // caller supplies the argument.
  Parsed<ast::Expr> program_arg(bool& by_arg);
  Parsed<void> def_line();
  Parsed<std::vector<std::string>> def_params();
  // The body's tokens up to the `}` that closes it, for `def` `name` read at
  // token `at`.
  Parsed<std::vector<lexer::Token>> def_body(std::size_t at, std::string_view name);
  // The passes over the whole program, in their order; the first error.
  // Declarations inside `fn main`.
  Parsed<void> device_decl();
  Parsed<void> engine_decl();
  Parsed<void> stage_decl();
  Parsed<void> pool_decl();
  Parsed<void> claim_decl();
  Parsed<ast::ClaimOver> claim_over();
  Parsed<void> gauge_decl();
  Parsed<void> server_decl();
  Parsed<void> server_params(checker::Signature& signature);
  Parsed<void> server_replies(checker::Signature& signature);
  Parsed<void> relation_decl();
  // A queue's name at the cursor, with its token.
  Parsed<void> queue_named(checker::NameAt& queue_name);
  Parsed<void> relation_key(checker::Relation& relation, std::string_view function, std::vector<std::string>& keys);
  Parsed<void> refused();
  // `def` expansion: the bounds of the use's arguments, up to its `)`.
  Parsed<void> use_arguments(checker::Use& use) const;
  // Statement forms; those on the way down nested blocks keep small frames.
  Parsed<void> unread_stmt(std::vector<ast::Stmt>& list);
  Parsed<void> kvt_stmt();
  Parsed<void> typed_declaration(std::vector<ast::Stmt>& list, ast::DeclaredType type);
  Parsed<void> cost_record(std::vector<ast::Stmt>& list, std::string name);
  Parsed<ast::Stmt> end_stmt();
  Parsed<ast::Stmt> set_stmt();
  Parsed<ast::Stmt> turn_stmt();
  Parsed<ast::Stmt> pool_stmt(std::string_view word);
  Parsed<ast::Stmt> loop_stmt();
  Parsed<ast::Stmt> fork_stmt();
  Parsed<ast::Stmt> while_stmt();
  Parsed<ast::Stmt> join_stmt();
  Parsed<ast::Stmt> choose_stmt();
  Parsed<ast::Stmt> observe_stmt();
  Parsed<ast::Stmt> mark_stmt();
  Parsed<ast::Stmt> run_stmt();
  Parsed<ast::Stmt> other_stmt();
  Parsed<ast::Stmt> entry_call();
  // The `if` after `else`, one nesting level down.
  Parsed<std::vector<ast::Stmt>> else_if();
  // The parts of a hold around its body. Only `hold` and `hold_body` stay on
  // the stack while the body is read; `held` reads and checks what follows
  // it: the bindings the body reads, set at its head (the checker's
  // `set_bindings`), then `cache`, `lease` and the `;` (`hold_tail`).
  Parsed<void> hold_header(HoldParts& h);
  Parsed<void> hold_bindings(HoldParts& h);
  Parsed<void> hold_binding(HoldParts& h);
  Parsed<void> hold_body(HoldParts& h);
  Parsed<ast::Stmt> held(HoldParts& h);
  Parsed<void> hold_tail(HoldParts& h);
  // The routines on the way down a nested expression keep their frames
  // small, and leave every other step to a routine of its own: the call
  // stack holds some of them for each level of nesting.
  Parsed<ast::Expr> conditional(ast::Expr test, std::size_t lowest);
  // Extends `left` with the operators of precedence `level` and looser.
  Parsed<void> extend(ast::Expr& left, int level, std::size_t& lowest);
  Parsed<ast::Expr> prefix();
  Parsed<ast::Expr> draw();
  Parsed<ast::Expr> power(ast::Expr base, std::size_t lowest);
  Parsed<ast::Expr> primary();
  // The `def` use at the cursor, spliced, if any.
  Parsed<void> splice_use();
  Parsed<ast::Expr> paren();
  Parsed<ast::Expr> unread();
  ParseError no_expression() const;
  // The expression `e` when it was read, then the token `close`.
  Parsed<ast::Expr> closed(Parsed<ast::Expr> e, lexer::Tok::Kind close);
  // The name rules, for the name at the cursor.
  Parsed<ast::Expr> named();
  // A name read as it stands: rules 5, 7, 8 and 9.
  Parsed<ast::Expr> plain(std::size_t at);
  Parsed<ast::Expr> aggregate(std::size_t at);
  Parsed<ast::Expr> aggregate_count(std::size_t at);
  Parsed<ast::Expr> call(std::size_t at);
  Parsed<void> append_arg(std::vector<ast::Arg>& args);
  Parsed<ast::Expr> called(std::size_t at, std::vector<ast::Arg> args);
  Parsed<ast::Expr> engine_value(std::size_t at);
  Parsed<ast::Expr> reply(std::size_t at);
  Parsed<ast::Expr> dotted(std::size_t at);
  // How the call argument at the cursor is read.
  enum class ArgForm { Bare, Reference, Expression };
  ArgForm arg_form() const;
  Parsed<ast::Arg> bare_arg();
  Parsed<ast::Arg> reference_arg();
  // The index of the `]` that matches the `[` at `open`, or none.
  std::optional<std::size_t> matching_bracket(std::size_t open) const;
};

// A program read whole: the checker's model of what it means and the tree
// the grammar built, which the checks after parsing settle together.
struct Read {
  checker::Model model;
  ast::Program program;
};

// A program text read whole by the grammar, with the caller's `def`
// overrides (each to replace the body of an expression definition of the
// program, marked used when one does) and the names of the program
// arguments the caller supplies.
Parsed<Read> read(std::string_view text, std::span<const lang::DefOverride> overrides,
                   std::span<const std::string> arg_names);

// A deployment file joined with a workload file (`joined`, whose tokens it
// takes), read whole likewise: an override names a definition as its file
// wrote it, and so takes that file's prefix in the joined stream.
Parsed<Read> read_paired(paired::Joined& joined, std::span<const lang::DefOverride> overrides,
                          std::span<const std::string> arg_names);

// One expression and nothing after it.
Parsed<ast::Expr> parse_expr(std::string_view text);

}  // namespace parser
