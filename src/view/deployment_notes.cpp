/*
 * Words the pools of a drawing as titles and short notes. Pool and stage indices are looked up
 * through entry, and key expressions are written by the program itself. pool_notes builds the full
 * list in a fixed order, and panel_lines regroups that same list by looking at how each note
 * begins, so the wording of a note also decides where it lands in a panel.
 */
#include "view/deployment_notes.h"

#include <optional>
#include <string_view>

#include "base/format.h"
#include "base/num.h"
#include "ir/number.h"
#include "view/deployment.h"

namespace deployment {

namespace {

// Queue keys longer than this are shortened at a word boundary.
constexpr std::size_t kQueueKeysShown = 40;

const ir::CPool& pool_at(const ir::Program& program, std::size_t pool) {
  return entry(program.pools, pool, "a pool outside the program");
}

// The first engine, in stage order, whose memory the pool is.
std::optional<std::size_t> memory_of(const ir::Program& program, std::size_t pool) {
  for (std::size_t s = 0; s < program.stages.size(); ++s)
    if (const auto* step = std::get_if<ir::CStageKind::Step>(&program.stages[s].kind);
        step && step->memory == pool)
      return s;
  return std::nullopt;
}

std::string_view stage_name(const ir::Program& program, std::size_t stage) {
  return entry(program.stages, stage, "a stage outside the program").name;
}

// The first `kQueueKeysShown` characters, cut back to the last space among
// them, without trailing whitespace, and an ellipsis.
std::string shortened(std::string keys) {
  std::size_t seen = 0, cut = keys.size();
  // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so the cut
  // falls on the first byte of the 41st character and never splits one. With exactly 40 characters
  // the cut stays at the end and the text returns unchanged.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if ((static_cast<unsigned char>(keys[i]) & 0xC0) != 0x80 && seen++ == kQueueKeysShown) {
      cut = i;
      break;
    }
  if (cut == keys.size()) return keys;
  keys.resize(cut);
  // Without a space among the kept characters, the cut stays in the middle of the word.
  if (std::size_t space = keys.rfind(' '); space != std::string::npos) keys.resize(space);
  while (!keys.empty() && std::string_view(" \t\n\v\f\r").find(keys.back()) != std::string_view::npos)
    keys.pop_back();
  return keys + " …";
}

}  // namespace

std::string show_keys(const ir::Program& program, const ir::Exprs& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    program.write_expr(out, keys[i], 0, ir::name);
  }
  return out;
}

std::string pool_title(const ir::Program& program, std::size_t pool) {
  const ir::CPool& p = pool_at(program, pool);
  // Memory takes precedence over admission: a pool with both is titled by the engine's device, and
  // pool_notes then names the admitting stage in a note.
  if (std::optional<std::size_t> engine = memory_of(program, pool))
    return base::fmt("pool {} on {}'s device", p.name, stage_name(program, *engine));
  if (p.admit_via) return base::fmt("pool {} on {}", p.name, stage_name(program, *p.admit_via));
  return base::fmt("pool {}", p.name);
}

std::vector<std::string> pool_notes(const ir::Program& program, std::size_t pool, bool cached) {
  const ir::CPool& p = pool_at(program, pool);
  std::vector<std::string> notes;
  notes.push_back(base::fmt("cap {}", ir::show_num(p.cap)));
  if (p.block) notes.push_back(base::fmt("block {}", ir::show_num(*p.block)));
  if (p.queue) notes.push_back(base::fmt("queue by ({})", shortened(show_keys(program, *p.queue))));
  if (p.queue_every) notes.push_back(base::fmt("queue every ({})", base::show_number(*p.queue_every)));
  if (cached) {
    if (std::holds_alternative<ir::CEvict::Lru>(p.evict))
      notes.push_back("evict lru");
    else if (const auto* by = std::get_if<ir::CEvict::By>(&p.evict))
      notes.push_back(base::fmt("evict by ({})", show_keys(program, by->keys)));
  }
  if (ir::is_lifo(p.preempt)) {
    notes.push_back("preempt lifo");
  } else if (const auto* by = std::get_if<ir::Preempt::By>(&p.preempt)) {
    notes.push_back(base::fmt("preempt by ({}){}", show_keys(program, by->keys),
                              by->tail ? " requeue tail" : ""));
  } else if (const auto* leases = std::get_if<ir::Preempt::Leases>(&p.preempt)) {
    std::string every, suspend;
    if (leases->every) every = base::fmt(" every ({})", base::show_number(*leases->every));
    if (leases->suspend) suspend = base::fmt(" suspend by ({})", show_keys(program, *leases->suspend));
    notes.push_back(
        base::fmt("preempt leases by ({}){}{}", show_keys(program, leases->keys), every, suspend));
  }
  // Added only when the title speaks of a device; otherwise pool_title already names the admitting
  // stage and the note would repeat it.
  if (p.admit_via && memory_of(program, pool))
    notes.push_back(base::fmt("admitted by {}", stage_name(program, *p.admit_via)));
  if (p.reserve_held) notes.push_back("reserve held");
  return notes;
}

std::vector<std::string> panel_lines(const ir::Program& program, std::size_t pool, bool cached) {
  // Starts with one empty line, so lines[0] exists before the first note is joined to it.
  std::vector<std::string> lines(1), queues;
  for (std::string& note : pool_notes(program, pool, cached)) {
    // Matches the text written by pool_notes, so rewording that note would move it onto the first
    // line. "queue every" does not match and stays there: "cap 8", "queue by (a)" and "reserve
    // held" become "cap 8 · reserve held" followed by "queue by (a)".
    if (note.starts_with("queue by")) {
      queues.push_back(std::move(note));
    } else {
      if (!lines[0].empty()) lines[0] += " · ";
      lines[0] += note;
    }
  }
  lines.insert(lines.end(), queues.begin(), queues.end());
  return lines;
}

}  // namespace deployment
