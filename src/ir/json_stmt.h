// The JSON form of statements, of the pieces they share with other records
// (a hold's takings, prefix segments and lease; run modes and sharing
// policies), and the value form by which statements are compared.
//
// A statement is written once, against `json::Writer`: into the pretty text,
// or into a `json::Value`. Two statements are the same when their values are
// equal. That differs from `CStmt`'s own equality only in NaN constants: the
// JSON form writes every NaN as "inf", so it is the same as itself, as
// another NaN and as plus infinity.
#pragma once

#include "base/json_read.h"
#include "base/json_value.h"
#include "base/json_write.h"
#include "base/result.h"
#include "ir/json_expr.h"
#include "ir/stmt.h"
#include "ir/vocab.h"

namespace ir {

// ---- Unit enumerations of runs

void write(json::Writer& w, RunMode mode);
void write(json::Writer& w, Share share);

json::Step read(json::Reader& r, RunMode& out);
json::Step read(json::Reader& r, Share& out);

// ---- Tuples held in lists: [pool, units, reserve or null], [key, length],
// [pool, duration]

void write(json::Writer& w, const Taking& t);
void write(json::Writer& w, const Segment& s);
void write(json::Writer& w, const Lease& l);

json::Step read(json::Reader& r, Taking& out);
json::Step read(json::Reader& r, Segment& out);
json::Step read(json::Reader& r, Lease& out);

// ---- Statements

void write(json::Writer& w, const CStmt& s);
json::Step read(json::Reader& r, CStmt& out);

// The statement's in-memory JSON value: the shapes, keys and omissions of its
// text form.
json::Value to_value(const CStmt& s);

// Whether two statements are the same: their values are equal.
bool same(const CStmt& a, const CStmt& b);

}  // namespace ir
