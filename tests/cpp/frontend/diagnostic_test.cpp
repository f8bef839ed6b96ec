/*
 * Pins two outputs of the diagnostic codes as exact strings: the printed name of each code in
 * numeric order, and the message that carries a code's name in front of its text.
 */
#include "frontend/diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Diagnostic, CodesInOrder) {
  std::vector<std::string> names;
  // The cast relies on codes numbered from 0 without gaps; a larger `kCodeCount` lengthens `names`
  // and fails the comparison below.
  for (std::size_t i = 0; i < diagnostic::kCodeCount; ++i)
    names.emplace_back(diagnostic::name(static_cast<diagnostic::Code>(i)));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "E-pull-forked", "E-copy-no-connector", "E-connector-untaken",
                       "E-nic-unused", "E-reserved-word", "E-device-two-pools",
                       "E-pool-no-capacity", "E-copy-no-entry", "E-copy-swapped",
                       "E-connector-misnamed", "E-copy-no-queue", "E-copy-no-nic",
                       "E-copy-same-queue", "E-copy-latency", "E-call-from", "E-one-server",
                       "E-one-workload", "E-workload-in-deployment", "E-reader-two-sources",
                       "E-connector-no-copy"}));
  // The list above checks positions alone; this ties the twentieth name to its enumerator.
  EXPECT_EQ(diagnostic::name(diagnostic::Code::ConnectorNoCopy), "E-connector-no-copy");
}

TEST(Diagnostic, CodedMessage) {
  EXPECT_EQ(diagnostic::message(diagnostic::Code::ReservedWord, "`turn` is a word of the language"),
            "error[E-reserved-word]: `turn` is a word of the language");
  // The text is inserted as it stands, braces and line breaks included.
  EXPECT_EQ(diagnostic::message(diagnostic::Code::NicUnused, "a {} b\nhelp: c"),
            "error[E-nic-unused]: a {} b\nhelp: c");
}

}  // namespace
