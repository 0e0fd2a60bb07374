// What the tests of the program as a process share on every system: the line it must write, and
// the rows of their tables of cases, each naming its setup and, for a failure, the reason that
// the program must give.
#pragma once

#include <gtest/gtest.h>

#include <string>

const std::string reportLine = "The #5 term in the sequence is 5\n";

template <typename Setup> struct SuccessCase {
    const char *name;
    Setup setup;
};

template <typename Setup> struct FailureCase {
    const char *name;
    Setup setup;
    const char *message;
};

// The row's name as the test's, so that a failure says which case it was.
template <typename Case> std::string caseName(const testing::TestParamInfo<Case> &param)
{
    return param.param.name;
}
