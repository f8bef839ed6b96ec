// The checker's model of a program: what a program means, as the parser
// hands it over construct by construct and the checks after parsing settle
// it. The declarations and their name indexes; the records of devices,
// engines, pools, queues and stations; the `def` definitions and the frames
// of their splices; the `let` constants and the program arguments that
// replace some; where the parser reads; the deferred checks. Beside them,
// the token list as the parser left it, which places each fault (with the
// notes of the `def` uses that hold it), and the copy budget the parser and
// the checks share.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/id.h"
#include "base/name_map.h"
#include "base/result.h"
#include "frontend/ast.h"
#include "frontend/checker/arguments.h"
#include "frontend/checker/copies.h"
#include "frontend/checker/declaration.h"
#include "frontend/checker/def.h"
#include "frontend/checker/device.h"
#include "frontend/checker/error.h"
#include "frontend/checker/ids.h"
#include "frontend/checker/lets.h"
#include "frontend/checker/records.h"
#include "frontend/checker/reading.h"
#include "frontend/checker/scheduler.h"
#include "frontend/checker/tokens.h"
#include "frontend/lang/overrides.h"
#include "frontend/lexer.h"
#include "frontend/queue.h"

namespace checker {

template <class T>
using Parsed = base::Result<T, ParseError>;

// The deepest nesting a program's tree holds. Every later walk of the tree
// (folding, lowering, validation, writing JSON, destruction) recurses, and
// hostile text nests as deep as its tokens allow; one count bounds them all.
inline constexpr std::size_t kMaxDepth = 1000;

struct Model {
  // `tokens` ends with exactly one `Eof`.
  explicit Model(std::vector<lexer::Token> tokens);

  // --- The tokens, as the parser splices and reads them ---
  Tokens tokens;

  // --- `def` definitions and their uses ---
  base::Table<DefId, Def> defs;     // in declaration order
  std::vector<Expanded> expanded;   // one frame per splice, never removed
  // The frames a splice at or after `frontier`, the furthest splice so far,
  // can fall in: those whose end lies beyond the last splice. Splices follow
  // the cursor forward, so each frame leaves this list once and a splice
  // visits only the uses around it.
  struct OpenFrames {
    std::vector<std::size_t> open;
    std::size_t frontier = 0;
    std::size_t seen = 0;  // how many frames `open` has accounted for
  };
  OpenFrames open_frames;
  std::vector<Deferred> deferred;   // argument checks of statement uses
  std::vector<Override> overrides;  // the caller's, in the caller's order
  // The definitions by name, and by the names their bodies use (the first
  // definition that uses each), so that a lookup does not walk the table:
  // kept up to date with `defs` as it grows, when a lookup asks.
  // Each per source: a definition is found by the names of its own source.
  struct DefIndex {
    diagnostic::PerSource<base::NameMap<DefId>> named;
    diagnostic::PerSource<base::NameMap<DefId>> first_user;
    std::size_t seen = 0;  // how many of `defs` it holds
  };
  mutable DefIndex def_index;
  // The queues, devices and engines by name, and the engines on each
  // device: each lookup brings it up to date with `queues`, `devices` and
  // `engines`, which only grow (each entry named before it is added), so
  // that a program of many queues, each with its own device and engine, is
  // read in linear time.
  struct StationIndex {
    base::NameMap<QueueId> queues;       // a name's first queue
    base::NameMap<DeviceId> devices;     // a name's first device
    base::NameMap<EngineId> engines;     // a name's first engine
    base::NameMap<std::vector<EngineId>> on;  // the engines on a device, in order
    std::size_t queues_seen = 0, devices_seen = 0, engines_seen = 0;  // how many of each it holds
  };
  mutable StationIndex station_index;
  // --- Program arguments and where the parser reads ---
  Arguments arguments;
  Reading reading;

  // --- Copies (see `copying`) ---
  std::size_t copied = 0;  // nodes written out by substitution and copying

  // --- `let` constants ---
  Folded folded;                         // the `let`s that folded, in order

