// The linker's state for one program: the name tables every lowering step
// consults (what a plain name is, where a pool or stage family lies in the
// program's tables, which slot an attribute has), the IR built so far, and
// the operations that fill and read them. It is the linker's implementation
// of constant evaluation, so constants fold with everything the linker knows.
//
// `Linker::start` runs the passes that fill the name tables from a parsed
// program; the lowering of declarations and statements continues from there.
// The tables are hash tables used only for lookups: every list the linker
// emits is built in declaration or first-use order, never by walking a table,
// so linking the same program twice gives equal programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/name_map.h"
#include "frontend/ast.h"
#include "frontend/link/folding.h"
#include "frontend/link/stmt_span.h"
#include "ir/program.h"

namespace linker {

using base::NameMap;
using base::NameSet;

// A pool or stage family's place in the program's table: its first member
// and its number of members (a single declaration has one).
struct Family {
  std::size_t base = 0;
  std::size_t count = 0;
  bool operator==(const Family&) const = default;
};

// What a station name's one lookup tells a reference: the family, whether
// its declaration is a family's (even of one member), and whether a paired
// program's workload file declares it.
struct StationEntry {
  Family family;
  bool declared_family = false;
  bool workload = false;
  bool operator==(const StationEntry&) const = default;
};

// Which table a station name is looked up in.
enum class Station : std::uint8_t { Pool, Stage };
// "pool" or "stage": the word messages use.
std::string_view word(Station station);

// What a plain name is, as `Linker::resolve` finds it.
namespace resolved {
struct Attr {
  std::size_t slot = 0;
};
struct Constant {
  double value = 0;
};
struct Register {
  std::size_t index = 0;
};
// A name the language supplies: its context variable, none for `inf`.
struct Supplied {
  std::optional<ir::CtxVar> var;
};
}  // namespace resolved

struct Resolved : std::variant<resolved::Attr, resolved::Constant, resolved::Register, resolved::Supplied> {
  using Base = std::variant<resolved::Attr, resolved::Constant, resolved::Register, resolved::Supplied>;
  using Attr = resolved::Attr;
  using Constant = resolved::Constant;
  using Register = resolved::Register;
  using Supplied = resolved::Supplied;
  using Base::Base;
};

// An engine's clauses lowered once for all its members, with the family of
// its memory pool, whose members the engine's members take one for one or
// share.
struct EngineStep {
  ir::CStep step;
  std::optional<Family> memory;
};

struct Linker : Constants<Linker> {
  // A linker over `program` in its first state: every table empty, the nine
  // built-in attributes in slots 0 to 8, the workload side current and no
  // station side. The program must outlive the linker.
  explicit Linker(const ast::Program& program);

  // The passes that fill the name tables, in their fixed order: the entry,
  // the program arguments, the pool and stage names, the session attributes,
  // the supplied-name check, the `let` constants (with the program arguments
  // applied), the `let`/attribute clash and the registers. The first error
  // ends them.
  static Folding<Linker> start(const ast::Program& program, const Overrides& overrides);

  // --- The state ---
  const ast::Program* program;
  // The tree's declarations by name, indexed once when the linker is made:
  // the first pool and stage declaration of each name (its index in the
  // tree's list), every `let` (by its source) and engine register, folded or
  // not, the
  // stations of a paired program's workload file, and of its interface what
  // the workload sets and what it may read.
  NameMap<std::size_t> pool_decls;
  NameMap<std::size_t> stage_decls;
  diagnostic::PerSource<NameSet> let_names;
  NameSet register_names;
  NameSet workload_stations;
  NameSet workload_sets;
  NameSet workload_reads;

