/*
 * Checks the paths that CStoragePath builds, where users' homes come from, and how its singleton
 * counts its holders. The singleton test goes through create, acquire and release, while the path
 * tests construct objects on the stack. Homes are looked up in the real password database and in a
 * private one mounted over it in an isolated run. The root prefix is static state, so the test
 * that sets it has to clear it again.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Common/Utility/StoragePath.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTempDir.h"

namespace {
std::string CurrentHome()
{
    struct passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_dir : "";
}
}  // namespace

TEST(StoragePathSingleton, CountsHoldersAndTheLastReleaseDeletes)
{
    CStoragePath* first = nullptr;
    // Acquiring does not create: it gives null until CreateSingletonInstance has run.
    EXPECT_EQ(CStoragePath::acquireInstance(), nullptr);
    EXPECT_EQ(CStoragePath::CreateSingletonInstance(first, "ignored"), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1u);
    CStoragePath* second = nullptr;
    EXPECT_EQ(CStoragePath::CreateSingletonInstance(second, ""), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 2u);
    EXPECT_EQ(CStoragePath::acquireInstance(), first);
    EXPECT_EQ(CStoragePath::acquireInstance(), first);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 4u);
    // Two creates and two acquires make 4 holders, so four releases are due. The last one deletes
    // the object; first dangles from then on, and only static calls may follow.
    for (unsigned int expected : {3u, 2u, 1u, 0u}) {
        first->releaseInstance();
        EXPECT_EQ(CStoragePath::GetAcquisitionCount(), expected);
    }
    EXPECT_EQ(CStoragePath::acquireInstance(), nullptr);

    // An object outside the singleton is deleted by its release.
    long rc = -1;
    auto* loose = new CStoragePath(rc, "");
    EXPECT_EQ(rc, 0);
    // loose may not be used or deleted after this. The singleton's count stays at 0, as this
    // object never belonged to it.
    loose->releaseInstance();
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0u);
}

TEST(StoragePathNames, TheInstallRootAndItsParts)
{
    long rc = -1;
    CStoragePath paths(rc, "");
    EXPECT_EQ(paths.GetMainPath(), "/opt/velmora/keystrand/");
    EXPECT_EQ(paths.GetRelativeMainPath(), "/opt/velmora/keystrand/");
    EXPECT_EQ(paths.GetBinariesPath(7), "/opt/velmora/keystrand/bin/");
    EXPECT_EQ(paths.GetPreferencePath(false, "nobody-at-all"), "/opt/velmora/keystrand/");
    EXPECT_EQ(paths.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MANAGEMENT),
              "/opt/velmora/keystrand/profile/mgmttun");
    EXPECT_EQ(paths.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER), "/opt/velmora/keystrand/profile");
    EXPECT_EQ(paths.GetVpnProfilesPath(static_cast<VPN_TUNNEL_SCOPE>(7)), "/opt/velmora/keystrand/profile");
    EXPECT_EQ(paths.GetPhoneHomeDataPath(), "/opt/velmora/keystrand/CustomerExperienceFeedback/moduledata");
    EXPECT_EQ(CStoragePath::GetInstallRoot(), "/opt/velmora/keystrand");

    std::string temp = "previous";
    // The path is 5 characters long, so a limit of 5 just fits. A limit of 4 gives an error code,
    // yet the path is still written over the previous text.
    EXPECT_EQ(paths.GetOSTempPath(temp, 5), 0);
    EXPECT_EQ(temp, "/tmp/");
    temp = "previous";
    EXPECT_EQ(paths.GetOSTempPath(temp, 4), 0xFE9E000CL);
    EXPECT_EQ(temp, "/tmp/");
}

TEST(StoragePathNames, HomeDirectoriesComeFromThePasswordDatabase)
{
    long rc = -1;
    CStoragePath paths(rc, "");
    ASSERT_FALSE(CurrentHome().empty());
    EXPECT_EQ(paths.GetUserProgramDataPath(""), CurrentHome() + "/");
    EXPECT_EQ(paths.GetPreferencePath(true, ""), CurrentHome() + "/");
    struct passwd* root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(paths.GetUserProgramDataPath("root"), std::string(root->pw_dir) + "/");

    ScopedLogCapture capture;
    EXPECT_EQ(paths.GetUserProgramDataPath("no-such-user-xyz"), ".");
    EXPECT_TRUE(capture.logger().Contains("Error retrieving user pswd struct."));

    ScopedEnv env;
    // HOME must exist but its value is not used: the log path follows the password database, while
    // an unset HOME gives an empty path.
    env.Set("HOME", "/somewhere/else");
    EXPECT_EQ(paths.GetUILogPath(), CurrentHome() + "/.velmora/vpn/log/");
    env.Unset("HOME");
    EXPECT_EQ(paths.GetUILogPath(), "");
    EXPECT_TRUE(capture.logger().Contains("Error retrieving user home."));
}

// The process user's home is read once for each real user id; homes asked
// for by name are read every time. A private password file is mounted over
// the system's and rewritten between the questions.
TEST(StoragePathNames, TheProcessUsersHomeIsReadOncePerUserId)
{
    ScopedTempDir dir;
    const std::string passwd = dir.path() + "/passwd";
    // A digit is added to home for each user: /first gives root /first0 and probe /first1. The
    // file is truncated in place and not replaced, so a mount made from it stays valid.
    auto writePasswd = [](const std::string& path, const std::string& home) {
        std::ofstream(path, std::ios::trunc) << "root:x:0:0:root:" << home << "0:/bin/sh\n"
                                             << "probe:x:4242:4242:probe:" << home << "1:/bin/sh\n";
    };
    writePasswd(passwd, "/first");
    // User id 4242 does not own the file but rewrites it through /etc/passwd below.
    ASSERT_EQ(chmod(passwd.c_str(), 0666), 0);
    EXPECT_EQ(testns::RunIsolated({},
                                  [&] {
                                      ASSERT_EQ(
                                          mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
                                      // Another real user id than any earlier test's; root stays the saved one.
                                      ASSERT_EQ(setresuid(4242, 4242, 0), 0);
                                      long rc = -1;
                                      CStoragePath paths(rc, "");
                                      EXPECT_EQ(paths.GetPreferencePath(true, ""), "/first1/");
                                      // The remembered home stays /first1, while asking for probe
                                      // by name reads the new file.
                                      writePasswd("/etc/passwd", "/second");
                                      EXPECT_EQ(paths.GetPreferencePath(true, ""), "/first1/");
                                      EXPECT_EQ(paths.GetUserProgramDataPath("probe"), "/second1/");
                                      // Going back is allowed because the saved user id is still
                                      // 0. The changed real user id makes the next question read
                                      // the file again, so root's line gives /second0.
                                      ASSERT_EQ(setresuid(0, 0, 0), 0);
                                      EXPECT_EQ(paths.GetPreferencePath(true, ""), "/second0/");
                                  }),
              0);
}

TEST(StoragePathSeam, RerootsTheInstallRootAndHomesUnderTheTestDirectory)
{
    ScopedTempDir dir;
    // The trailing slash must not double up with the leading one of the path that follows.
    CStoragePath::SetRootPrefix(dir.path() + "/");
    long rc = -1;
    CStoragePath paths(rc, "");
    EXPECT_EQ(paths.GetMainPath(), dir.path() + "/opt/velmora/keystrand/");
    EXPECT_EQ(paths.GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER), dir.path() + "/opt/velmora/keystrand/profile");
    EXPECT_EQ(paths.GetPreferencePath(false, ""), dir.path() + "/opt/velmora/keystrand/");
    EXPECT_EQ(paths.GetUserProgramDataPath(""), dir.path() + CurrentHome() + "/");
    EXPECT_EQ(CStoragePath::Rooted("/opt/.velmora/certificates/"),
              dir.path() + "/opt/.velmora/certificates/");
    // A relative path is returned without the prefix, and so is the dot for an unknown user.
    EXPECT_EQ(CStoragePath::Rooted("relative"), "relative");
    EXPECT_EQ(paths.GetUserProgramDataPath("no-such-user-xyz"), ".");
    std::string temp;
    paths.GetOSTempPath(temp, 100);
    EXPECT_EQ(temp, "/tmp/");
    // The prefix is static, so leaving it set would send later tests to this test's directory.
    CStoragePath::SetRootPrefix("");
    EXPECT_EQ(CStoragePath::GetInstallRoot(), "/opt/velmora/keystrand");
}