  // --- The program's declarations ---
  std::optional<PairedFiles> paired;  // set only for a deployment joined with a workload
  bool use_args = false, use_kvt = false, use_share = false;
  base::Table<DeclarationId, Declaration> declarations;  // the single name space, in order
  // The ids in `declarations`, in order, of the declarations a new one
  // can clash with, so that entering one looks only at those: a name's
  // program-wide declarations; its declarations in one queue or schedule
  // (keyed by `scoped_key`); and its first scoped declaration, which every
  // later program-wide definition or `let` of the name clashes with. Many
  // queues then declare the same names in linear time. It covers the first
  // `declared_count` declarations; `declare` brings it up to date.
  struct DeclaredIndex {
    // The declarations of one name (or one scoped key), in order: a chain
    // through `next` from `first` to `last`, rather than a list per name.
    struct Chain {
      DeclarationId first;
      DeclarationId last;
    };
    base::NameMap<Chain> wide;
    base::NameMap<Chain> scoped;
    base::NameMap<DeclarationId> first_scoped;
    // Per declaration, the next of its chain, or none.
    base::Table<DeclarationId, DeclarationId> next;
  };
  DeclaredIndex declared;
  std::size_t declared_count = 0;
  // Every name `definition` read (a `let`, a `set`, a `choose`, a typed
  // declaration) with its span: the bound names, which are also the
  // attributes the program sets.
  std::vector<ast::Definition> sites;
  base::Table<DeviceId, device::DeviceDecl> devices;
  base::Table<EngineId, device::EngineDecl> engines;
  std::vector<device::PoolOn> placements;
  // Lookups by name for placing pools, each filled beside its list: every
  // device's resources by (device, resource), and the placements by (owner,
  // pool), so that many pools on one device are placed in linear time.
  std::map<std::pair<std::string, std::string>, device::Resource> resources;
  std::map<std::pair<std::string, std::string>, std::size_t> placed;
  std::vector<std::string> stage_names;  // stages, engines, queue stages and NICs, `tool`
  base::Table<QueueId, queue::QueueDecl> queues;  // in declaration order
  std::vector<std::string> posters;      // queues that post a relation's copies
  std::map<std::string, std::vector<std::string>> costs;  // Cost records: name to resources

  // --- What the workload and the server declared ---
  bool workload_read = false;  // a `workload { … }` was entered
  std::optional<Block> session_body;
  std::optional<Block> server_body;
  std::optional<Sends> sends;
  std::optional<Signature> signature;
  std::optional<std::size_t> hidden_at;  // the first `hidden` line of the workload
  // The first workload statement that runs the stage `tool` before a stage
  // `tool` is declared.
  std::optional<std::size_t> tool_at;
  std::vector<std::string> passed;  // the server parameters `send` passes as they are

  // --- What the checks after parsing settle ---
  std::vector<ReplyRead> reply_reads;
  std::vector<DottedRead> dotted_reads;
  std::vector<NameAt> indexed_refs;   // `Q[…].x`: the name "Q.x" at `x`
  std::vector<NameAt> bindings;       // every hold binding, in parse order
  std::vector<ExprAt> body_bindings;  // the hold bindings a body reads

  // --- Errors ---
  // The failure at token `index`, with one "note: in `f`, used at L:C" line
  // per spliced `def` use that holds the token, the innermost first (the
  // use's position a location argument).
  ParseError err_at(std::size_t index, diagnostic::Message message) const;
  // The same for a coded failure, which keeps its code.
  ParseError err_at(std::size_t index, diagnostic::Coded coded) const;
  // `err_at` with the name the failure finds unknown (`Diagnostic::unknown`).
  ParseError unknown_at(std::size_t index, diagnostic::Message message, std::string_view name) const;
  // A failure of constant folding, made again at token `index`: its words,
  // its code and the name it finds unknown.
  ParseError err_at(std::size_t index, const diagnostic::Diagnostic& cause) const;
  // Moves the frames around a splice of a use of the `def`-th definition,
  // whose name was at token `at`, by `grown` tokens, and opens the splice's
  // own frame of `length` tokens.
  void frame_splice(std::size_t at, DefId def, std::size_t length, std::ptrdiff_t grown);
  // A token's span: its position and its length in characters, at least 1.
  diagnostic::Span span_at(std::size_t index) const;
  // The source token `index` is written in: the workload for a token below
  // a paired program's boundary, else the main text.
  diagnostic::Source source_at(std::size_t index) const;
  diagnostic::Source source_of(const lexer::Token& token) const;
  // The failure of nesting too deep, at token `at`.
  ParseError too_deep(std::size_t at) const;

  // --- The single name space (checker/declare.cpp) ---
  // The first declaration that `entered` clashes with, among the first
  // `declared_count`; none.
  std::optional<DeclarationId> first_met(const Declaration& entered) const;
  // Adds `declarations[k]` to `declared`.
  void index_declaration(DeclarationId k);

