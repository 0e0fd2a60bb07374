#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

int32_t getTerm(int32_t n);

namespace {

constexpr int32_t minIndex = std::numeric_limits<int32_t>::min();
constexpr int32_t maxIndex = std::numeric_limits<int32_t>::max();

TEST(TermRule, KnownTerms)
{
    struct Case {
        int32_t n;
        int32_t term;
    };
    const Case cases[] = {
        {1, -15},
        {2, -10},
        {3, -5},
        {4, 0},
        {5, 5},
        {0, -20},
        {-1, -25},
        {-3, -35},
        // 5n - 20 leaves the 32-bit range at both ends and wraps modulo 2^32.
        {429496734, -2147483646},
        {maxIndex, 2147483623},
        {minIndex, 2147483628},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(getTerm(c.n), c.term) << "n = " << c.n;
    }
}

// The term rule is recursive: the first term is -15 and every other term is the one before it
// plus 5, modulo 2^32. Checking that step for every one of the 2^32 indexes, wrap included (the
// index before INT_MIN is INT_MAX), shows that the closed form is exactly that rule. The indexes
// are checked in 16 ranges of 2^28, each a test of its own: each takes seconds even under an
// emulator, so its time limit finds a hang soon, and ctest can run the ranges side by side.
constexpr int rangeCount = 16;
constexpr auto rangeSize = static_cast<uint32_t>((uint64_t{1} << 32) / rangeCount);

class EveryIndex : public testing::TestWithParam<int> {};

TEST_P(EveryIndex, TermIsTheOneBeforePlusFive)
{
    // The indexes' bits, counted in unsigned so that the count wraps where the index does.
    const uint32_t first =
        static_cast<uint32_t>(minIndex) + static_cast<uint32_t>(GetParam()) * rangeSize;
    auto before = static_cast<uint32_t>(getTerm(static_cast<int32_t>(first - 1u)));
    for (uint32_t bits = first; bits != first + rangeSize; ++bits) {
        const auto n = static_cast<int32_t>(bits);
        const auto term = static_cast<uint32_t>(getTerm(n));
        if (term != before + 5u) {
            FAIL() << "getTerm(" << n << ") = " << static_cast<int32_t>(term)
                   << ", but the term before it is " << static_cast<int32_t>(before);
        }
        before = term;
    }
}

INSTANTIATE_TEST_SUITE_P(TermRule, EveryIndex, testing::Range(0, rangeCount));

} // namespace
