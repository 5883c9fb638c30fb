/*
 * Gets a test its certificate set by copying the shared one that VPN_TEST_PKI_DIR points to, or by
 * running the script with bash when that variable is unset or empty.
 */
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/ExternalTool.h"

namespace testsupport {

namespace {

// The folder the fixture gave the set: its script's name without ".sh".
std::string SetName(const std::string& script)
{
    // stem() drops folder and extension, so "Common/IP/make_tls_pki.sh" gives "make_tls_pki"; two
    // scripts with the same file name would share a folder.
    return std::filesystem::path(script).stem().string();
}

}  // namespace

bool MakePki(const std::string& script, const std::string& into)
{
    const char* shared = std::getenv("VPN_TEST_PKI_DIR");
    if (shared != nullptr && *shared != '\0') {
        const std::filesystem::path made = std::filesystem::path(shared) / SetName(script);
        std::error_code error;
        std::filesystem::copy(made, into, std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << "copying " << made << ": " << error.message();
        return !error;
    }
    judge::Result r = judge::Run({"bash", std::string(VPN_TEST_SOURCE_DIR) + "/" + script, into}, "");
    EXPECT_EQ(0, r.exitStatus) << script;
    return r.exitStatus == 0;
}

}  // namespace testsupport