  // --- Lookups over the declarations (checker/lookups.cpp) ---
  // The declaration named `tool` that is a stage or that clashes with
  // `given`.
  const Declaration* tool_declaration(const Declaration& given) const;
  // The first definition whose body uses `name` (the name, then `(`).
  // Both the definition and the use are `source`'s.
  std::optional<DefId> def_using(std::string_view name, diagnostic::Source source) const;
  // The caller's override of the definition `name` that `source` defines.
  std::optional<std::size_t> override_named(std::string_view name, diagnostic::Source source) const;
  std::optional<QueueId> queue_index(std::string_view name) const;
  std::optional<DeviceId> device_named(std::string_view name) const;
  std::optional<EngineId> engine_named(std::string_view name) const;
  // The engines that run on the device `device`, in order.
  std::span<const EngineId> engines_on(std::string_view device) const;
  const StationIndex& indexed_stations() const;
  // The first of an entry's pool references that is none of its queue's
  // pools, not its `from` source, and not the L2 cache queue or its pool.
  std::optional<ast::Ref> foreign_pool(const queue::QueueDecl& q, const std::optional<std::string>& from,
                                       std::span<const ast::Ref> pools) const;
  // The queue that plays `l2` and has a pool, as (queue, "queue.pool"), when
  // `name` is the queue's name or its first pool's; none otherwise.
  std::optional<std::pair<std::string, std::string>> cache_of(std::string_view name) const;
  // Whether a declared device is named `name`, or `name` inside queue `queue`.
  bool names_device(std::string_view queue, std::string_view name) const;
  // Why an entry `verb` of queue `q` may not read `name` as a number, or
  // none: one of q's pools, q itself, or a pool, stage, engine or queue that
  // is not q's.
  std::optional<std::string> place_refusal(const queue::QueueDecl& q, std::string_view verb,
                                           std::string_view name) const;
  // The recorded definition of that name in `source`, if any.
  std::optional<DefId> def_named(std::string_view name, diagnostic::Source source) const;
  // Brings `def_index` up to date with `defs`.
  const DefIndex& indexed_defs() const;
  // The definitions a run of tokens uses (each name followed by `(`, a
  // definition of the name's own source), in table order.
  std::vector<DefId> defs_used(std::span<const lexer::Token> run) const;
  // The first of `names` that does not fold alone as a `let` constant, each
  // read in `source`.
  std::optional<std::string> first_unresolved(std::span<const std::string> names, diagnostic::Source source) const;
  // The value of `e` folded over the `let`s folded so far, or none.
  std::optional<double> const_value(const ast::Expr& e) const;
  // `e` folded over `lets`: its value; the fold's error when an aggregate's
  // index is named like a `let`; none for any other failure.
  static base::Result<std::optional<double>, lang::LinkError> const_or_clash(const Folded& lets,
                                                                               const ast::Expr& e);

  // --- `def` definitions (checker/define.cpp, checker/token_reads.cpp) ---
  // What a definition means as the parser hands over each piece it read.
  // The definition `name` at token `at`: a reserved or retired word, a
  // clash in the name space, a device's time resource, a definition of its
  // source defined twice or used by one before it is refused; else it enters
  // the name space.
  Parsed<void> def_name(std::size_t at, std::string_view name);
  // The refusal of a definition's parameter `param` at token `at`, after
  // `params`: a reserved word, a name the language supplies, or one read
  // twice.
  Parsed<void> def_param(std::size_t at, std::span<const std::string> params, std::string_view param) const;
  // Records the definition `name` at token `at` with its body's tokens
  // between the braces: the caller's override replaces the body; a body of
  // statements that ends with an expression, an empty expression, one that
  // uses itself or binds a parameter is refused; else the facts read off
  // the body go in the record, which is appended to `defs`.
  Parsed<void> define(std::size_t at, std::string name, std::vector<std::string> params,
                      std::vector<lexer::Token> body);
  // The steps of `define`: the caller's override of `def`, applied; the
  // refusal of its body.
  Parsed<void> override_body(Def& def, std::size_t at);
  Parsed<void> def_body(const Def& def, std::size_t at) const;
  // What a token run reads (sorted, no repeats) and the state functions it
  // calls, with what the definitions it uses read and call.
  TokenReads reads_of(std::span<const lexer::Token> run, bool keep_reserved) const;
  // Whether `run` uses a recorded definition that draws (its name, then
  // `(`).
  bool draws_through(std::span<const lexer::Token> run) const;

  // --- `def` uses (checker/expand.cpp) ---
  // What a use of a definition means, as the parser hands over the use read
  // up to its `)` with its arguments' bounds: fills in its arguments and
  // what they read, and refuses a count of arguments other than the
  // definition's, an empty argument, one that reads what the body assigns or
  // its entry calls write, one that draws where the body reads it more than
  // once, and for statements one that reads state (the rest of the check of
  // a statement use is deferred to after parsing).
  Parsed<void> use_of(Use& use);
  Parsed<void> use_argument(const Use& use, std::size_t k) const;
  Parsed<void> statement_use(const Use& use);
  // Replaces the use, read whole (a statement use with its `;`), with the
  // definition's body in the token list, opening its frame; refuses a
  // program the splice takes past `kMaxTokens`.
  Parsed<void> splice_use(const Use& use);
  // The tokens the use is replaced by: the body with each parameter replaced
  // by its argument, and the arguments the body never reads kept after
  // `Unread`.
  std::vector<lexer::Token> replacement(const Use& use) const;

  // --- Engine values and requests (checker/engine_values.cpp) ---
  // What an engine's values and its requests mean where the cursor reads:
  // the parser hands the name it took, at its token, and gets the meaning or
  // the refusal. The engine list `list` (`running`, `waiting`, `batch`,
  // `request`) at token `at`, read before its member: refused outside an
  // engine's clauses.
  Parsed<void> engine_list(std::size_t at, std::string_view list) const;
  // The engine value `list.field` (the member at token `field_at`) as the
  // clause being read reads it, or the refusal of a member the list lacks or
  // the clause does not read.
  Parsed<ast::Expr> engine_value(std::size_t at, std::size_t field_at, std::string_view list,
                                 std::string_view field) const;
  // The refusal of a plain name at token `at` that an engine's clause reads
  // by its engine spelling (an older or internal name of an engine value);
  // none outside the clauses, and none for a definition of the name.
  Parsed<void> plain_in_engine(std::size_t at, std::string_view word) const;
  // The refusal of a request `engine (…)` at token `at` that is not made
  // here: a queue's engine is called by its own entries, any other by the
  // server.
  Parsed<void> request_to(std::size_t at, std::string_view engine) const;
  // Whether the entry being read is one of queue `queue`'s.
  bool in_entry_of(std::string_view queue) const;

