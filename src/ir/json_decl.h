// The JSON form of the program's declarations: pools with their eviction,
// preemption and spill clauses; stages, their kinds and engines with the
// serve rule, scheduler statements, request clause and KV connector.
//
// As for expressions and statements, each form is written once against
// `json::Writer` and read by `json::Reader`'s record and enumeration shapes;
// a reader replaces `out` and leaves a partial value on failure. The readers
// check shapes only: indices into the program's tables are validation's.
#pragma once

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "ir/program.h"

namespace ir {

// ---- Pools

void write(json::Writer& w, const CEvict& e);
void write(json::Writer& w, const Preempt& p);
void write(json::Writer& w, const CSpill& s);
void write(json::Writer& w, const CPool& p);

json::Step read(json::Reader& r, CEvict& out);
json::Step read(json::Reader& r, Preempt& out);
json::Step read(json::Reader& r, CSpill& out);
json::Step read(json::Reader& r, CPool& out);

// ---- Engines: serve rule, scheduler statements, request clause, connector

void write(json::Writer& w, const CServe& s);
void write(json::Writer& w, const CIter& s);
void write(json::Writer& w, const RequestRecords& records);
void write(json::Writer& w, const CRequest& request);
// A load or save: the pair [amount, block].
void write(json::Writer& w, const Hook& hook);
void write(json::Writer& w, const CConnector& connector);

json::Step read(json::Reader& r, CServe& out);
// A scheduler body nests through `Branch`; each level opens an object and an
// array, so the reader's nesting limit bounds the recursion.
json::Step read(json::Reader& r, CIter& out);
json::Step read(json::Reader& r, RequestRecords& out);
json::Step read(json::Reader& r, CRequest& out);
json::Step read(json::Reader& r, Hook& out);
json::Step read(json::Reader& r, CConnector& out);

// ---- Stages

void write(json::Writer& w, const CStep& step);
void write(json::Writer& w, const CStageKind& kind);
void write(json::Writer& w, const CStage& stage);

json::Step read(json::Reader& r, CStep& out);
json::Step read(json::Reader& r, CStageKind& out);
json::Step read(json::Reader& r, CStage& out);

}  // namespace ir
