// What an expression's names read, as the parser hands over each it read: a
// member's attribute, which is no member's, and the reply's and dotted names,
// kept for the checks after parsing with where they were read.
#include <string>
#include <string_view>
#include <utility>

#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kMemberReadsRequestAttribute =
    "`Q[…].x` reads the request's attribute, which is no member's: write `Q.x`";

}  // namespace

ParseError Model::member_attribute(std::size_t at) const {
  return err_at(at, std::string(kMemberReadsRequestAttribute));
}

void Model::reply_read(std::size_t at, std::string field) {
  reply_reads.push_back(ReplyRead{at, std::move(field), reading.side(), reading.after_turn()});
}

void Model::dotted_read(std::size_t at, std::string text) {
  dotted_reads.push_back(DottedRead{std::move(text), at, cost_scope()});
}

void Model::indexed_ref(std::size_t at, std::string name) { indexed_refs.push_back(NameAt{at, std::move(name)}); }

}  // namespace checker