  // --- The program's own lines (checker/program.cpp) ---
  // What the file's outline, `use`, `fn main`, the program arguments and a
  // `let` mean as the parser hands over each piece it read, at its token.
  // The refusal of the item at token `at` where it stands: outside `fn main`
  // (or after it) unless a `use`, `def` or `let`, `session` inside it, and
  // in a paired program the word of the other file.
  Parsed<void> program_item(std::size_t at) const;
  // The refusal of a `fn` whose name is at token `at` once `fn main` was read.
  Parsed<void> second_main(std::size_t at) const;
  // The refusal of an entry point named `name`, read before token `at`,
  // other than `main`.
  Parsed<void> main_name(std::size_t at, std::string_view name) const;
  // Records the library `library` that the `use` at token `at` reads, or
  // refuses one the language does not give.
  Parsed<void> use_library(std::size_t at, std::string_view library);
  // The refusal of `args.` at token `at` without `use "std/args";` or
  // outside `fn main`.
  Parsed<void> args_read(std::size_t at) const;
  // The refusal of `args.function`, read before token `at`, that std/args
  // lacks.
  Parsed<void> args_function(std::size_t at, std::string_view function) const;
  // Records the program argument `argument`, read before token `at`, or
  // refuses one that is no name, names an option or is read twice; gives
  // whether the caller supplies it.
  Parsed<bool> program_argument(std::size_t at, std::string_view argument);
  // Records the `let` `name` of `source` with `value` (`by_arg`: a supplied
  // program argument's default) and gives the value the tree carries to the
  // linker, when it folds to one the linker would fold too.
  std::optional<double> let_value(const std::string& name, diagnostic::Source source, const ast::Expr& value,
                                  bool by_arg);

  // --- Statements (checker/statement.cpp, checker/def_use.cpp) ---
  // What a statement means as the parser hands over each piece it read, at
  // its token. The definition named at token `at`, followed by `(`, where a
  // statement (`statement`) or an expression is read; a definition of the
  // other kind is refused; none for a name no definition has.
  Parsed<std::optional<DefId>> def_use(std::size_t at, bool statement) const;
  // The refusal of `kvt.word` as a statement, the `kvt` at token `at`.
  ParseError kvt_statement(std::size_t at, std::string_view word) const;
  // The refusal of the field `resource` of Cost record `record`, read
  // before token `at`, after `fields`: a member drawn, or a field twice.
  Parsed<void> cost_field(std::size_t at, std::string_view record, std::span<const std::string> fields,
                          const ast::Ref& resource) const;
  // Records the Cost record `name` with `fields`, read before token `at`, in
  // the scope of the entry being read; refuses one without fields, or with
  // other fields than the record of that name read before.
  Parsed<void> cost_record(std::size_t at, std::string_view name, const std::vector<std::string>& fields);
  // The queue whose Cost records the entry being read declares; none outside
  // a queue's entries and in a routing entry.
  std::optional<std::string> cost_scope() const;
  // The stage a `run (…)` at token `at` runs on: its entry's queue, refused
  // outside an entry and for a queue without `serve`.
  Parsed<std::string> own_stage(std::size_t at) const;
  // The refusal of queue `queue`'s member, at token `at`, as a statement.
  ParseError member_statement(std::size_t at, std::string_view queue) const;
  // The refusal of a call's `from` source `from`, at token `at`, that names
  // a queue's part rather than a queue.
  Parsed<void> call_source(std::size_t at, std::string_view from) const;
  // The refusal of the pool `name` that the statement word `word` (`grow`,
  // "hold", "transfer … from", …) names at token `at`: a pool of queue Q,
  // written `Q.p`, only inside Q's entries.
  Parsed<void> own_pool(std::size_t at, std::string_view word, std::string_view name) const;

  // --- A hold's bindings (checker/hold.cpp) ---
  // What a hold's `at admission` means as the parser hands over each
  // binding it read. The refusal of a binding `name` at token `at`, after
  // `bound`: a name the language supplies, or one bound twice (shown at
  // token `after`, the one after the name).
  Parsed<void> binding_name(std::size_t at, std::size_t after, const Bound& bound, std::string_view name) const;
  // The refusal of binding `name`'s `value`, read before token `at`, that
  // draws: a binding is substituted, so each copy would draw.
  Parsed<void> binding_value(std::size_t at, std::string_view name, const ast::Expr& value) const;
  // The refusal of the bindings read whole when one reads a binding after
  // it, at the first such.
  Parsed<void> bindings_order(const Bound& bound) const;
  // Gives the hold's `body`, standing `base` levels deep and read whole, the
  // bindings it reads (`bind_unread_in`, and a `set` of each at its head),
  // and records every binding in `bindings`, those it reads in
  // `body_bindings`.
  Parsed<void> set_bindings(std::vector<ast::Stmt>& body, std::size_t base, const Bound& bound);

