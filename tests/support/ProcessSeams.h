#pragma once
// Puts back, before and after every test of a program, everything a test
// may set for the whole process: the test hooks of the platform stand-ins,
// the storage root, the keychain search lists, the cached certificate
// helper, the forced FIPS and strict modes, the shortened limits and the
// preference sources. The lists a keychain search builds follow the root
// in force when they were built, so a test that left them behind handed
// the next test another test's keychains; reset here, no fixture has to
// remember them. TestMain installs the listener in every test program.
//
// Hence a test sets such a value in its SetUp or body, never in
// SetUpTestSuite: the reset before each test would undo it. A test that
// ends with an acquisition-counted singleton still held fails: the next
// test would find it made over this test's root.

#include <gtest/gtest.h>

#include <string>

namespace testseams {

// Restores every process-wide seam to the value it had when the program
// started (or to the product's default where the seam only resets).
void ResetProcessSeams();

class ProcessSeamsListener : public ::testing::EmptyTestEventListener {
public:
    ProcessSeamsListener();

    // Before the fixture is made and after it is destroyed; the end also
    // fails a test that left a singleton held.
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    std::string m_heldAtStart;
};

}  // namespace testseams
