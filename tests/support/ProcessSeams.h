#pragma once
// Puts back, before and after every test of a program, everything a test
// may set for the whole process: the library's one reset
// (ResetProcessStateForTesting, whose header lists what it covers) runs
// around every test, so no fixture has to remember a seam it moved. A test
// that ends with an acquisition-counted singleton still held fails: the
// next test would find it made over this test's root.
// TestMain installs the listener in every test program.
//
// Hence a test sets such a value in its SetUp or body, never in
// SetUpTestSuite: the reset before each test would undo it.

#include <gtest/gtest.h>

#include <string>

namespace testseams {

class ProcessSeamsListener : public ::testing::EmptyTestEventListener {
public:
    // Before the fixture is made and after it is destroyed; the end also
    // fails a test that left a singleton held.
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    std::string m_heldAtStart;
};

}  // namespace testseams