  // --- Sharing policies and a flow's work clause (checker/share.cpp) ---
  // The refusal of a sharing policy at token `at`, written `share.…`
  // (`dotted`) or not, in a program without `use "std/share";`.
  Parsed<void> share_written(std::size_t at, bool dotted) const;
  // The policy `share.name`, the name at token `at`, or the refusal of one
  // std/share lacks.
  Parsed<ir::Share> share_policy(std::size_t at, std::string_view name) const;
  // The refusal of a `share` (`share`) or `latency` at token `at` that the
  // work clause `clause` of `label` (a statement's words, "run A, B") has.
  Parsed<void> work_clause_once(std::size_t at, std::string_view label, const WorkClause& clause,
                                bool share) const;
  // The refusal of the work clause `clause`, whose `(` is token `at`, read
  // whole: a flow over `several` stages names how they divide it, one over
  // a single stage does not.
  Parsed<void> work_stages(std::size_t at, std::string_view label, bool several, const WorkClause& clause) const;

  // --- What an expression reads (checker/expression.cpp) ---
  // The refusal of `Q[…].x`, at token `at`, in an expression.
  ParseError member_attribute(std::size_t at) const;
  // Keeps `reply.field`, at token `at`, for the checks after parsing.
  void reply_read(std::size_t at, std::string field);
  // Keeps the dotted name `text`, at token `at`, for the checks after
  // parsing.
  void dotted_read(std::size_t at, std::string text);
  // Keeps `Q[…].x`, the name "Q.x" at token `at`, for assembly, which
  // refuses an indexed queue read for a request attribute.
  void indexed_ref(std::size_t at, std::string name);

  // --- The workload (checker/workload.cpp) ---
  // Enters the `workload { … }` whose word is token `at`, or refuses it: in
  // a deployment read alone, and after another.
  Parsed<void> workload_block(std::size_t at);
  // The refusal of the parameter `name` at token `at` that the `send` line
  // `written` names already.
  Parsed<void> send_item(const Sends& written, std::size_t at, std::string_view name) const;
  // The refusal of the `session` at token `at` when the workload has one.
  Parsed<void> open_session(std::size_t at) const;
  // Records the workload's session, whose `session` is token `at`.
  void close_session(std::size_t at, std::vector<ast::Stmt> body);
  // The refusal of the `send` at token `at` when the workload has one.
  Parsed<void> open_send(std::size_t at) const;
  // Records the workload's `send` line, read whole.
  void close_send(Sends written);
  // Records a `hidden` line at token `at`: the first is where a program read
  // alone is told it has none to hide.
  void hidden_line(std::size_t at);

  // --- Calls (checker/calls.cpp) ---
  // The refusal of a call `name (args)` at token `at` that no definition
  // spliced: a device's time resource, read only in a worker's `forward`,
  // or a cost that draws its resource's member index; none for any other.
  Parsed<void> call(std::size_t at, std::string_view name, std::span<const ast::Arg> args) const;
  // The refusal of `floor(x, step)` at token `at` whose arguments, `x` and
  // `step` as numbers, are not both numbers (an indexed name is a
  // resource's), or whose step draws: the rounding reads it twice.
  Parsed<void> floor_args(std::size_t at, const std::optional<ast::Expr>& x,
                          const std::optional<ast::Expr>& step) const;

  // --- Declarations (checker/declare.cpp, checker/declarations.cpp) ---
  // What a declaration of `fn main` means as the parser hands over each
  // piece it read, at the piece's token: the refusal, or the record.
  // Enters a declaration of `name` at token `at` in the single name space,
  // or refuses a name the language supplies or one that already names a
  // clashing declaration.
  Parsed<void> declare(Scope scope, std::size_t at, std::string name, DeclKind kind);
  // Records the name `name` a `let`, `set`, `choose` or typed declaration
  // binds at token `at` among the definition sites.
  void bound_name(std::size_t at, std::string name);
  // The member count `size` of a family, read at token `at` and folded
  // while parsing: refused when it reads a `let` a supplied program
  // argument replaces, does not fold to a whole number from 1 to what a
  // family holds, or reads a name that is no `let` constant.
  Parsed<std::size_t> array_size(std::size_t at, const ast::Expr& size) const;
  // The refusal of a `latency` at token `at` after a stage's kind, unless it
  // is the `serve` of a link, whose reader takes it.
  Parsed<void> kind_latency(std::size_t at) const;
  // A stage `name` at token `at`: a name the language supplies or a clash
  // is refused; else it enters the name space and the stages.
  Parsed<void> declare_stage(std::size_t at, std::string name);
  // A device `name` at token `at`: a reserved word, a clash, or a device
  // declared twice is refused.
  Parsed<void> declare_device(std::size_t at, std::string_view name);
  // Records the device `read`, its body read whole.
  void enter_device(device::DeviceDecl read);
  // The resource `name` of device `device` at token `at`, which will be
  // `found`: refused when it is a word or a definition, or the device's
  // resource twice; else recorded in `resources`.
  Parsed<void> device_resource(std::string_view device, std::size_t at, std::string_view name,
                               device::Resource found);
  // A time resource's parameter `param` at token `at`, after `params`.
  Parsed<void> resource_param(std::size_t at, std::span<const std::string> params, std::string_view param) const;
  // An engine `name` at token `at`: a reserved word, an engine declared
  // twice or a clash is refused.
  Parsed<void> declare_engine(std::size_t at, std::string_view name);
  // The refusal of an engine written with a member count (`engine e[N]`).
  Parsed<void> one_engine(std::size_t at, std::string_view name, std::optional<std::size_t> count) const;
  // The device `device`, at token `device_at`, that engine `name` (at `at`)
  // runs on: refused when it is not declared or is a family.
  Parsed<DeviceId> engine_device(std::size_t at, std::string_view name, std::size_t device_at,
                                 std::string_view device) const;