  // Session attributes: names in slot order (the program's `attrs`) and the
  // slot of each.
  std::vector<std::string> attrs;
  NameMap<std::size_t> attr_slots;
  // Observations: names in slot order and the slot of each.
  std::vector<std::string> observes;
  NameMap<std::size_t> observe_slots;
  // Lowered statement lists with their sides and the tree's statement each
  // was lowered from, indexed alike.
  std::vector<ir::Block> blocks;
  std::vector<ir::Sides> sides;
  std::vector<std::vector<const ast::Stmt*>> sources;
  // The statement lists the linker writes itself (a connector's hooks),
  // kept for as long as `sources` points into them; a deque never moves
  // what it holds.
  std::deque<std::vector<ast::Stmt>> written;
  // The type annotations met while lowering statements, in order.
  std::vector<std::pair<std::size_t, ast::DeclaredType>> declared;
  std::vector<ir::Register> registers;
  NameMap<std::size_t> register_index;
  std::vector<ir::Route> routes;
  // The `let` constants folded so far: names in folding order, and values
  // by the source that declares them, which a reference reads in its own
  // source.
  std::vector<std::string> constant_names;
  diagnostic::PerSource<NameMap<double>> constants;
  NameMap<StationEntry> pools;
  NameMap<StationEntry> stages;
  // Aggregate terms written out so far, by folding and lowering together: a
  // program writes out at most `kMaxTerms`.
  std::size_t aggregate_terms = 0;
  // The side of the statements being lowered.
  ir::Side side = ir::Side::Workload;
  // The side whose file a station name must belong to in a paired program;
  // none where no such check applies.
  std::optional<ir::Side> station_side;
  // The member count of the engine family whose clauses are being lowered:
  // then a bare family name of that many members means the engine's own
  // member.
  std::optional<std::size_t> family_members;
  // Whether the server's statements are being lowered in a place a session
  // keeps for them, where another such place has no meaning.
  bool in_server_place = false;

  // --- Name tables and their messages ---

  // What a plain name written in `source` is: a `let` constant of that
  // source, a session attribute, a register, `inf` or a name the language
  // supplies, looked up in that order. A file's own `let` comes first: an
  // attribute of its name is the other file's (one the file itself assigns
  // is refused with the `let`).
  std::optional<Resolved> resolve(std::string_view name, diagnostic::Source source) const;
  // The error for a name that names nothing of its kind ("stage", "pool",
  // "constant", "name" or "cost resource"), with a suggestion or a help line;
  // a name read in `source` is offered only the constants that source declares.
  LinkError unknown(std::string_view word, std::string_view name,
                    diagnostic::Source source = diagnostic::Source::Main) const;
  // The error for a name declared twice, at the second declaration.
  LinkError duplicate(std::string_view word, std::string_view name,
                      std::optional<diagnostic::Span> second) const;
  // The span of the name's first declaration of that kind: for a constant
  // or a name, the first in `source`, else the first in either file.
  std::optional<diagnostic::Span> declaration(std::string_view word, std::string_view name,
                                              diagnostic::Source source = diagnostic::Source::Main) const;
  // In a paired program, the refusal of a station name of the other file
  // than the station side's; none elsewhere.
  Folding<void> paired_station(std::string_view name, Station station) const;
  // The whole family a reference names (its index is not looked at).
  Folding<Family> pool_span(const ast::Ref& ref) const { return family_of(ref, Station::Pool); }
  Folding<Family> stage_span(const ast::Ref& ref) const { return family_of(ref, Station::Stage); }
  Folding<Family> family_of(const ast::Ref& ref, Station station) const;
  // Whether the pool or stage was declared as a family, even of one member.
  bool declared_family(Station station, std::string_view name) const;
  // The attribute's slot, made when new.
  std::size_t attr(std::string_view name);
  // Whether `source` assigns the attribute `name`, which a name of its own
  // beside it would make mean two things. A paired program's workload
  // assigns in its `init` and `turn` blocks and its session, its deployment
  // in the server and names the server's parameters; an attribute the
  // language builds in is both files', and a file alone assigns every
  // attribute.
  bool assigned_in(std::string_view name, diagnostic::Source source) const;
  // The observation's slot, made when new.
  std::size_t observe_slot(std::string_view name);
  // The index of the stage member a claim is about.
  Folding<std::size_t> claim_stage(const ast::Ref& ref);

  // --- Constants ---

  // A count of an arrival process: a whole number from 1 to 1,000,000.
  Folding<std::size_t> const_count(const ast::Expr& e, std::string_view label);
  // What an aggregate's index name, written in `source`, already names, as a
  // phrase.
  std::optional<std::string> index_clash(std::string_view index, diagnostic::Source source) const;
  // The value of a `let` constant of `source` folded so far.
  Folding<double> constant(std::string_view name, diagnostic::Source source) const;
  std::size_t& terms() { return aggregate_terms; }
  Folding<ast::Expr> reference_number(std::string_view function, const ast::Ref& ref) {
    return as_number(function, ref);
  }

