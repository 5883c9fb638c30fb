/*
 * Writes policy files into a temporary install root and checks how XmlLocalQZPolMgr reads, writes
 * and generates them. Reading goes from the file through LoadLocalKeystrandPolicy into a
 * LocalQZPolicyInfo, whose getters are then compared with the settings. Writing is checked twice:
 * against the exact text or an independent XML check, and by loading the file with a fresh reader.
 * The fixture redirects CStoragePath for the whole process and must restore it after each test.
 * The last test stands apart and covers the counted singleton.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Common/Utility/StoragePath.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "include/ProductVersion.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedTempDir.h"
#include "support/XmlLint.h"

namespace {

// Used for the files the tests write and also for the head expected from the writer, so both must
// agree on this namespace.
const std::string kNs = "http://schemas.velmora.com/keystrand/localpolicy/v1";

// Policy files as an administrator writes them: declaration, namespaces,
// indentation, the settings given.
std::string adminFile(const std::string& settings, const std::string& version = "5.0.00001")
{
    // The settings go in unescaped, which lets tests pass references, repeated elements or
    // misplaced ones. The default version is older than the client's, so it causes no message
    // about a newer file.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<KeystrandLocalPolicy xmlns=\"" +
           kNs +
           "\"\n    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           "    xsi:schemaLocation=\"" +
           kNs + " KeystrandLocalPolicy.xsd\"\n    qzversion=\"" + version + "\">\n" + settings +
           "\n</KeystrandLocalPolicy>\n";
}

// Gives each test its own empty install root. The prefix set here is static state of CStoragePath,
// so tests of this fixture cannot run side by side in one process.
class LocalPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        // The trailing slash matters: path() appends the file name directly, and one test compares
        // this text with the directory the manager reports.
        m_dir = m_root.path() + "/opt/velmora/keystrand/";
        // Creates the directory but no file, so a test that writes nothing sees an installation
        // without a policy.
        std::filesystem::create_directories(m_dir);
    }
    // Without the reset, later tests in the same process would keep looking below a temporary
    // directory that is no longer meant for them.
    void TearDown() override { CStoragePath::SetRootPrefix(""); }

    std::string path() const { return m_dir + "KeystrandLocalPolicy.xml"; }
    // Writes the file and loads it into a fresh reader.
    LocalQZPolicyInfo load(const std::string& document, long expected = 0)
    {
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(WriteFileBytes(path(), document));
        XmlLocalQZPolMgr reader;
        EXPECT_EQ(reader.LoadLocalKeystrandPolicy(), expected);
        return reader.GetLocalPolicyInfo();
    }
    LocalQZPolicyInfo loadSettings(const std::string& settings) { return load(adminFile(settings)); }

    ScopedTempDir m_root;
    std::string m_dir;
};

// The defaults are permissive: restrictions and extra checks are off, and updates are allowed from
// any server. The terms are joined into single expectations, so a failure does not say which
// setting was wrong.
void expectDefaults(const LocalQZPolicyInfo& info)
{
    EXPECT_EQ(info.GetQZVersion(), "");
    EXPECT_FALSE(info.UseFIPSMode() || info.BypassDownloader() || info.RestrictScriptWebDeploy() ||
                 info.RestrictHelpWebDeploy() || info.RestrictResourceWebDeploy() ||
                 info.RestrictLocalizationWebDeploy() || info.RestrictWebLaunchMode() ||
                 info.StrictCertTrustMode() || info.IsCRLCheckEnabled() || info.IsOCSPRevocationEnabled() ||
                 info.IsRestrictServerCertStore());
    // "false" is the text for no caching restriction, not an error value.
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false");
    EXPECT_EQ(info.RestrictTunnelProtocols(), RestrictTunnelProtocol_None);
    EXPECT_EQ(info.ExcludeCertStores(), 0u);
    EXPECT_TRUE(info.IsSoftwareUpdateAllowed() && info.IsComplianceModuleSoftwareUpdateAllowed() &&
                info.IsVPNProfileUpdateAllowed() && info.IsMgmtVPNProfileUpdateAllowed() &&
                info.IsZPEProfileUpdateAllowed() && info.IsServiceProfileUpdateAllowed() &&
                info.IsScriptUpdateAllowed() && info.IsHelpUpdateAllowed() &&
                info.IsResourceUpdateAllowed() && info.IsLocalizationUpdateAllowed());
    EXPECT_TRUE(info.GetAuthorizedServerList().empty());
}

}  // namespace

TEST_F(LocalPolicy, WithoutAFileEverySettingHasItsDefault)
{
    EXPECT_FALSE(XmlLocalQZPolMgr::LocalPolicyFileExists());
    XmlLocalQZPolMgr reader;
    // A missing file counts as success, so callers cannot tell it from an empty policy by the
    // result.
    EXPECT_EQ(reader.LoadLocalKeystrandPolicy(), 0);
    expectDefaults(reader.GetLocalPolicyInfo());
    expectDefaults(LocalQZPolicyInfo());
}

TEST_F(LocalPolicy, ReadsEverySettingOfAnAdministratorsFile)
{
    // Every switch is set to the opposite of its default, so a setting that is not read shows up
    // as a failure. The update permissions are on by default and are therefore given as false.
    LocalQZPolicyInfo info = loadSettings(R"(  <FipsMode>true</FipsMode>
  <BypassDownloader>true</BypassDownloader>
  <RestrictScriptWebDeploy>true</RestrictScriptWebDeploy>
  <RestrictHelpWebDeploy>true</RestrictHelpWebDeploy>
  <RestrictResourceWebDeploy>true</RestrictResourceWebDeploy>
  <RestrictLocalizationWebDeploy>true</RestrictLocalizationWebDeploy>
  <RestrictWebLaunch>true</RestrictWebLaunch>
  <StrictCertificateTrust>true</StrictCertificateTrust>
  <EnableCRLCheck>true</EnableCRLCheck>
  <OCSPRevocation>true</OCSPRevocation>
  <RestrictPreferenceCaching>Thumbprints</RestrictPreferenceCaching>
  <RestrictTunnelProtocols>ipsec</RestrictTunnelProtocols>
  <ExcludeFirefoxNSSCertStore>true</ExcludeFirefoxNSSCertStore>
  <ExcludeWinNativeCertStore>true</ExcludeWinNativeCertStore>
  <RestrictServerCertStore>true</RestrictServerCertStore>
  <UpdatePolicy>
    <AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>
    <AllowComplianceModuleUpdatesFromAnyServer>false</AllowComplianceModuleUpdatesFromAnyServer>
    <AllowVPNProfileUpdatesFromAnyServer>false</AllowVPNProfileUpdatesFromAnyServer>
    <AllowManagementVPNProfileUpdatesFromAnyServer>false</AllowManagementVPNProfileUpdatesFromAnyServer>
    <AllowZPEProfileUpdatesFromAnyServer>false</AllowZPEProfileUpdatesFromAnyServer>
    <AllowServiceProfileUpdatesFromAnyServer>false</AllowServiceProfileUpdatesFromAnyServer>
    <AllowScriptUpdatesFromAnyServer>false</AllowScriptUpdatesFromAnyServer>
    <AllowHelpUpdatesFromAnyServer>false</AllowHelpUpdatesFromAnyServer>
    <AllowResourceUpdatesFromAnyServer>false</AllowResourceUpdatesFromAnyServer>
    <AllowLocalizationUpdatesFromAnyServer>false</AllowLocalizationUpdatesFromAnyServer>
    <AuthorizedServerList>
      <ServerName>vpn.example.com</ServerName>
      <ServerName> spaced </ServerName>
      <ServerName>a&amp;b</ServerName>
    </AuthorizedServerList>
  </UpdatePolicy>)");
    EXPECT_TRUE(XmlLocalQZPolMgr::LocalPolicyFileExists());
    EXPECT_EQ(info.GetQZVersion(), "5.0.00001");
    EXPECT_TRUE(info.UseFIPSMode() && info.BypassDownloader() && info.RestrictScriptWebDeploy() &&
                info.RestrictHelpWebDeploy() && info.RestrictResourceWebDeploy() &&
                info.RestrictLocalizationWebDeploy() && info.RestrictWebLaunchMode() &&
                info.StrictCertTrustMode() && info.IsCRLCheckEnabled() && info.IsOCSPRevocationEnabled() &&
                info.IsRestrictServerCertStore());
    // The text keeps its leading "false" even when a restriction follows it.
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false,Thumbprints");
    EXPECT_EQ(info.RestrictTunnelProtocols(), RestrictTunnelProtocol_IPsec);
    // The two exclusions together set five bits, 0x80 + 0x40 + 0x08 + 0x02 + 0x01 = 0xCB, so one
    // setting can stand for more than one bit. Compare the mask as a whole and use the getters for
    // a single kind of store.
    EXPECT_EQ(info.ExcludeCertStores(), 0xCBu);
    EXPECT_TRUE(info.ExcludeFirefoxNSSCertStores() && info.ExcludeWinNativeCertStores());
    EXPECT_FALSE(info.ExcludePemFileCertStores() || info.ExcludeMacNativeCertStores());
    EXPECT_FALSE(info.IsSoftwareUpdateAllowed() || info.IsComplianceModuleSoftwareUpdateAllowed() ||
                 info.IsVPNProfileUpdateAllowed() || info.IsMgmtVPNProfileUpdateAllowed() ||
                 info.IsZPEProfileUpdateAllowed() || info.IsServiceProfileUpdateAllowed() ||
                 info.IsScriptUpdateAllowed() || info.IsHelpUpdateAllowed() ||
                 info.IsResourceUpdateAllowed() || info.IsLocalizationUpdateAllowed());
    // Each server name whole, blanks kept, even when a reference splits its text.
    EXPECT_EQ(info.GetAuthorizedServerList(), (std::list<std::string>{"vpn.example.com", " spaced ", "a&b"}));
}

TEST_F(LocalPolicy, SwitchesAreOnOnlyForTheExactTextTrue)
{
    // The reference &#117; is the letter u. A parser may deliver such a text in several pieces, so
    // the pieces have to be joined before the comparison with "true".
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"tr&#117;e", true}, {"TRUE", false}, {" true", false}, {"1", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadSettings(std::string("<FipsMode>") + c.first + "</FipsMode>").UseFIPSMode(), c.second)
            << c.first;
    }
    // This one setting also turns on strict certificate trust, although the file does not mention
    // StrictCertificateTrust.
    LocalQZPolicyInfo serverStore = loadSettings("<RestrictServerCertStore>true</RestrictServerCertStore>");
    EXPECT_TRUE(serverStore.StrictCertTrustMode());
    // A setting given twice: the last text counts.
    EXPECT_FALSE(loadSettings("<FipsMode>true</FipsMode><FipsMode>false</FipsMode>").UseFIPSMode());
}

TEST_F(LocalPolicy, CachingRestrictionsAreReadPieceByPiece)
{
    ScopedLogCapture log;
    // The result lists restrictions in a fixed order, not in the order given:
    // AutomaticServerSelection comes first in one input and last in its result. Names are
    // case-sensitive, so "credentials" is unknown and restricts nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"Credentials,Thumbprints", "false,Credentials,Thumbprints"},
        {"All", "false,All"},
        // Pieces are trimmed: a blank after the comma no longer matters.
        {"Credentials, Thumbprints", "false,Credentials,Thumbprints"},
        {"\n  AutomaticServerSelection ,\n  CredentialsAndThumbprints\n",
         "false,CredentialsAndThumbprints,AutomaticServerSelection"},
        // "false" still clears everything and ends the list.
        {"Credentials,false,All", "false"},
        // An unknown piece is skipped instead of lifting the others.
        {"Credentials,Bogus,All", "false,Credentials,All"},
        {"credentials,,", "false"},
    };
    for (const auto& c : cases) {
        LocalQZPolicyInfo info = loadSettings(std::string("<RestrictPreferenceCaching>") + c.first +
                                              "</RestrictPreferenceCaching>");
        EXPECT_EQ(info.RestrictPrefCachingStr(), c.second) << c.first;
    }
    // Skipped names are logged, which is the only sign an administrator gets that part of the
    // setting had no effect.
    EXPECT_TRUE(log.logger().Contains("ignoring unknown preference caching restriction Bogus"));
    EXPECT_TRUE(log.logger().Contains("ignoring unknown preference caching restriction credentials"));
    LocalQZPolicyInfo::CachingFlags flags =
        loadSettings("<RestrictPreferenceCaching>Credentials,All</RestrictPreferenceCaching>")
            .RestrictPrefCaching();
    // The three set flags match the three words of "false,Credentials,All": the first stands for
    // the leading "false", the second for Credentials and the last for All. Reordering the flags
    // would break this and the text built from them.
    EXPECT_EQ(flags, (LocalQZPolicyInfo::CachingFlags{true, true, false, false, false, true}));
}

TEST_F(LocalPolicy, TunnelProtocolsAndStoreExclusions)
{
    // Unlike the switches and the caching names, protocol names ignore case. An unknown name such
    // as "ssl" leaves the protocols unrestricted.
    const std::pair<const char*, RestrictTunnelProtocolOption> cases[] = {
        {"tls", RestrictTunnelProtocol_TLS},     {"TLS", RestrictTunnelProtocol_TLS},
        {"IPSec", RestrictTunnelProtocol_IPsec}, {"ipsec", RestrictTunnelProtocol_IPsec},
        {"false", RestrictTunnelProtocol_None},  {"ssl", RestrictTunnelProtocol_None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            loadSettings(std::string("<RestrictTunnelProtocols>") + c.first + "</RestrictTunnelProtocols>")
                .RestrictTunnelProtocols(),
            c.second)
            << c.first;
    }
    // An exclusion once read stays, whatever follows.
    LocalQZPolicyInfo info = loadSettings(
        "<ExcludeMacNativeCertStore>true</ExcludeMacNativeCertStore>"
        "<ExcludePemFileCertStore>true</ExcludePemFileCertStore>"
        "<ExcludeMacNativeCertStore>false</ExcludeMacNativeCertStore>");
    // The mask 0x2D04 shares no bit with the 0xCB of the other two exclusions, so the four
    // settings can be told apart. The closing false does not clear the bits already set, which
    // differs from FipsMode, where the last text counts.
    EXPECT_EQ(info.ExcludeCertStores(), 0x2D04u);
    EXPECT_TRUE(info.ExcludeMacNativeCertStores());
    EXPECT_FALSE(info.ExcludeWinNativeCertStores());
}

TEST_F(LocalPolicy, UpdatePermissionsAndServersCountOnlyInsideUpdatePolicy)
{
    ScopedLogCapture log;
    // Each misplaced element has a counterpart in its proper place, so the test shows both that
    // the wrong ones are dropped and that reading goes on afterwards. The name directly under
    // UpdatePolicy is refused too: a server needs the enclosing list as well.
    LocalQZPolicyInfo info = loadSettings(
        "<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>"
        "<AuthorizedServerList><ServerName>outside</ServerName></AuthorizedServerList>"
        "<ServerName>loose</ServerName>"
        "<UpdatePolicy><AllowHelpUpdatesFromAnyServer>false</AllowHelpUpdatesFromAnyServer>"
        "<ServerName>not in the list</ServerName>"
        "<AuthorizedServerList><ServerName>one</ServerName><ServerName>two</ServerName></AuthorizedServerList>"
        "</UpdatePolicy>");
    EXPECT_TRUE(log.logger().Contains("Local Policy XML structure is incorrect."));
    // The false given outside UpdatePolicy had no effect, so the default stands.
    EXPECT_TRUE(info.IsSoftwareUpdateAllowed());
    EXPECT_FALSE(info.IsHelpUpdateAllowed());
    EXPECT_EQ(info.GetAuthorizedServerList(), (std::list<std::string>{"one", "two"}));
}

TEST_F(LocalPolicy, NewerFileVersionIsReportedAndStillRead)
{
    {
        ScopedLogCapture log;
        // The comma separates version components just like the dot, so 5.2,1 compares as 5, 2, 1.
        // The getter still returns the text as it was written.
        LocalQZPolicyInfo newer = load(adminFile("<FipsMode>true</FipsMode>", "5.2,1"));
        EXPECT_EQ(newer.GetQZVersion(), "5.2,1");
        EXPECT_TRUE(newer.UseFIPSMode());
        size_t warnings = 0;
        for (const LogRecord& record : log.logger().Records()) {
            // Adds 1 for each matching record, because the comparison yields a bool. The total
            // must be 1, so a load may not repeat the warning.
            warnings +=
                record.text.find("version is newer than the current Keystrand Client") != std::string::npos;
        }
        EXPECT_EQ(warnings, 1u);
    }
    ScopedLogCapture quiet;
    // Covers a version equal to the client's and two that are not newer. "5.1" has fewer
    // components, and missing ones count as 0.
    for (const char* version : {KEYSTRAND_CLIENT_VERSION_TEXT, "5.1", "4.99.99999"}) {
        load(adminFile("", version));
    }
    EXPECT_FALSE(quiet.logger().Contains("newer"));
    // A well-formed file that is not newer leaves the log entirely empty.
    EXPECT_TRUE(quiet.logger().Records().empty());
    // Only the root's own attribute counts.
    EXPECT_EQ(loadSettings("<Other qzversion=\"9.9\"/>").GetQZVersion(), "5.0.00001");
}

// A file broken inside the server list must not leave the next load
// believing it is still inside "UpdatePolicy" and the list.
TEST_F(LocalPolicy, EachLoadStartsFromACleanElementState)
{
    XmlLocalQZPolMgr reader;
    // The document ends with three elements still open, so the parser fails after it has entered
    // the server list.
    ASSERT_TRUE(WriteFileBytes(path(),
                               "<KeystrandLocalPolicy><BypassDownloader>true</BypassDownloader>"
                               "<UpdatePolicy><AuthorizedServerList><ServerName>a</ServerName>"));
    EXPECT_EQ(reader.LoadLocalKeystrandPolicy(), GLOBAL_ERROR_UNEXPECTED);
    // What was read before the error stands.
    EXPECT_TRUE(reader.GetLocalPolicyInfo().BypassDownloader());
    // The name "a" was complete before the input ended, so it was already stored. Callers that
    // ignore the error code therefore work with a partly filled policy.
    EXPECT_EQ(reader.GetLocalPolicyInfo().GetAuthorizedServerList().size(), 1u);

    ScopedLogCapture log;
    // Both elements sit directly under the root. If the reader still believed it was inside the
    // list, the server would be accepted and the permission withdrawn; with a clean start both are
    // ignored. The same reader object has to be used for this to mean anything.
    ASSERT_TRUE(WriteFileBytes(path(), adminFile("<ServerName>evil</ServerName>"
                                                 "<AllowVPNProfileUpdatesFromAnyServer>false"
                                                 "</AllowVPNProfileUpdatesFromAnyServer>")));
    EXPECT_EQ(reader.LoadLocalKeystrandPolicy(), 0);
    // The file has a version but expectDefaults wants none, so the lambda clears it in a copy. The
    // other values must be the defaults, which also shows that BypassDownloader and the server
    // from the failed load are gone.
    expectDefaults([&] {
        LocalQZPolicyInfo info = reader.GetLocalPolicyInfo();
        info.QZVersion("");
        return info;
    }());
    EXPECT_TRUE(log.logger().Contains("Local Policy XML structure is incorrect."));
}

// The policy is looked for only in the install root, never beside the
// program's working directory, with or without a storage-path instance.
TEST_F(LocalPolicy, IsFoundOnlyAtItsFixedLocation)
{
    EXPECT_EQ(XmlLocalQZPolMgr::getLocalSecurityPolicyDir(), m_dir);
    ScopedTempDir work;
    // A decoy with FipsMode on: if it were picked up from the working directory, the last
    // expectation would fail.
    ASSERT_TRUE(
        WriteFileBytes(work.file("KeystrandLocalPolicy.xml"), adminFile("<FipsMode>true</FipsMode>")));
    char previous[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the results are judged. The results wait in local variables for that reason.
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    XmlLocalQZPolMgr reader;
    long result = reader.LoadLocalKeystrandPolicy();
    bool exists = XmlLocalQZPolMgr::LocalPolicyFileExists();
    ASSERT_EQ(chdir(previous), 0);
    // The load succeeds because no file in the install root is not an error.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(reader.GetLocalPolicyInfo().UseFIPSMode());
}

TEST_F(LocalPolicy, WritesTheFileInTheFixedLayout)
{
    XmlLocalQZPolMgr writer;
    // The first argument holds the general settings, the second those that go inside UpdatePolicy.
    // Both are given out of the order in which they appear in the file, so the test also fixes
    // that order. The server text is split at semicolons and commas: the empty piece between two
    // commas is dropped, while the blank after gamma stays.
    ASSERT_TRUE(writer.writeLocalPolicy(
        {{"RestrictTunnelProtocols", "TLS"}, {"FipsMode", "true"}},
        {{"AuthorizedServerList", "alpha;beta,,gamma "}, {"AllowSoftwareUpdatesFromAnyServer", "false"}}));
    // The writer stamps the file with the client's own version, so a file it has just written is
    // not reported as newer when read back.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy xmlns=\"" + kNs +
        "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" + kNs +
        " KeystrandLocalPolicy.xsd\" qzversion=\"" KEYSTRAND_CLIENT_VERSION_TEXT "\">";
    const std::string document = ReadFileBytes(path());
    EXPECT_EQ(document, head +
                            "\n<FipsMode>true</FipsMode>"
                            "\n<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"
                            "\n<UpdatePolicy>"
                            "\n<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>"
                            "\n<AuthorizedServerList>"
                            "\n<ServerName>alpha</ServerName>"
                            "\n<ServerName>beta</ServerName>"
                            "\n<ServerName>gamma </ServerName></AuthorizedServerList></UpdatePolicy>"
                            "\n</KeystrandLocalPolicy>\n");
    EXPECT_TRUE(judge::XmlWellFormed(document));
    // The default namespace applies to every element here, so a plain name in XPath would match
    // nothing; local-name() avoids that. The second child of the root is RestrictTunnelProtocols,
    // and the count confirms three servers.
    EXPECT_EQ(
        judge::XmlXPathStrings(document, {"/*/@qzversion", "/*[local-name()='KeystrandLocalPolicy']/*[2]",
                                          "count(//*[local-name()='ServerName'])"}),
        (std::vector<std::string>{KEYSTRAND_CLIENT_VERSION_TEXT, "TLS", "3"}));

    // Read back by our own reader, the "TLS" it wrote included.
    XmlLocalQZPolMgr reader;
    ASSERT_EQ(reader.LoadLocalKeystrandPolicy(), 0);
    LocalQZPolicyInfo info = reader.GetLocalPolicyInfo();
    EXPECT_TRUE(info.UseFIPSMode());
    // The writer produces "TLS" in capitals, which the reader accepts because it ignores the case
    // of protocol names.
    EXPECT_EQ(info.RestrictTunnelProtocols(), RestrictTunnelProtocol_TLS);
    EXPECT_FALSE(info.IsSoftwareUpdateAllowed());
    EXPECT_EQ(info.GetAuthorizedServerList(), (std::list<std::string>{"alpha", "beta", "gamma "}));

    // Without "UpdatePolicy" settings no such element is written.
    ASSERT_TRUE(writer.writeLocalPolicy({}, {}));
    EXPECT_EQ(ReadFileBytes(path()), head + "\n</KeystrandLocalPolicy>\n");
}

TEST_F(LocalPolicy, GeneratesTheFileFromAbbreviations)
{
    ScopedLogCapture log;
    // Each text is an abbreviation, an equals sign and a value. "fm=TRUE" becomes FipsMode with
    // "true" and "rtp=tls" becomes "TLS", so values are brought to the expected case. The later
    // "fm=false" loses to the first one, and "xx", "noequals" and "maybe" are dropped with a
    // message.
    std::vector<std::string> texts = {
        "fm=TRUE",  "rtp=tls", "xx=1",      "fm=false",   "upal=alpha;beta",
        "noequals", "bd=",     "ecc=maybe", "upsu=FALSE", "rpc=Credentials, All"};
    std::vector<char*> arguments;
    for (std::string& text : texts) {
        // The pointers lead into the strings' own buffers, so texts must not be changed or resized
        // until the generator has returned.
        arguments.push_back(&text[0]);
    }
    // The null entry is included in the count passed below, 11 for 10 texts, so the generator has
    // to cope with a null pointer among its arguments.
    arguments.push_back(nullptr);
    XmlLocalQZPolMgr generator;
    // Bad arguments are skipped one by one and do not make the call fail.
    ASSERT_TRUE(generator.GenerateLocalPolicy(arguments.data(), static_cast<int>(arguments.size()), true));
    const std::string document = ReadFileBytes(path());
    // The caching text is written as given, blank included. The blank is trimmed when the file is
    // read, as the check of the caching text below shows.
    EXPECT_NE(document.find(
                  "\n<FipsMode>true</FipsMode>"
                  "\n<RestrictPreferenceCaching>Credentials, All</RestrictPreferenceCaching>"
                  "\n<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"
                  "\n<UpdatePolicy>"
                  "\n<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>"
                  "\n<AuthorizedServerList>\n<ServerName>alpha</ServerName>\n<ServerName>beta</ServerName>"
                  "</AuthorizedServerList></UpdatePolicy>\n</KeystrandLocalPolicy>\n"),
              std::string::npos)
        << document;
    EXPECT_TRUE(judge::XmlWellFormed(document));
    for (const char* fragment :
         {"ignoring undefined abbreviation xx",
          "ignoring duplicate policy arg FipsMode. The first value will be used",
          "ignoring invalid argument noequals. Arguments in the form policy_abbreviation=value expected",
          "maybe is not an allowed value for policy EnableCRLCheck"}) {
        EXPECT_TRUE(log.logger().Contains(fragment)) << fragment;
    }

    // A fresh reader makes sure the values come from the file and not from anything the generator
    // remembers.
    XmlLocalQZPolMgr reader;
    ASSERT_EQ(reader.LoadLocalKeystrandPolicy(), 0);
    LocalQZPolicyInfo info = reader.GetLocalPolicyInfo();
    EXPECT_TRUE(info.UseFIPSMode());
    EXPECT_EQ(info.RestrictTunnelProtocols(), RestrictTunnelProtocol_TLS);
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false,Credentials,All");
    EXPECT_EQ(info.GetAuthorizedServerList(), (std::list<std::string>{"alpha", "beta"}));

    // Without overwrite an existing file stays as it is.
    std::string other = "fm=false";
    char* one[] = {&other[0]};
    // Leaving the file alone still counts as success, so true does not mean that a file was
    // written.
    EXPECT_TRUE(generator.GenerateLocalPolicy(one, 1, false));
    EXPECT_EQ(ReadFileBytes(path()), document);
    EXPECT_TRUE(log.logger().Contains(
        "Local Security Policy file already exists and therefore will not be generated"));
    // A null array or a negative count is refused with false, even when overwriting is allowed.
    EXPECT_FALSE(generator.GenerateLocalPolicy(nullptr, 1, true));
    EXPECT_FALSE(generator.GenerateLocalPolicy(one, -1, true));
    EXPECT_TRUE(log.logger().Contains("Invalid Arguments"));
    // The total equals the 17 general settings and 11 UpdatePolicy settings that the tests above
    // use. It has to be adjusted when an abbreviation is added or removed.
    EXPECT_EQ(generator.GetPolicyTransTable().size(), 28u);
}

// Works on the static instance and its count, so every acquisition must be matched by a release;
// otherwise the checks for null would fail if the test ran again in the same process.
TEST(LocalPolicySingleton, CountsHoldersAndRefusesASecondCreation)
{
    XmlLocalQZPolMgr* first = nullptr;
    // Acquiring does not create the instance: before creation it gives null.
    EXPECT_EQ(XmlLocalQZPolMgr::acquireInstance(), nullptr);
    ASSERT_EQ(XmlLocalQZPolMgr::createSingletonInstance(first), 0);
    ASSERT_NE(first, nullptr);
    // Starts as a valid pointer to show that the refused creation overwrites it with null, so a
    // caller cannot go on with an old value.
    XmlLocalQZPolMgr* second = first;
    EXPECT_EQ(XmlLocalQZPolMgr::createSingletonInstance(second), XMLLOCALQZPOLMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(XmlLocalQZPolMgr::acquireInstance(), first);
    // Creation counts as the first holder and the acquisition as the second; the refused creation
    // adds nothing.
    EXPECT_EQ(XmlLocalQZPolMgr::GetAcquisitionCount(), 2u);
    first->releaseInstance();
    // The second release brings the count to 0 and ends the singleton, so first must not be used
    // after this.
    first->releaseInstance();
    EXPECT_EQ(XmlLocalQZPolMgr::GetAcquisitionCount(), 0u);
    EXPECT_EQ(XmlLocalQZPolMgr::acquireInstance(), nullptr);
    (new XmlLocalQZPolMgr)->releaseInstance();  // not the singleton: deleted at once
}