  // --- An engine's body (checker/engine.cpp) ---
  // What an engine's clauses mean as the parser hands over each piece it
  // read, at the piece's token: the refusal, or what the piece gives.
  // The refusal of an engine, named at token `at`, on `device`, which runs
  // one already.
  Parsed<void> engine_on(std::size_t at, DeviceId device) const;
  // The refusal of `clause` at token `at` when it was `read` before.
  Parsed<void> clause_once(std::size_t at, EngineClause clause, bool read) const;
  // The refusal of a `tokens cap` whose value, at token `at`, folds to 0 or
  // less.
  Parsed<void> tokens_cap(std::size_t at, const ast::Expr& budget) const;
  // The refusal of a worker, whose `}` is token `at`, without a `forward`.
  Parsed<void> worker_forward(std::size_t at, bool forwards) const;
  // The refusal of engine `name`, at token `at`, read whole without a
  // clause it needs.
  Parsed<void> engine_complete(std::size_t at, std::string_view name, EngineRead read) const;
  // The request that engine `name`'s admissions take, from the `taking`
  // clauses of its `admit waiting` statements (the admissions the reading
  // context collected, which it empties), whose pools are among
  // `capacities`: refused when the `taking`s differ, or name a pool that is
  // no capacity or one twice.
  Parsed<ast::RequestSpec> engine_request(std::string_view name, std::span<const std::string> capacities);
  // Records engine `name`, named at token `at` and read whole into `spec`,
  // on `device` with its capacities `caps`, as the program's stage number
  // `stage`, and gives `spec` the request its admissions take (refused as
  // `engine_request` refuses it), where a queue's engine names the queue's
  // members as the program does.
  Parsed<void> enter_engine(std::size_t at, std::string_view name, DeviceId device,
                            std::vector<device::Capacity> caps, ast::StepSpec& spec, std::size_t stage);
  // The refusal of a capacity named by a word of the language at token
  // `at`.
  Parsed<void> capacity_name(std::size_t at, std::string_view name) const;
  // The refusal of `name[count]` at token `at` as a capacity of engine
  // `engine` on `device`.
  ParseError capacity_count(std::size_t at, std::string_view engine, DeviceId device, std::string_view name,
                            std::size_t count) const;
  // The refusal of engine `engine`'s capacity `name` at token `at` that
  // `caps` holds already.
  Parsed<void> capacity_once(std::size_t at, std::string_view engine, std::span<const device::Capacity> caps,
                             std::string_view name) const;
  // What `connector name`, the name at token `at`, connects to: an L2
  // cache queue's pool, or a queue's KV; any other name is refused.
  Parsed<ast::ConnectorKind> connector_kind(std::size_t at, std::string_view name) const;
  // The refusal of a `per_token` value, at token `at`, that reads an L2
  // entry's count.
  Parsed<void> per_token(std::size_t at, const ast::Expr& value) const;
  // Settles connector `c`, named at token `at` and read whole with its
  // `per_token` value `rate`: refused when its clauses do not fit what it
  // connects to.
  Parsed<void> connector_complete(std::size_t at, ast::ConnectorSpec& c, std::optional<ast::Expr> rate) const;

  // --- An engine's scheduler (checker/schedule.cpp) ---
  // The `let` `name` at token `at` of engine `engine`'s schedule, after
  // `lets`: a word of the language or a `let` twice is refused; else it
  // enters the name space in the schedule's scope.
  Parsed<void> schedule_let(std::size_t at, std::string_view engine, std::span<const ExprAt> lets,
                            std::string_view name);
  // Settles the schedule whose `{` is token `at`, read whole with its `let`s
  // and statements standing `base` levels deep, into `spec`'s cap per run,
  // serving policy and schedule: refuses a schedule without a statement, a
  // `let` read outside the caps, caps that differ, `inf` inside a cap's
  // arithmetic, and `exclusive prefill` in a body.
  Parsed<void> settle_schedule(ast::StepSpec& spec, std::size_t at, std::size_t base, std::vector<ExprAt> lets,
                               std::vector<device::SStmt> stmts);

