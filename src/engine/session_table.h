// The run's session rows: main sessions and legs, each in a row reused
// last-freed-first and overwritten in place (a row's lists keep their
// capacity), the live main sessions by serial number, and their count. A row
// is taken and freed only here, and a main session becomes live and ends only
// here, so the serial table and the live count follow the rows.
//
// A row's fields are its session's own record: the interpreter's statement,
// request and pool operations read and write them through `operator[]`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ids.h"
#include "engine/owners.h"
#include "engine/state.h"

namespace interp {

class Sessions {
 public:
  std::size_t size() const { return rows_.size(); }
  IdRange<Row> ids() const { return rows_.ids(); }
  Session& operator[](Row row) { return rows_[row]; }
  const Session& operator[](Row row) const { return rows_[row]; }
  const Table<Row, Session>& rows() const { return rows_; }
  // The rows where they stand, for a loop that writes many of them: what
  // it indexes is not read again after each store, as the table itself
  // would be (a session's fields may be taken to alias it). Valid until a
  // row is taken.
  std::span<Session> in_place() { return rows_; }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

  // A row for a new session or leg: the last freed, else a new one (which
  // may move the table's rows). (Inline: most sessions take a freed row.)
  Row take() {
    if (free_.empty()) return grow();
    const Row row = free_.back();
    free_.pop_back();
    return row;
  }
  // The row's session or leg has ended.
  void free(Row row) { free_.push_back(row); }

  // Main sessions: the next serial number, a session that becomes live in
  // its row, one that ends, and the row of a live one.
  uint64_t next_serial() { return next_serial_++; }
  void live(uint64_t serial, Row row);
  void ended(uint64_t serial);
  std::optional<Row> row_of(uint64_t serial) const { return owners_.find(serial); }
  uint64_t live_count() const { return live_; }

  // The checking build: names what differs from a walk over the rows, or
  // none (the live count and the serial table against the live main
  // sessions, the free rows against the ended ones).
  std::optional<std::string> check() const;

 private:
  // A new row at the end of the table.
  Row grow();

  Table<Row, Session> rows_;
  std::vector<Row> free_;
  Owners owners_;
  uint64_t next_serial_ = 0;
  uint64_t live_ = 0;
};

}  // namespace interp
