#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Common/Utility/BrowserApi.h"
#include "Platform/BrowserOpener.h"
#include "include/ResultCodes.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

// Points the opener at a script that records its arguments, one per line
// after their count, and where and as whom it ran.
class BrowserApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chmod(m_dir.path().c_str(), 0777);
        std::string script =
            "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd; id -u; } > " +
            m_dir.file("record.tmp") + "\nmv " + m_dir.file("record.tmp") + " " + m_dir.file("record") + "\n";
        ASSERT_TRUE(WriteFileBytes(m_dir.file("opener"), script));
        ASSERT_EQ(0, chmod(m_dir.file("opener").c_str(), 0755));
        SetBrowserOpenerForTesting(m_dir.path(), "opener");
    }
    void TearDown() override { SetBrowserOpenerForTesting("", ""); }

    // What the opener recorded, once it has run.
    std::string Record()
    {
        if (!testwait::WaitUntil([&] { return std::filesystem::exists(m_dir.file("record")); })) {
            return "(opener never ran)";
        }
        std::string record = ReadFileBytes(m_dir.file("record"));
        unlink(m_dir.file("record").c_str());
        return record;
    }

    ScopedTempDir m_dir;
};

TEST_F(BrowserApiTest, UrlIsOneArgumentAndNoShellSeesIt)
{
    std::string marker = m_dir.file("injected");
    std::string url = "https://gw.example.com/sso?a=1&b=$(touch " + marker + ")#`touch " + marker + "`";
    ASSERT_EQ(0, BrowserApiLaunchDefault(false, "", "", url.c_str()));
    EXPECT_EQ("1\n" + url + "\n" + m_dir.path() + "\n" + std::to_string(getuid()) + "\n", Record());
    EXPECT_FALSE(std::filesystem::exists(marker));

    ASSERT_EQ(0, BrowserApiLaunchDefault(false, "", nullptr, "HTTP://[2001:db8::1]:8443/x"));
    EXPECT_EQ(0u, Record().find("1\nHTTP://[2001:db8::1]:8443/x\n"));
}

TEST_F(BrowserApiTest, OnlyWebUrlsWithAHostAreOpened)
{
    const char* refused[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "--help",
        "-e http://gw.example.com/",
        "http://",
        "https:///path",
        "ftp://gw.example.com/",
        "gw.example.com",
        "",
        nullptr,
    };
    for (const char* url : refused) {
        EXPECT_EQ(BROWSER_API_ERROR_BAD_PARAMETER, BrowserApiLaunchDefault(false, "", "", url))
            << (url != nullptr ? url : "(null)");
    }
    // None of them reached the opener.
    EXPECT_EQ(0, BrowserApiLaunchDefault(false, "", "", "http://last.example.com"));
    EXPECT_EQ("1\nhttp://last.example.com\n", Record().substr(0, 26));
}

TEST_F(BrowserApiTest, RunsAsTheGivenUserAndRefusesAMissingName)
{
    EXPECT_EQ(BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED,
              BrowserApiLaunchDefault(true, "", "", "https://gw.example.com/"));
    if (geteuid() != 0) {
        GTEST_SKIP() << "running the opener as another user needs root";
    }
    ASSERT_EQ(0, BrowserApiLaunchDefault(true, "nobody", "", "https://gw.example.com/"));
    std::string record = Record();
    EXPECT_EQ(std::to_string(getpwnam("nobody")->pw_uid) + "\n",
              record.substr(record.rfind('\n', record.size() - 2) + 1));
}

}  // namespace