  // --- Lowering of expressions and references ---

  Folding<ir::CExpr> expr(const ast::Expr& e);
  // The expression of a clause lowered when it is written.
  Folding<std::optional<ir::CExpr>> optional_expr(const std::optional<ast::Expr>& e);
  // Each expression of the list, in order; the first error ends the list.
  Folding<ir::Exprs> exprs(const std::vector<ast::Expr>& list);
  // A reference to a member or a whole family of pools or stages.
  Folding<ir::CRef> cref(const ast::Ref& ref, Station station);
  // `cost(R1, …, Rn, e)`.
  Folding<ir::CExpr> cost(std::span<const ast::Arg> args);
  // A reference argument where `function` takes a number: the expression to
  // lower in its place.
  Folding<ast::Expr> as_number(std::string_view function, const ast::Ref& ref);
  // The check of an argument that a definition's body never reads.
  Folding<void> unread(const ast::Arg& arg);
  // `blocksize(p)`: the block size of pool `p`.
  Folding<double> blocksize(std::span<const ast::Arg> args);

  // --- Lowering of statements and declarations ---

  // Lowers the statements into a new block, numbered before the blocks of
  // the bodies inside it, each statement recorded with the current side and
  // its position; gives the block's index. The side and the station side are
  // as on entry when it returns.
  Folding<std::size_t> block(const std::vector<ast::Stmt>& stmts);
  // What a hold or a request takes: each pool entry's station check,
  // reference, amount and reserve, in order; a prefix chain's pairs.
  Folding<std::vector<ir::Taking>> request_clauses(const std::vector<ast::Taking>& pools);
  Folding<std::vector<ir::Segment>> request_clauses(const std::vector<ast::Segment>& prefix);
  // The program's pools and stages, one entry per member, in declaration
  // order; an engine's members carry its step, each with its own memory pool
  // and request clause.
  Folding<std::vector<ir::CPool>> lower_pools();
  Folding<std::vector<ir::CStage>> lower_stages();

  // --- Engines ---

  // The member count of the stage family `name`; 1 for a name that is none.
  std::size_t members(std::string_view name) const;
  // The cap `engine` gives one run of an iteration (`each at most`), which
  // the kernel reads as no cap when it is 0: a constant above 0, `inf` (no
  // cap, 0), `max(k, e)` with a constant `k` above 0, or a `?:` of such caps.
  // Its errors point at the nearest enclosing `Located`, `at` at first.
  Folding<ir::CExpr> per_run_cap(const ast::Expr& x, std::string_view engine, std::optional<diagnostic::Span> at);
  // Member `member` of engine `engine`'s KV connector: its load and save
  // hooks, built as server statements into blocks of their own, and the
  // slots it reports through. `memory` is the engine's memory pool when its
  // requests take it, which a connector that loads needs; a connector of an
  // engine declared as a family (`family`) loads into its member's own pool.
  Folding<ir::CConnector> connector(const ast::ConnectorSpec& c, std::string_view engine,
                                    std::optional<std::string_view> memory, bool family, std::size_t member);

