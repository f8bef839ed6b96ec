/*
 * Checks which argument names are accepted, which are refused because they clash with an
 * interpreter option, and which are refused as no identifier.
 */
#include "frontend/args.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Args, CheckName) {
  for (const char* option : {"def", "log", "out", "seed", "json", "dump", "trace", "warmup", "format",
                             "horizon", "workload", "arrivals", "instance"})
    EXPECT_EQ(args::check_name(option),
              "argument name `" + std::string(option) + "` is the interpreter's option `--" + option +
                  "`\nhelp: name the input otherwise, for example `" + option + "_`");
  // Clashes are exact and depend on case, so `Seed` and `seed_` are free; `²` may follow a letter
  // but not come first.
  for (const char* usable : {"Seed", "seed_", "_x", "x1", "x²", "größe", "rate"})
    EXPECT_EQ(args::check_name(usable), std::nullopt) << usable;
  for (const char* invalid : {"1x", "a-b", "", "²x", "a b", "seed.x"})
    EXPECT_EQ(args::check_name(invalid),
              "invalid argument name `" + std::string(invalid) + "`; expected an identifier");
}

}  // namespace
