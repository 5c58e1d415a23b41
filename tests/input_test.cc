// Reading menu numbers: what is taken, what fails, and that a failed entry never blocks the next.
#include "console/input.h"

#include <gtest/gtest.h>

#include <sstream>

#include "process/failure.h"

namespace filterbench {
namespace {

struct ReadCase {
  const char* input;
  bool read;
  std::int32_t value;  // what the target holds after the read; it starts at 77
};

class ReadNumberTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumberTest, TakesANumberOrKeepsTheTarget) {
  std::istringstream in(GetParam().input);
  std::int32_t target = 77;
  EXPECT_EQ(readNumber(in, target), GetParam().read);
  EXPECT_EQ(target, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Entries, ReadNumberTest,
                         ::testing::Values(ReadCase{"3\n", true, 3}, ReadCase{"  \n\n  42\n", true, 42},
                                           ReadCase{"-1\n", true, -1}, ReadCase{"+5\n", true, 5},
                                           ReadCase{"2147483647\n", true, 2147483647},
                                           ReadCase{"-2147483648\n", true, -2147483647 - 1},
                                           ReadCase{"abc\n", false, 77}, ReadCase{"2147483648\n", false, 77},
                                           ReadCase{"-99999999999\n", false, 77}, ReadCase{"- 4\n", false, 77}));

TEST(ReadNumber, LeavesTheRestOfTheLineForTheNextRead) {
  std::istringstream in("12abc\n5\n");
  std::int32_t target = 0;
  EXPECT_TRUE(readNumber(in, target));
  EXPECT_EQ(target, 12);
  EXPECT_FALSE(readNumber(in, target));  // fails on the letters
  EXPECT_EQ(target, 12);
  EXPECT_TRUE(readNumber(in, target));  // and the next line is read afresh
  EXPECT_EQ(target, 5);
}

TEST(ReadNumber, RecoversAfterEveryKindOfFailure) {
  std::istringstream in("x y z\n99999999999 7\n 3 \n");
  std::int32_t target = 0;
  EXPECT_FALSE(readNumber(in, target));
  EXPECT_FALSE(readNumber(in, target));  // out of range: the rest of that line goes too
  EXPECT_TRUE(readNumber(in, target));
  EXPECT_EQ(target, 3);
}

TEST(ReadNumber, EndOfInputEndsTheProgramInsteadOfLooping) {
  for (const char* input : {"", "  \n\n", "abc", "4"}) {
    std::istringstream in(input);
    std::int32_t target = 9;
    auto readUntilEnd = [&] {
      for (int attempt = 0; attempt < 3; ++attempt) readNumber(in, target);
    };
    EXPECT_THROW(readUntilEnd(), Failure) << "input: " << input;
  }
}

}  // namespace
}  // namespace filterbench