 private:
  Folding<ir::CExpr> lower_located(const ast::Expr::Located& n);
  Folding<ir::CExpr> lower_var(const std::string& name, diagnostic::Source source);
  Folding<ir::CExpr> lower_sample(const ast::Expr::Sample& n);
  Folding<ir::CExpr> lower_call(const ast::Expr::Call& n);
  Folding<ir::CExpr> lower_unary(const ast::Expr::Unary& n);
  Folding<ir::CExpr> lower_binary(const ast::Expr::Binary& n);
  Folding<ir::CExpr> lower_cond(const ast::Expr::Cond& n);
  Folding<ir::CExpr> lower_over(const ast::Expr::Over& n);
  Folding<ir::CExpr> lower_unread(const ast::Expr::Unread& n);
  Folding<ir::CExpr> lower_aggregate(ir::Agg agg, const ast::Expr::Call& n) const;
  Folding<ir::CExpr> lower_builtin(ir::Fun fun, const ast::Expr::Call& n);
  Folding<ir::CArg> lower_arg(std::string_view function, ir::Param param, const ast::Arg& a);
  Folding<ir::CRef> indexed(const ast::Ref& ref, Family family, Station station);
  // A reference argument read as a number, lowered.
  Folding<ir::CExpr> number(std::string_view function, const ast::Ref& ref);
  // The refusal of a name read across the border of a workload and its
  // server, where the program joins them.
  std::optional<LinkError> border(std::string_view name) const;
  // The first declaration of that name.
  const ast::PoolDecl* pool_decl(std::string_view name) const;
  const ast::StageDecl* stage_decl(std::string_view name) const;
  // The station check of a reference, at the reference when the error has no
  // span of its own.
  Folding<void> station_check(const ast::Ref& ref, Station station) const;
  std::vector<std::string> candidates(std::string_view word, diagnostic::Source source) const;
  // A statement that makes an IR statement, appended to block `b`.
  Folding<void> statement(const ast::Stmt& s, std::size_t b);
  Folding<ir::CStmt> lower_stmt(const ast::Stmt& s);
  // Loop, While and Fork.
  Folding<ir::CStmt> lower_body(const ast::Stmt& s);
  // The kinds without a body.
  Folding<ir::CStmt> lower_leaf(const ast::Stmt& s);
  Folding<ir::CStmt> lower_hold(const ast::Stmt::Hold& n);
  Folding<ir::CStmt> lower_run(const ast::Stmt::Run& n);
  Folding<ir::CStmt> lower_if(const ast::Stmt::If& n);
  Folding<ir::CStmt> lower_choose(const ast::Stmt::Choose& n);
  // The station check and the reference, as statements name a station.
  Folding<ir::CRef> station_ref(const ast::Ref& ref, Station station);
  // The slot of a name the statements assign, which `collect_attrs` gave one.
  std::size_t assigned_slot(const std::string& name) const;
  Folding<ir::CPool> lower_pool(const ast::PoolDecl& d);
  Folding<ir::CStageKind> lower_stage_kind(const ast::StageDecl& d);
  // The engine's members, each with its step bound to it.
  Folding<void> lower_engine(const ast::StageDecl& d, const ast::StepSpec& spec, std::vector<ir::CStage>& out);
  Folding<EngineStep> engine_step(const ast::StageDecl& d, const ast::StepSpec& spec);
  Folding<ir::CRequest> engine_request(const ast::RequestSpec& r, std::string_view engine);
  Folding<ir::CExpr> cap_cond(const ast::Expr::Cond& n, std::string_view engine, std::optional<diagnostic::Span> at);
  Folding<ir::CExpr> cap_value(const ast::Expr& x, std::string_view engine, std::optional<diagnostic::Span> at);
  // A connector's hook: its amount lowered, then its statements, which the
  // linker keeps, into a block.
  Folding<ir::Hook> hook(const ast::Expr& amount, std::vector<ast::Stmt> stmts);
  const NameMap<StationEntry>& table(Station station) const { return station == Station::Pool ? pools : stages; }
  // The entry of a station name, none for a name of no station of that kind.
  const StationEntry* entry(Station station, std::string_view name) const;
  // `paired_station` and `cref` with the name's entry looked up already.
  Folding<void> paired_station(std::string_view name, Station station, const StationEntry* entry) const;
  Folding<ir::CRef> cref(const ast::Ref& ref, Station station, const StationEntry* entry);
};

// The member of `target` (a family found under `clause`) that member `i` of
// `owner`, a family of `members`, goes with: one for one when the counts are
// equal, the single one for all when `target` has one member; otherwise the
// refusal naming both counts.
Folding<std::size_t> member_for(Family target, std::size_t i, std::size_t members, std::string_view owner,
                                std::string_view clause);

// Gives a slot to every name the statements assign, nested blocks included,
// in the order the front end lists them (a `Server` placeholder in the place
// of `server`'s statements); a name with a slot keeps it.
void collect_attrs(std::span<const ast::Stmt> stmts, Linker& linker, std::span<const ast::Stmt> server = {});

}  // namespace linker
