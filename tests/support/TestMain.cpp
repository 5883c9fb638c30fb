#include <gtest/gtest.h>

#include <csignal>

#include "support/ProcessSeams.h"

int main(int argc, char** argv)
{
    // A peer that goes away mid-write must fail the write, not kill the run.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    // Whatever a test sets for the whole process is put back around every
    // test, so the tests pass in any order (CI runs each program shuffled).
    ::testing::UnitTest::GetInstance()->listeners().Append(new testseams::ProcessSeamsListener);
    return RUN_ALL_TESTS();
}
