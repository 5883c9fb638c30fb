// What is launched or loaded answers to the publisher's one root: the
// installed downloader (a program), the fetched downloader (a script run by
// "/bin/sh") and the posture library, each signed once by the publisher's
// signer and once by a look-alike (the signer's very subject) under another
// root that the system keychain trusts too.

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrDownloaderLaunch.h"
#include "Api/ConnectMgrPostureModule.h"
#include "Api/ConnectMgrSideProgram.h"
#include "Api/SideProgramFixture.h"
#include "Platform/CodeSignature.h"

namespace {

class ConnectMgrPublisherRootTest : public SideProgramFixture {
protected:
    void SetUp() override
    {
        SideProgramFixture::SetUp();
        AddSystemAnchor("otherroot");
        setenv("RVD_TEST_LOG", Marker().c_str(), 1);
    }
    void TearDown() override { unsetenv("RVD_TEST_LOG"); }

    // Written by whatever ran: the downloader's body, or the library's
    // rvd_init.
    std::string Marker() const { return m_files.file("marker"); }
    std::string Body() const { return "touch '" + Marker() + "'\nexit 0\n"; }

    // The signer's chain: the publisher's signer comes with its
    // intermediate, the look-alike stands directly under its own root.
    static std::vector<std::string> ChainOf(const std::string& signer)
    {
        return signer == "signer" ? std::vector<std::string>{"inter"} : std::vector<std::string>{};
    }

    bool RunProgram(const std::string& signer)
    {
        const std::string path = m_files.file("pkgfetcher");
        EXPECT_TRUE(WriteExecutable(path, "#!/bin/sh\n" + Body()));
        EXPECT_TRUE(signedfile::SignProgram(path, "com.velmora.pkgfetcher", signer, ChainOf(signer)));
        return ConnectMgrDownloaderLaunch::runInstalledDownloader(path, "\"-ipc\ttc\"") == 0;
    }

    bool RunScript(const std::string& signer)
    {
        std::string directory;
        EXPECT_EQ(0, ConnectMgrSideProgram::makeDownloadDirectory(directory));
        const std::string path = directory + "/pkgfetcher.sh";
        signedfile::SignOptions options;
        options.signer = signer;
        options.intermediates = ChainOf(signer);
        options.timestamp = static_cast<uint64_t>(time(nullptr));
        EXPECT_TRUE(
            WriteFileBytes(path, signedfile::SignText(signedfile::UnsignedScript(Body()), false, options)));
        uint32_t exitCode = 1;
        return ConnectMgrDownloaderLaunch::runFetchedDownloader(path, "\"-ipc\ttc\"", nullptr, exitCode) == 0;
    }

    bool LoadLibrary(const std::string& signer)
    {
        const std::string path = m_files.file("librvd.dylib");
        EXPECT_TRUE(WriteFileBytes(path, ReadFileBytes(VPN_TEST_RVD_FULL)));
        EXPECT_TRUE(signedfile::SignProgram(path, "com.velmora.rvd", signer, ChainOf(signer)));
        std::string errorText;
        if (!ConnectMgrPostureModule::loadRvdLibrary(path, errorText)) {
            EXPECT_EQ("RVD library signature verification failed.", errorText);
            return false;
        }
        EXPECT_EQ(0, ConnectMgr::sm_rvd_init());
        return true;
    }
};

TEST_F(ConnectMgrPublisherRootTest, OnlyThePublishersRootVouchesForWhatRuns)
{
    enum Kind
    {
        PROGRAM,
        SCRIPT,
        LIBRARY
    };
    const struct {
        const char* name;
        Kind kind;
        const char* signer;  // "signer" under the publisher's root, "imposter" under the other
        bool runs;
    } cases[] = {
        {"program, publisher's root", PROGRAM, "signer", true},
        {"program, other system root", PROGRAM, "imposter", false},
        {"script, publisher's root", SCRIPT, "signer", true},
        {"script, other system root", SCRIPT, "imposter", false},
        {"library, publisher's root", LIBRARY, "signer", true},
        {"library, other system root", LIBRARY, "imposter", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(Marker().c_str());
        ConnectMgrPostureModule::ResetRvdLibraryForTesting();
        bool ran = false;
        switch (c.kind) {
            case PROGRAM:
                ran = RunProgram(c.signer);
                break;
            case SCRIPT:
                ran = RunScript(c.signer);
                break;
            case LIBRARY:
                ran = LoadLibrary(c.signer);
                break;
        }
        EXPECT_EQ(c.runs, ran);
        EXPECT_EQ(c.runs, Exists(Marker()));
    }
}

// Without the publisher's root nothing runs, whatever the keychain trusts.
TEST_F(ConnectMgrPublisherRootTest, NoPublisherRootTrustsNothing)
{
    ASSERT_EQ(0, unlink(CStaticCode::PlatformAnchorPath().c_str()));
    EXPECT_FALSE(RunProgram("signer"));
    EXPECT_FALSE(RunScript("signer"));
    EXPECT_FALSE(LoadLibrary("signer"));
    EXPECT_FALSE(Exists(Marker()));
}

}  // namespace