  // --- Pools placed on devices and engines (checker/placement.cpp) ---
  // The refusal of a placement of the pool named at token `name_at`: in a
  // workload file, or of a pool with a member count (`counted`).
  Parsed<void> placeable(std::size_t name_at, bool counted) const;
  // What pool `pool` (named at `name_at`) placed by `on` takes: in a queue,
  // `on.owner` is qualified to the queue's device it names. Refuses a queue's
  // engine outside its queue, an owner that is not the queue's, an admitting
  // engine that is not on the owner, and an owner without the capacity.
  Parsed<device::Taken> placed_on(std::size_t name_at, std::string_view pool, device::On& on) const;
  // That `device` is a declared device and `engine` a declared engine that
  // runs on it, or the failure at token `at`.
  Parsed<void> admitted_by(std::size_t at, std::string_view engine, std::string_view device) const;
  // Pool `name`'s capacity on `owner`, a device or an engine: the owner's
  // capacity of that name with the owner's member count. Fails at the pool's
  // name `name_at`, or at `at` for an owner that is not declared.
  Parsed<device::Taken> capacity_of(std::size_t name_at, std::size_t at, std::string_view name,
                                    std::string_view owner) const;
  // Registers pool number `index` as placed by `on`, refusing a second pool
  // of that name on one owner.
  Parsed<void> place_pool(std::size_t index, std::string name, device::On on);

  // --- Queues and their members (checker/queue.cpp) ---
  // What a queue declaration means as the parser hands over each piece it
  // read, at the piece's token: the refusal, or the record in `queues`.
  // A queue `name` at token `at`: a serving word or a queue declared twice
  // is refused; else it enters the name space.
  Parsed<void> declare_queue(std::size_t at, std::string_view name);
  // The role `role` at token `at`, after `roles`: one no queue plays, or
  // one written twice, is refused.
  Parsed<void> queue_role(std::size_t at, std::span<const std::string> roles, std::string_view role) const;
  // Records queue `q`, read up to its body, refusing a family that plays
  // `gateway`: its own entries see it from here.
  Parsed<QueueId> open_queue(queue::QueueDecl q);
  // The refusal of a member `member` at token `at` of queue `index` where
  // it stands: after what must follow it, or the queue's one of it twice.
  Parsed<void> queue_member(QueueId index, std::size_t at, QueueMember member) const;
  // Queue `index`'s device `name` at token `at`: a word, a clash, the
  // queue's own name or a device twice is refused; else its qualified name.
  Parsed<std::string> queue_device(QueueId index, std::size_t at, std::string_view name);
  // The device `device` at token `at` that queue `index`'s engine runs on,
  // one of the queue's.
  Parsed<DeviceId> queue_engine_device(QueueId index, std::size_t at, std::string_view device) const;
  // Queue `index`'s pool `read`, named at `name_at`, as the program's pool
  // number `pool`: a family, or a pool of the queue twice (a placed one at
  // `end_at`, once its body is read), is refused; else it is one per member
  // or placed, and takes its qualified name.
  Parsed<void> queue_pool(QueueId index, std::size_t name_at, std::size_t end_at, device::PlacedPool& read,
                          std::size_t pool);
  // The `latency` at token `at` of link `index`'s `serve`: refused unless it
  // folds to a constant; else recorded as the `let` whose name it gives.
  Parsed<std::string> link_latency(QueueId index, std::size_t at, const ast::Expr& latency);
  // Records that queue `index`'s engine was read.
  void engine_staged(QueueId index);
  // Records queue `index`'s `serve`, or its `nic`, and gives its stage's name.
  std::string queue_stage(QueueId index, bool nic);
  // The refusal of queue `index`, read whole, against its roles and entries.
  Parsed<void> close_queue(QueueId index) const;

  // --- Pools (checker/pool.cpp) ---
  // Enters pool `name` at token `at` in the name space, in the scope of the
  // queue whose members are read.
  Parsed<void> declare_pool(std::size_t at, std::string name);
  // The refusal of a `cap` at token `at` of `read`, a pool placed on a
  // device or an engine, whose capacity is its owner's.
  Parsed<void> pool_cap(std::size_t at, const device::PlacedPool& read) const;

  // --- A worker's time resources (checker/worker_times.cpp) ---
  // While it lives, the time resources of `device` are definitions: an
  // engine's `forward` is read in it, so that the batch's time is written
  // in them and nothing else reads them.
  class WorkerTimes {
   public:
    WorkerTimes(Model& model, DeviceId device);
    WorkerTimes(const WorkerTimes&) = delete;
    WorkerTimes& operator=(const WorkerTimes&) = delete;
    ~WorkerTimes();

   private:
    Model& model_;
    std::size_t defined_;  // how many definitions there were before
  };
  [[nodiscard]] WorkerTimes worker_times(DeviceId device) { return WorkerTimes(*this, device); }

