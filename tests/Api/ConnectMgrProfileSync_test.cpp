/*
 * Table-driven checks of how a client profile is found and validated: a name is reduced to a base
 * name, a manifest is read from XML or from a cookie, an installed file is compared with its
 * SHA-1, and two version strings are compared. The helpers build the XML and obtain reference
 * digests from an external tool, so the expected hash does not come from the code being tested.
 * Output strings in the table loops start as "stale", so a call that leaves an old value behind
 * shows up as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrProfileSync.h"
#include "Api/ConnectMgrTestAccess.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"

namespace {

// The entries are pasted in verbatim, so the caller must supply well-formed markup.
std::string Config(const std::string& files)
{
    return "<config client=\"vpn\" type=\"private\"><vpn-base-config><server-cert-hash>AB</server-cert-hash>"
           "</vpn-base-config><vpn-profile-manifest>" +
           files + "</vpn-profile-manifest></config>";
}

// Nothing is escaped here: a value holding "&" or "<" would break the document.
std::string File(const std::string& serviceType, const std::string& uri, const std::string& hash)
{
    return "<file service-type=\"" + serviceType + "\"><uri>" + uri + "</uri><hash>" + hash +
           "</hash></file>";
}

// coreutils' digest of the file, in the gateway's upper-case form.
std::string Sha1Upper(const std::string& path)
{
    judge::Result result = judge::Run({"sha1sum", path}, "");
    // A non-fatal check is needed because gtest's ASSERT macros can't be used in a function that
    // returns a value. After a failure the helper still returns whatever the tool printed.
    EXPECT_EQ(result.exitStatus, 0);
    // The tool prints the digest, then a space and the file name, so the cut is made at the first
    // space.
    std::string hex = result.out.substr(0, result.out.find(' '));
    // Taking the character as unsigned char matters because toupper is undefined for negative
    // values other than EOF.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

}  // namespace

TEST(ConnectMgrProfileSync, ProfileNamesReduceToABaseNameEndingInXml)
{
    struct Case {
        std::string name;
        bool accepted;
        std::string base;
    };
    // Both slash kinds separate directories, and only the last component counts: "../../etc/y.xml"
    // passes as "y.xml", while "../x" fails for lacking the suffix. The suffix is case-sensitive
    // and needs something before it. The last row passes its length, 9 (4 + 1 + 4), because
    // construction from a plain literal would stop at the embedded NUL.
    const Case cases[] = {
        {"corp.xml", true, "corp.xml"},
        {"profiles/corp.xml", true, "corp.xml"},
        {"https://gw.example/CACHE/profiles/corp.xml", true, "corp.xml"},
        {"/etc/y.xml", true, "y.xml"},
        {"../../etc/y.xml", true, "y.xml"},
        {"..\\..\\y.xml", true, "y.xml"},
        {"../x", false, ""},
        {"..", false, ""},
        {"profiles/", false, ""},
        {".xml", false, ""},
        {"a/.xml", false, ""},
        {"corp.XML", false, ""},
        {"corp.xml.sh", false, ""},
        {std::string("evil\0.xml", 9), false, ""},
    };
    for (const Case& c : cases) {
        ScopedLogCapture log;
        std::string base = "stale";
        EXPECT_EQ(ConnectMgrProfileSync::ReduceProfileName(c.name, base), c.accepted) << c.name;
        EXPECT_EQ(base, c.base) << c.name;
    }
}

TEST(ConnectMgrProfileSync, ManifestFromAggregateConfiguration)
{
    struct Case {
        std::string config;
        std::string serviceType;
        long result;
        std::string profile;
        std::string hash;
        std::string uri;
    };
    // Two entries in one manifest show that the service type, not the position, selects the
    // profile.
    const std::string both =
        File("user", "/CACHE/prof/corp.xml", "0A1B") + File("vpn-mgmt", "mgmt.xml", "FF");
    // An entry with an empty URI is a success with no profile. A refused name differs from a
    // missing entry: for "../x" the profile is emptied, yet the hash "01" and the raw URI are
    // still handed back.
    const Case cases[] = {
        {Config(both), "user", 0, "corp.xml", "0A1B", "/CACHE/prof/corp.xml"},
        {Config(both), "vpn-mgmt", 0, "mgmt.xml", "FF", "mgmt.xml"},
        // Only the management entry: a user client finds no profile of its kind.
        {Config(File("vpn-mgmt", "mgmt.xml", "FF")), "user", CONNECTMGR_ERROR_UNEXPECTED, "", "", ""},
        {"<config><vpn-base-config/></config>", "user", CONNECTMGR_ERROR_UNEXPECTED, "", "", ""},
        {Config(File("user", "", "")), "user", 0, "", "", ""},
        // Hostile names never leave the profile directory.
        {Config(File("user", "/etc/y.xml", "01")), "user", 0, "y.xml", "01", "/etc/y.xml"},
        {Config(File("user", "../x", "01")), "user", CONNECTMGR_ERROR_PROFILE_MISMATCH, "", "01", "../x"},
    };
    for (const Case& c : cases) {
        ScopedLogCapture log;
        std::string profile = "stale", hash = "stale", uri = "stale";
        // The cookie names a different profile on purpose: with the flag true, the result must
        // come from the XML alone.
        EXPECT_EQ(ConnectMgrProfileSync::ReadProfileManifest(true, c.config, "fu:ignored.xml",
                                                                 c.serviceType, profile, hash, uri),
                  c.result)
            << c.config;
        EXPECT_EQ(profile, c.profile) << c.config;
        // When no matching entry exists, only the profile is checked; the hash and URI are left
        // unspecified by this test.
        if (c.result != CONNECTMGR_ERROR_UNEXPECTED) {
            EXPECT_EQ(hash, c.hash) << c.config;
            EXPECT_EQ(uri, c.uri) << c.config;
        }
    }
    ScopedLogCapture log;
    std::string profile, hash, uri;
    EXPECT_NE(ConnectMgrProfileSync::ReadProfileManifest(true, "<config><unclosed>", "", "user", profile,
                                                             hash, uri),
              0);
    EXPECT_EQ(profile + hash + uri, "");
}

TEST(ConnectMgrProfileSync, ManifestFromConfigurationCookie)
{
    struct Case {
        std::string cookie;
        long result;
        std::string profile;
        std::string hash;
        std::string uri;
    };
    // Values are percent-decoded before use, and base and file are joined by exactly one "/". In
    // the last row "%2E%2E%2Fx" becomes "../x", so the name is refused although the joined URI is
    // still reported.
    const Case cases[] = {
        {"bu:/CACHE/base&fu:profiles%2Fcorp.xml&fh:0A1B", 0, "corp.xml", "0A1B",
         "/CACHE/base/profiles/corp.xml"},
        {"bu:/CACHE/base/&fu:corp.xml", 0, "corp.xml", "", "/CACHE/base/corp.xml"},
        // No base URI: nothing is put in front, not even a "/".
        {"fu:corp.xml&fh:01", 0, "corp.xml", "01", "corp.xml"},
        {"", 0, "", "", ""},
        {"bu:/b&fu:%2E%2E%2Fx", CONNECTMGR_ERROR_PROFILE_MISMATCH, "", "", "/b/../x"},
    };
    for (const Case& c : cases) {
        ScopedLogCapture log;
        std::string profile = "stale", hash = "stale", uri = "stale";
        EXPECT_EQ(ConnectMgrProfileSync::ReadProfileManifest(false, "<config/>", c.cookie, "user",
                                                                 profile, hash, uri),
                  c.result)
            << c.cookie;
        EXPECT_EQ(profile, c.profile) << c.cookie;
        EXPECT_EQ(hash, c.hash) << c.cookie;
        EXPECT_EQ(uri, c.uri) << c.cookie;
    }
}

TEST(ConnectMgrProfileSync, InstalledProfileMatchesTheUpperCaseSha1)
{
    ScopedTempDir dir;
    const std::string directory = dir.path() + "/";
    ASSERT_TRUE(WriteFileBytes(dir.file("corp.xml"), "<Profile>corp</Profile>\n"));
    // A file of the same name outside the directory must not be the one read.
    ScopedTempDir outside;
    ASSERT_TRUE(WriteFileBytes(outside.file("corp.xml"), "<Profile>other</Profile>\n"));
    const std::string upper = Sha1Upper(dir.file("corp.xml"));
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // 40 hex digits are a full SHA-1. An empty digest must stop the test here, since an empty
    // expected hash means "no comparison" and would change what the rows below prove.
    ASSERT_EQ(upper.size(), 40u);

    struct Case {
        std::string name;
        std::string expected;
        long result;
    };
    // The hash comparison is exact in case and length. An empty hash reduces the check to the
    // file's presence, and an empty name succeeds whatever the hash. The full path of the outside
    // file is reduced to "corp.xml" and looked up in the given directory, so it matches that
    // copy's digest.
    const Case cases[] = {
        {"corp.xml", upper, 0},
        {"corp.xml", lower, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"corp.xml", upper.substr(0, 39), CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"corp.xml", Sha1Upper(outside.file("corp.xml")), CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {outside.file("corp.xml"), upper, 0},
        {"corp.xml", "", 0},
        {"missing.xml", "", CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"missing.xml", upper, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"", upper, 0},
        {"../corp", upper, CONNECTMGR_ERROR_PROFILE_MISMATCH},
    };
    for (const Case& c : cases) {
        ScopedLogCapture log;
        EXPECT_EQ(ConnectMgrProfileSync::VerifyProfileFile(directory, c.name, c.expected), c.result)
            << c.name << " " << c.expected;
    }
    ScopedLogCapture log;
    // An empty directory is refused even without a hash to compare, where the same name and hash
    // succeed with the real directory.
    EXPECT_EQ(ConnectMgrProfileSync::VerifyProfileFile("", "corp.xml", ""),
              CONNECTMGR_ERROR_PROFILE_MISMATCH);
}

TEST(ConnectMgrProfileSync, VersionsCompareFieldByFieldAsNumbers)
{
    struct Case {
        const char* offered;
        const char* installed;
        bool newer;
    };
    // The first differing field decides: 10 beats 9 in "1,10,0" against "1,9,5", which a text
    // comparison would get backwards. A field missing or empty on either side counts as newer, so
    // "1,2" against "1,2,0" is true. Leading blanks are skipped, "2a" reads as 2 and "x" as 0, and
    // a number too large for 64 bits still ranks above 1.
    const Case cases[] = {
        {"1,10,0", "1,9,5", true},
        {"1,2,3", "1,2,3", false},
        {"1,2", "1,2,0", true},
        {"1,2,3", "1,3,0", false},
        {"1,,3", "1,2,3", true},
        {"1,2,3", ",2,3", true},
        {"1,2,", "1,2,3", true},
        {"", "1", true},
        {"1", "", true},
        {"x", "0", false},
        {" 7,1", "6,9", true},
        {"2a,0", "2,0", false},
        {"99999999999999999999,0", "1,0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CertSsoTestAccess::NewVersionAvailable(c.offered, c.installed), c.newer)
            << c.offered << " vs " << c.installed;
    }
}
