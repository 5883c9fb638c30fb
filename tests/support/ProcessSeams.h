#pragma once
// Puts back, before and after every test of a program, everything a test
// may set for the whole process: the library's one reset
// (ResetProcessStateForTesting, whose header lists what it covers) runs
// around every test, so no fixture has to remember a seam it moved. What
// that reset leaves alone on purpose is checked instead: a test that ends
// with an acquisition-counted singleton, an execution context or a logging
// object still held fails (the next test would find it made over this
// test's root, or log into this test's sink), and so does a test that
// leaves an environment variable changed (HOME, LC_ALL, TMPDIR ... steer
// the code under test) or a signal's action changed by hand (the reset
// puts back only what install_sighdlr changed); the variables and the
// actions are put back for the next test.
// TestMain installs the listener in every test program.
//
// Hence a test sets such a value in its SetUp or body, never in
// SetUpTestSuite: the reset before each test would undo it.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

namespace testseams {

class ProcessSeamsListener : public ::testing::EmptyTestEventListener {
public:
    // Before the fixture is made and after it is destroyed; the end also
    // fails a test that left a singleton held, the environment or a
    // signal's action changed.
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    std::string m_heldAtStart;
    std::map<std::string, std::string> m_environmentAtStart;
    std::map<int, struct sigaction> m_signalActionsAtStart;
};

}  // namespace testseams