  // --- Queue entries (checker/entry.cpp, checker/entry_checks.cpp) ---
  // What an entry of a queue means as the parser hands over each piece it
  // read. The refusal of parameter `param` at token `at`, after `params`: a
  // name the language supplies, or one read twice (shown at token `after`,
  // the one after the name).
  Parsed<void> entry_param(std::size_t at, std::size_t after, std::span<const std::string> params,
                           std::string_view param) const;
  // The refusal of entry `verb`'s `from source` (the source at token `at`)
  // in queue `queue`: the queue itself, no queue declared above, or one
  // whose entries do not all lease.
  Parsed<void> entry_source(QueueId queue, std::string_view verb, std::size_t at, std::string_view source) const;
  // Entry `verb` (at token `at`) of queue `queue`, with its `from` and
  // `params` parameters: refused when the queue has it already or its role
  // takes another count; else the context its body is read in.
  Parsed<EntryContext> entry_header(QueueId queue, std::size_t at, std::string_view verb,
                                    const std::optional<std::string>& from, std::size_t params) const;
  // Checks the entry `read` whole (what it assigns, leases and reads)
  // against queue `queue`, and appends it to the queue.
  Parsed<void> add_entry(QueueId queue, queue::Entry read);
  // What entry `e` of `q` reads, against what it may: fills the entry's
  // `reads` and `header_read`, or fails at its verb.
  Parsed<void> entry_reads(const queue::QueueDecl& q, queue::Entry& e) const;

  // --- `transfer` and `tool` (checker/role.cpp) ---
  // The refusal of stage `stage` at token `at`, named after `word on`, when
  // no stage of that name is declared above.
  Parsed<void> declared_stage(std::size_t at, std::string_view word, std::string_view stage) const;
  // The one stage declared above that plays `tool` (`tool`) or `transfer`,
  // for the statement at token `at`; a session's `tool` before any is
  // declared is kept for a check after parsing.
  Parsed<std::string> role_stage(std::size_t at, bool tool);
  // Whether a `transfer` in the entry being read pulls the KV from the
  // entry's source over its queue's NIC.
  bool transfer_pulls() const;
  // The refusal of the `from` of the `transfer` at token `at` that grows a
  // pool (`growing`).
  Parsed<void> transfer_from(std::size_t at, bool growing) const;
  // The refusal of a pulling `transfer`'s `from` pool `from` (at token `at`)
  // that is not its entry's source.
  Parsed<void> pulled_from(std::size_t at, const ast::Ref& from) const;
  // The link's fixed wait of the `transfer` `run` at token `at`: the
  // transfer's own, or the `serve` latency of a queue it runs over, refused
  // when both are written.
  Parsed<void> transfer_latency(std::size_t at, ast::Stmt::Run& run) const;

  // --- The server (checker/declarations.cpp) ---
  // The refusal of the `server` at token `at` when the program has one.
  Parsed<void> open_server(std::size_t at) const;
  // The refusal of a parameter `name` at token `at` that `written` holds.
  Parsed<void> server_param(const Signature& written, std::size_t at, std::string_view name) const;
  // The refusal of a reply `name` at token `at` that `written` names as a
  // parameter or a reply.
  Parsed<void> server_reply(const Signature& written, std::size_t at, std::string_view name) const;
  // Records the server's signature, read whole before its body.
  void server_signature(Signature written);
  // Records the server's body, whose `server` is token `at`.
  void close_server(std::size_t at, std::vector<ast::Stmt> body);

  // --- Copy relations of std/kvt (checker/relation.cpp) ---
  // The refusal of `kvt.function` (the `kvt` at token `at`, the function at
  // `function_at`) without `use "std/kvt";`, or of a function std/kvt lacks.
  Parsed<void> kvt_function(std::size_t at, std::size_t function_at, std::string_view function) const;
  // The refusal of a relation's key `key` at token `at`, after `keys`: one
  // `kvt.function` does not take, or takes once.
  Parsed<void> kvt_key(std::size_t at, std::string_view function, std::span<const std::string> keys,
                       std::string_view key) const;
  // Checks a relation read whole (`shared`: it named its `share`) against
  // the queues declared above and records it in the reader's `takes`; gives
  // the `let` of its latency the program gains, if it has one.
  Parsed<std::optional<ast::NamedExpr>> copy_relation(Relation relation, bool shared);

  // --- Copies (checker/copies.cpp) ---
  // Before writing out a copy of `size` whose root stands `base` levels
  // deep: fails at token `at` when the copy would reach past `kMaxDepth`
  // (the nesting message) or take the parse's copies past `kMaxCopied`
  // nodes (the budget message); otherwise counts its nodes.
  Parsed<void> copying(std::size_t at, std::size_t base, Extent size);
  // `ast::substitute(e, bound.bindings)` for `e` standing `base` levels deep,
  // each copy charged first. A copy that fails does so at `at` when given,
  // else at the token of the binding copied.
  Parsed<void> substitute_in(ast::Expr& e, std::size_t base, const Bound& bound,
                          std::optional<std::size_t> at = std::nullopt);
  // `lang::bind_unread(stmts, bound.bindings)` for a list standing `base`
  // levels deep, each copy charged first and failing at its binding's token.
  Parsed<void> bind_unread_in(std::vector<ast::Stmt>& stmts, std::size_t base, const Bound& bound);
};

}  // namespace checker
