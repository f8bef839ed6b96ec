// The JSON form of the program's tables (the arrival process with its
// explicit sessions, attribute types, statement sides, gauges, claims,
// registers, gateway routes) and of the whole `Program` record, whose text
// `Program::to_json` writes and `Program::from_json` reads.
//
// Written once against `json::Writer`, read by `json::Reader`'s shapes; a
// reader replaces `out` and leaves a partial value on failure. The readers
// check shapes only: `Program::from_json` validates what it has read.
#pragma once

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "ir/program.h"

namespace ir {

// ---- Program tables

// A value written into an attribute: the pair [slot, value].
void write(json::Writer& w, const AttrValue& v);
void write(json::Writer& w, const SessionInit& s);
void write(json::Writer& w, const CArrival& a);
void write(json::Writer& w, const ValueType& t);
void write(json::Writer& w, Side side);
void write(json::Writer& w, const Route& route);
void write(json::Writer& w, const Register& reg);
void write(json::Writer& w, const Gauge& gauge);
void write(json::Writer& w, const ClaimKind& kind);
void write(json::Writer& w, const Claim& claim);

json::Step read(json::Reader& r, AttrValue& out);
json::Step read(json::Reader& r, SessionInit& out);
json::Step read(json::Reader& r, CArrival& out);
json::Step read(json::Reader& r, ValueType& out);
json::Step read(json::Reader& r, Side& out);
json::Step read(json::Reader& r, Route& out);
json::Step read(json::Reader& r, Register& out);
json::Step read(json::Reader& r, Gauge& out);
json::Step read(json::Reader& r, ClaimKind& out);
json::Step read(json::Reader& r, Claim& out);

// ---- The Program record

void write(json::Writer& w, const Program& p);
// The record alone: no version pre-check, no validation.
json::Step read(json::Reader& r, Program& out);

}  // namespace ir
