/*
 * Exercises ProfileMgr end to end against real files. Each fixture test gets a temporary install
 * root, writes profile XML into the profile directory and builds a manager, whose constructor
 * already loads what is there. Later edits on disk reach the manager through loadProfiles, which
 * reports in its bool argument whether anything changed, or through a direct loadProfile. The
 * checks then go through host, address, URL and settings lookups and through the captured log. The
 * storage path singleton is shared by the whole process, so it must be set up before a manager is
 * built and released after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/ProfileMgr.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedTempDir.h"

namespace {

using HostList = std::list<std::string>;

// An empty name or address leaves its element out altogether instead of writing an empty one. The
// extra text goes in unescaped, after both, so it has to be well-formed XML.
std::string Host(const std::string& name, const std::string& address, const std::string& extra = "")
{
    std::string text = "<HostEntry>";
    if (!name.empty()) {
        text += "<HostName>" + name + "</HostName>";
    }
    if (!address.empty()) {
        text += "<HostAddress>" + address + "</HostAddress>";
    }
    return text + extra + "</HostEntry>";
}

// Both arguments are pasted in as raw XML. An empty clientInit still leaves a ClientInitialization
// element, just one without any preferences.
std::string Profile(const std::string& clientInit, const std::string& hosts)
{
    return "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>" + clientInit +
           "</ClientInitialization><ServerList>" + hosts + "</ServerList></Profile>\n";
}

// An install root of our own under a temporary directory, with the storage
// path singleton pointing at it.
class ProfileMgrTest : public ::testing::Test {
protected:
    // The order matters: the prefix is set first so that the singleton starts out under the
    // temporary root, and getProfileDir gives an empty string while no singleton exists.
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        CStoragePath::CreateSingletonInstance(m_storage, "");
        m_dir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
        // Stops the test unless the directory begins with the temporary root. Tests below delete
        // files under m_dir, and one runs rm -rf on it, so a wrong path would reach real data.
        ASSERT_EQ(m_dir.compare(0, m_root.path().size(), m_root.path()), 0);
        // With -p this creates the profile directory itself along with the mgmttun subdirectory
        // used by the management scope.
        ASSERT_EQ(std::system(("mkdir -p '" + m_dir + "mgmttun'").c_str()), 0);
    }
    // Undoes both process-wide settings, so that the next test starts with neither a singleton nor
    // a prefix left over from this one.
    void TearDown() override
    {
        m_storage->releaseInstance();
        CStoragePath::SetRootPrefix("");
    }

    // The modification time is fixed rather than taken from the clock. Writing a file twice with
    // the default therefore leaves its time unchanged, and a reload would not notice the new text.
    // A failing ASSERT here returns from the helper only; the calling test goes on.
    void Write(const std::string& name, const std::string& text, long mtime = 1000000)
    {
        ASSERT_TRUE(WriteFileBytes(m_dir + name, text));
        Touch(name, mtime);
    }
    // Takes the time in seconds since the epoch, so 1000 and 2000 are clearly apart whatever the
    // file system's resolution. The path stands in single quotes in a shell command, so names must
    // not contain one.
    void Touch(const std::string& name, long mtime)
    {
        ASSERT_EQ(std::system(("touch -d @" + std::to_string(mtime) + " '" + m_dir + name + "'").c_str()), 0);
    }
    // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
    // value. A preference that is not found gives an empty string after the failure is recorded.
    std::string Value(HostInitSettings* settings, PreferenceId id)
    {
        Preference* preference = nullptr;
        EXPECT_TRUE(settings->m_preferences->getPreference(id, preference));
        return preference == nullptr ? "" : preference->getPreferenceValue();
    }

    ScopedTempDir m_root;
    CStoragePath* m_storage = nullptr;
    // Ends with a path separator, since file names are appended to it directly.
    std::string m_dir;
};

// Settings for an unknown host and for the empty name must be the same object, not just equal: the
// pointers are compared.
TEST_F(ProfileMgrTest, NoProfilesGiveDefaults)
{
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    // Starts as true so that the check below proves loadProfiles writes the flag even when nothing
    // changed.
    bool changed = true;
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(manager.getHosts().empty());
    EXPECT_TRUE(manager.getHostEntries().empty());
    EXPECT_EQ(manager.getHostInitSettings("gw.test", false), manager.getHostInitSettings("", false));

    // A directory that is missing altogether counts as having no profiles: the load still succeeds
    // and reports no change.
    ASSERT_EQ(std::system(("rm -rf '" + m_dir + "'").c_str()), 0);
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);
}

// Without the storage-path singleton there is no profile directory, and the
// log names the missing instance.
TEST(ProfileMgrDirTest, NoStoragePathNoDirectory)
{
    // A plain TEST without the fixture, so no singleton is created here. It depends on the
    // fixture's TearDown having released the one from any earlier test.
    ScopedLogCapture log;
    EXPECT_EQ("", ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER));
    EXPECT_TRUE(log.logger().Contains("(0xFE9E000A)"));
}

// The extension is compared with case and must end the name, so b.XML and c.xml.bak are left out.
// The user scope does not descend into mgmttun, and of the two files there the management scope
// takes only VpnMgmtTunProfile.xml.
TEST_F(ProfileMgrTest, OnlyXmlFilesOfTheScopeAreProfiles)
{
    ScopedLogCapture capture;
    Write("a.xml", Profile("", Host("A", "a.test")));
    Write("b.XML", Profile("", Host("B", "b.test")));
    Write("c.xml.bak", Profile("", Host("C", "c.test")));
    Write("mgmttun/VpnMgmtTunProfile.xml", Profile("", Host("M", "m.test")));
    Write("mgmttun/other.xml", Profile("", Host("O", "o.test")));
    // A directory whose name looks like a profile. It appears in the profile list but contributes
    // no host and does not stop a.xml from loading.
    ASSERT_EQ(mkdir((m_dir + "d.xml").c_str(), 0755), 0);

    ProfileMgr user(VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(user.getHosts(), (HostList{"A"}));
    EXPECT_EQ(user.getProfileList(VPN_TUNNEL_SCOPE_USER).size(), 2u);  // a.xml and the directory d.xml
    ProfileMgr management(VPN_TUNNEL_SCOPE_MANAGEMENT);
    EXPECT_EQ(management.getHosts(), (HostList{"M"}));
    EXPECT_EQ(management.getProfileNameFromHost("m"), m_dir + "mgmttun/VpnMgmtTunProfile.xml");
}

TEST_F(ProfileMgrTest, HostsAreListedAsWrittenWithoutDuplicates)
{
    ScopedLogCapture capture;
    // Five entries give three listed hosts: ZETA repeats Zeta when case is ignored, and the two
    // nameless entries leave a single empty name in the list.
    Write("p.xml",
          Profile("", Host("Zeta", "z.test") + Host("Alpha", "") + Host("", "") + Host("", "noname.test") +
                          Host("ZETA", "other.test", "<PrimaryProtocol>IPsec</PrimaryProtocol>")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(manager.getHosts(), (HostList{"Zeta", "Alpha", ""}));
    EXPECT_TRUE(capture.logger().Contains("Duplicate host <ZETA> found in the profile <" + m_dir + "p.xml>"));
    EXPECT_TRUE(capture.logger().Contains("<HostAddress> is empty."));
    // Alpha was written without an address, so its name serves as the address, in the spelling of
    // the file and not of the query.
    EXPECT_EQ(manager.GetHostAddressFromName("alpha"), "Alpha");
    EXPECT_EQ(manager.GetHostAddressFromName("zeta"), "z.test");
    EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("Z.TEST", PROTOCOL_TYPE_SSL), "Zeta");
    // Zeta names no protocol and so counts as SSL. Asking for the same address with IPsec finds
    // nothing, and this variant reports that with an empty string.
    EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("z.test", PROTOCOL_TYPE_IPSEC), "");
    // Unlike the call above, this one hands the address back when no host has it.
    EXPECT_EQ(manager.GetHostNameFromAddress("unknown.test", PROTOCOL_TYPE_SSL), "unknown.test");
    // The dropped duplicate still answers through the per-file copies.
    std::string path;
    EXPECT_EQ(manager.GetProfileNameFromAddress("other.test", PROTOCOL_TYPE_IPSEC, path), 0);
    EXPECT_EQ(path, m_dir + "p.xml");
    // The per-file search compares addresses with case, so OTHER.test misses the entry that
    // other.test just found.
    EXPECT_EQ(manager.GetProfileNameFromAddress("OTHER.test", PROTOCOL_TYPE_IPSEC, path),
              PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND);
}

// Four hosts have one address in different spellings; First and Fourth are SSL, Second and Third
// IPsec. A protocol query gets the earliest loaded match, so IPsec gives Second and never Third.
// The value 0 takes the first host whatever its protocol, while 3 matches none of them.
TEST_F(ProfileMgrTest, HostsSharingAnAddressAnswerInLoadOrderPerProtocol)
{
    const std::string ipsec = "<PrimaryProtocol>IPsec</PrimaryProtocol>";
    Write("p.xml", Profile("", Host("First", "Shared.test") + Host("Second", "shared.test", ipsec) +
                                   Host("Third", "SHARED.TEST", ipsec) + Host("Fourth", "shared.test")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("shared.test", static_cast<ConnectProtocolType>(0)),
              "First");
    EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("shared.test", PROTOCOL_TYPE_SSL), "First");
    EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("Shared.Test", PROTOCOL_TYPE_IPSEC), "Second");
    EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("shared.test", static_cast<ConnectProtocolType>(3)), "");
    // Sharing an address does not make a host a duplicate. Third loses every address query above
    // but can still be found by name.
    EXPECT_EQ(manager.getProfileNameFromHost("third"), m_dir + "p.xml");
}

// The two names differ only in case, so they collide even though they come from separate files and
// have different addresses.
TEST_F(ProfileMgrTest, DuplicatesAcrossFilesKeepOneEntry)
{
    ScopedLogCapture capture;
    Write("one.xml", Profile("", Host("Shared", "one.test")));
    Write("two.xml", Profile("", Host("shared", "two.test")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    // Which file wins follows directory order; only one entry stays.
    ASSERT_EQ(manager.getHosts().size(), 1u);
    EXPECT_TRUE(capture.logger().Contains("Duplicate host <"));
}

// Enough hosts over two files that the lookups outgrow their first sizes
// while the first file's hosts are in them; names and addresses are asked
// for in other cases than written.
TEST_F(ProfileMgrTest, ManyHostsOverTwoFilesAreEachFound)
{
    ScopedLogCapture capture;
    const std::string ipsec = "<PrimaryProtocol>IPsec</PrimaryProtocol>";
    std::string first;
    std::string second;
    // The first file has Host0 to Host299. The second repeats the first 150 of those names in
    // another case with b addresses, and adds 150 Extra hosts that share the a addresses but use
    // IPsec.
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        first += Host("Host" + n, "a" + n + ".test");
        if (i < 150) {
            second += Host("hOST" + n, "b" + n + ".test") + Host("Extra" + n, "A" + n + ".TEST", ipsec);
        }
    }
    // Written with 9x before 7x, so that the order of the log records checked below cannot simply
    // be the order in the file.
    const std::string backups =
        "<BackupServerList><HostAddress>backup-server.test:9x</HostAddress>"
        "<HostAddress>backup-server.test:7x</HostAddress></BackupServerList>";
    // Bad and Worse share one address whose port is above 65535, the highest possible. Two hosts
    // with the same unusable text show that it is logged only once.
    Write("a.xml",
          Profile("", first + Host("Bad", "bad.test:99999", backups) + Host("Worse", "bad.test:99999")));
    Write("b.xml", Profile("", second));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);

    HostList names = manager.getHosts();
    // 300 hosts from the first file, 150 Extra hosts from the second, plus Bad and Worse, make
    // 452. The 150 repeated names add nothing.
    ASSERT_EQ(names.size(), 452u);
    // Directory order decides which file's spelling of a shared name wins.
    bool aFirst = names.front() == "Host0";
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        SCOPED_TRACE(n);
        // For 7 the address is a7.test if a.xml was loaded first and b7.test otherwise. From 150
        // on the name exists in a.xml only, so the order has no influence.
        EXPECT_EQ(manager.GetHostAddressFromName("host" + n),
                  i >= 150 || aFirst ? "a" + n + ".test" : "b" + n + ".test");
        EXPECT_EQ(manager.getProfileNameFromHost("HOST" + n),
                  m_dir + (i >= 150 || aFirst ? "a.xml" : "b.xml"));
        // The second file stops at 149, so there is no Extra host to ask for beyond that.
        if (i >= 150) {
            continue;
        }
        // Hosts of one address in load order, per protocol.
        EXPECT_EQ(
            manager.getHostNameOrEmtpyFromAddress("A" + n + ".test", static_cast<ConnectProtocolType>(0)),
            aFirst ? "Host" + n : "Extra" + n);
        // If b.xml came first, the SSL host with this address was dropped as a duplicate name.
        // Only the IPsec Extra host is then left at the address, and an SSL query gets nothing.
        EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("a" + n + ".test", PROTOCOL_TYPE_SSL),
                  aFirst ? "Host" + n : "");
        EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("a" + n + ".TEST", PROTOCOL_TYPE_IPSEC), "Extra" + n);
        // A whole URL is accepted in place of a name. Only its host part is looked up, again
        // without regard to case.
        EXPECT_EQ(manager.getProfileNameFromHost("https://extra" + n + "/"), m_dir + "b.xml");
    }
    // An unknown name still gives a profile, filled with the name that was asked for.
    EXPECT_EQ(manager.getHostProfile("nohost").getHostName(), "nohost");
    EXPECT_EQ(manager.GetHostNameFromAddress("c1.test", PROTOCOL_TYPE_SSL), "c1.test");

    // An address that is no URL stays a host but leaves the server list;
    // each such text is logged once, in byte order.
    // The URL reader logs its own failure first.
    std::vector<std::string> discarded;
    // Collects the matching records in the order they were logged. Each is cut at the prefix, so
    // whatever stands in front of it does not enter the comparison.
    for (const LogRecord& record : capture.logger().Records()) {
        for (const char* prefix : {"parameter=", "Failed to parse host string "}) {
            size_t at = record.text.find(prefix);
            if (at != std::string::npos) {
                discarded.push_back(record.text.substr(at));
            }
        }
    }
    // 7x comes before 9x although the file has them the other way round, and bad.test:99999
    // appears once for its two hosts.
    EXPECT_EQ(discarded, (std::vector<std::string>{
                             "parameter=backup-server.test:7x",
                             "Failed to parse host string backup-server.test:7x, will discard",
                             "parameter=backup-server.test:9x",
                             "Failed to parse host string backup-server.test:9x, will discard",
                             "parameter=bad.test:99999",
                             "Failed to parse host string bad.test:99999, will discard",
                         }));
    // Lookup by name still returns the unusable text unchanged, while the URL check below shows
    // that the bare host name did not enter the server list.
    EXPECT_EQ(manager.GetHostAddressFromName("bad"), "bad.test:99999");
    long result = 0;
    URL url(result, "https://bad.test/");
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(manager.IsHostInProfile(url));
    URL known(result, "https://B7.test/");
    ASSERT_EQ(result, 0);
    // b7.test is demanded only if b.xml was loaded first. Otherwise its host was dropped as a
    // duplicate, and the result of the call is left open.
    EXPECT_TRUE(manager.IsHostInProfile(known) || aFirst);
}

TEST_F(ProfileMgrTest, UnknownNamesNeverChangeASharedEntry)
{
    Write("p.xml", Profile("", Host("Known", "known.test", "<PrimaryProtocol>IPsec</PrimaryProtocol>")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    // Both results are held at once, so a second lookup that wrote its name into an object shared
    // with the first would show up in the comparisons below.
    HostProfile first = manager.getHostProfile("first.test");
    HostProfile second = manager.getHostProfile("second.test");
    EXPECT_EQ(first.getHostName(), "first.test");
    EXPECT_EQ(second.getHostName(), "second.test");
    EXPECT_FALSE(first.isHostInProfile());
    // A host in no profile is taken to use SSL, while KNOWN gets the IPsec of its entry whatever
    // the case of the query.
    EXPECT_EQ(manager.getProtocolType("first.test"), PROTOCOL_TYPE_SSL);
    EXPECT_EQ(manager.getProtocolType("KNOWN"), PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(manager.GetHostAddressFromName("first.test"), "first.test");

    // Lookups of different unknown names on several threads each see their own name.
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element. The results are compared
    // only after all threads are joined.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while earlier threads are
        // running.
        threads.emplace_back([&manager, &mismatches, t] {
            std::string name = "host" + std::to_string(t) + ".test";
            for (int i = 0; i < 2000; ++i) {
                if (manager.getHostProfile(name).getHostName() != name ||
                    manager.GetHostAddressFromName(name) != name) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(ProfileMgrTest, ReloadFollowsModificationTimes)
{
    Write("p.xml", Profile("", Host("Old", "old.test")), 1000);
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    bool changed = true;
    // The constructor has already read p.xml, so this first explicit load finds nothing new.
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);

    // New content with the same time is not seen; a new time is.
    Write("p.xml", Profile("", Host("New", "new.test")), 1000);
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(manager.getHosts(), (HostList{"Old"}));
    // Only the time changes here; the text with the host New has been on disk since the previous
    // Write.
    Touch("p.xml", 2000);
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(manager.getHosts(), (HostList{"New"}));

    // The added file is older than p.xml, 1000 against 2000, and still counts as a change. Looking
    // only at the newest time in the directory would miss it.
    Write("q.xml", Profile("", Host("Added", "added.test")), 1000);
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(manager.getHosts().size(), 2u);
}

// Reading one loaded file again replaces its entry list but not the hosts
// accepted from the first read, which stay listed and answer lookups.
TEST_F(ProfileMgrTest, ReadingOneFileAgainKeepsItsAcceptedHosts)
{
    Write("p.xml", Profile("", Host("Keep", "keep.test") + Host("keep", "dup.test")), 1000);
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    const std::string path = m_dir + "p.xml";
    // KEEP repeats an accepted host with a new address, Fresh is new, and the last entry has
    // neither name nor address.
    Write("p.xml", Profile("", Host("KEEP", "again.test") + Host("Fresh", "fresh.test") + Host("", "")),
          2000);
    // Reads the one file directly instead of going through loadProfiles, so hosts from the first
    // read are still in place when the second is taken in.
    ASSERT_TRUE(manager.loadProfile(path));

    // The entry with neither name nor address is not listed as a host, though it does stand in the
    // file's own entry list checked below.
    EXPECT_EQ(manager.getHosts(), (HostList{"Keep", "Fresh"}));
    // The first accepted address wins: KEEP with again.test was dropped as a duplicate of Keep.
    EXPECT_EQ(manager.GetHostAddressFromName("keep"), "keep.test");
    EXPECT_EQ(manager.getHostNameOrEmtpyFromAddress("keep.test", PROTOCOL_TYPE_SSL), "Keep");
    const std::list<HostProfile*>* entries = manager.getProfileHosts(path);
    ASSERT_NE(entries, nullptr);
    HostList addresses;
    for (const HostProfile* entry : *entries) {
        addresses.push_back(entry->getHostAddress());
    }
    // The per-file list holds all entries of the latest read in file order, including the dropped
    // duplicate and the empty one.
    EXPECT_EQ(addresses, (HostList{"again.test", "fresh.test", ""}));
    std::string found;
    EXPECT_EQ(manager.GetProfileNameFromAddress("again.test", PROTOCOL_TYPE_SSL, found), 0);
    // dup.test stood only in the entry list of the first read, which the second read replaced.
    EXPECT_EQ(manager.GetProfileNameFromAddress("dup.test", PROTOCOL_TYPE_SSL, found),
              PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND);
}

// With the last file gone the merged settings must return to the default, here from true to false,
// instead of keeping the values of the deleted profile.
TEST_F(ProfileMgrTest, RemovingEveryProfileIsAChange)
{
    Write("p.xml", Profile("<ServiceDisable>true</ServiceDisable>", Host("H", "h.test")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(Value(manager.getHostInitSettings("", false), ServiceDisable), "true");
    ASSERT_EQ(unlink((m_dir + "p.xml").c_str()), 0);
    bool changed = false;
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(manager.getHosts().empty());
    EXPECT_EQ(Value(manager.getHostInitSettings("", false), ServiceDisable), "false");
    // The empty directory is now the known state, so the same load repeated reports no change.
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);
}

TEST_F(ProfileMgrTest, ABrokenProfileIsSkippedAndTheOthersStillMerge)
{
    ScopedLogCapture capture;
    Write("good.xml", Profile("<ServiceDisable>true</ServiceDisable>", Host("Good", "good.test")), 1000);
    // The HostEntry element is never closed, so the text is not well-formed and yields no host at
    // all, not even Bad.
    Write("bad.xml", "<Profile><HostEntry><HostName>Bad</HostName></Profile>", 1000);
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(manager.getHosts(), (HostList{"Good"}));
    EXPECT_TRUE(capture.logger().Contains("Unable to parse the profile (" + m_dir + "bad.xml)"));
    EXPECT_EQ(Value(manager.getHostInitSettings("", false), ServiceDisable), "true");

    // An untouched broken file is not a change.
    bool changed = true;
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);

    Write("bad.xml", Profile("", Host("Mended", "mended.test")), 2000);
    EXPECT_EQ(manager.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(manager.getHosts().size(), 2u);
    // The mended file does not set ServiceDisable. Now that it takes part in the merge, the true
    // from good.xml alone no longer carries: the merged value falls to false.
    EXPECT_EQ(Value(manager.getHostInitSettings("", false), ServiceDisable), "false");
}

// An empty name gives the settings merged over all files, a host gives those of its own file. With
// true as the second argument the text is taken as a file name instead.
TEST_F(ProfileMgrTest, SettingsPerHostAndPerFile)
{
    const std::string selection = "<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>";
    Write("one.xml", Profile(selection + "<LocalLanAccess>true</LocalLanAccess>", Host("One", "one.test")));
    Write("two.xml", Profile("", Host("Two", "two.test")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    HostInitSettings* merged = manager.getHostInitSettings("", false);
    EXPECT_TRUE(merged->isEnabled(EnableAutomaticServerSelection, UserControllable));
    HostInitSettings* one = manager.getHostInitSettings("ONE", false);
    EXPECT_NE(one, merged);
    EXPECT_TRUE(one->isEnabled(LocalLanAccess));
    // The URL is cut down to one.test, which is the address of the host One, so the very same
    // object comes back.
    EXPECT_EQ(manager.getHostInitSettings("https://one.test/group", false), one);
    // Only the last part of the path counts; the directory in front of it need not be the profile
    // directory.
    EXPECT_EQ(manager.getHostInitSettings("/elsewhere/one.xml", true), one);
    HostInitSettings* two = manager.getHostInitSettings("Two", false);
    EXPECT_FALSE(two->isEnabled(LocalLanAccess));
    // two.xml does not mention this preference, yet the query answers as it does for the merged
    // settings. LocalLanAccess, in contrast, stays with one.xml.
    EXPECT_TRUE(two->isEnabled(EnableAutomaticServerSelection, UserControllable));
    EXPECT_EQ(manager.getHostInitSettings("missing.xml", true), merged);
}

// A server belongs to the profile as host address, as host name, as backup or load balancing
// server of a host, or as backup server of the client initialization. The loop has one text for
// each, with and without a scheme, and ignores case.
TEST_F(ProfileMgrTest, ServersOfTheProfileBelongToIt)
{
    ScopedLogCapture capture;
    Write("p.xml", Profile("<BackupServerList><HostAddress>init-backup.test</HostAddress></BackupServerList>",
                           Host("Main", "main.test",
                                "<BackupServerList><HostAddress>Backup.test</HostAddress></BackupServerList>"
                                "<LoadBalancingServerList><HostAddress>lb.test</HostAddress>"
                                "</LoadBalancingServerList>")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    for (const char* text :
         {"https://main.test/", "https://backup.test", "lb.test", "init-backup.test", "MAIN"}) {
        SCOPED_TRACE(text);
        long result = 0;
        URL url(result, text);
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(manager.IsHostInProfile(url));
    }
    long result = 0;
    URL stranger(result, "https://stranger.test/");
    EXPECT_FALSE(manager.IsHostInProfile(stranger));

    // The list search compares with case, unlike every other lookup.
    HostProfile entry(true);
    entry.setHostName("Main");
    entry.setHostAddress("main.test");
    entry.m_backupServers.push_back("Backup.test");
    // The list only borrows the local entry. The search result below points to that same object
    // and not to a copy.
    std::list<HostProfile*> hosts{&entry};
    HostProfile* found = nullptr;
    EXPECT_EQ(manager.GetHostProfileFromList(&hosts, "Backup.test", PROTOCOL_TYPE_SSL, found), 0);
    EXPECT_EQ(found, &entry);
    EXPECT_EQ(manager.GetHostProfileFromList(&hosts, "backup.test", PROTOCOL_TYPE_SSL, found),
              PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND);
    // The address matches but the entry has no protocol set and counts as SSL, so the IPsec query
    // fails.
    EXPECT_EQ(manager.GetHostProfileFromList(&hosts, "main.test", PROTOCOL_TYPE_IPSEC, found),
              PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND);

    // No management profile was written, so this manager has no entries at all. That gives a
    // different error code from a search that goes through loaded hosts and finds no match.
    ProfileMgr empty(VPN_TUNNEL_SCOPE_MANAGEMENT);
    std::string path;
    EXPECT_EQ(empty.GetProfileNameFromAddress("main.test", PROTOCOL_TYPE_SSL, path),
              PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE);
}

TEST_F(ProfileMgrTest, ManyServerTextsStayIntact)
{
    // Some 20 KB of backup server texts, each of which must still read back
    // whole.
    std::string backups;
    // Each text is 53 to 55 characters long, so 400 of them make 21,890 characters.
    auto server = [](int i) { return "backup-" + std::to_string(i) + std::string(40, 'x') + ".test"; };
    for (int i = 0; i < 400; ++i) {
        backups += "<HostAddress>" + server(i) + "</HostAddress>";
    }
    Write("p.xml",
          Profile("", Host("Main", "main.test", "<BackupServerList>" + backups + "</BackupServerList>")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    // Samples both ends and some places between. A text cut short or overwritten while the later
    // ones were stored would no longer match its URL.
    for (int i : {0, 1, 23, 24, 25, 199, 398, 399}) {
        SCOPED_TRACE(i);
        long result = 0;
        URL url(result, "https://" + server(i) + "/");
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(manager.IsHostInProfile(url));
    }
    long result = 0;
    // Number 400 is one past the last server written and differs from the others only in its
    // digits, so a loose comparison would wrongly accept it.
    URL absent(result, "https://" + server(400) + "/");
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(manager.IsHostInProfile(absent));
}

// Server entries are kept exactly when the URL parser takes them, bare host
// names with unusual bytes included.
TEST_F(ProfileMgrTest, ServerEntriesAreKeptAsTheUrlParserJudges)
{
    // Every text in this group must parse. The hex escape before rich ends there only because r is
    // no hex digit; a letter from a to f would be drawn into it.
    const std::vector<std::string> bare{"plain.test",    "sp ace", "we%ird@x", "[open",
                                        "Z\xC3\xBCrich", ".",      "-"};
    // These may parse or not. The test sets no outcome for them and only demands that the manager
    // decides as the URL class does.
    const std::vector<std::string> other{"https://s.test/p", "gopher://g.test", "https://", "h.test:443",
                                         "h.test:port",      "[::1]:8443",      "[nope]",   "::1",
                                         "fe80::1::2:3",     "/path/only",      "a/b",      "x]y"};
    std::string backups;
    for (const std::vector<std::string>* texts : {&bare, &other}) {
        for (const std::string& text : *texts) {
            backups += "<HostAddress>" + text + "</HostAddress>";
        }
    }
    ScopedLogCapture capture;
    Write("p.xml",
          Profile("", Host("Main", "main.test", "<BackupServerList>" + backups + "</BackupServerList>")));
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    for (const std::vector<std::string>* texts : {&bare, &other}) {
        for (const std::string& text : *texts) {
            SCOPED_TRACE(text);
            long result = 0;
            {
                // The object is needed only for the result code it leaves behind, so it goes out
                // of scope at once.
                URL judge(result, text);
            }
            if (texts == &bare) {
                EXPECT_EQ(result, 0);
            }
            EXPECT_EQ(capture.logger().Contains("Failed to parse host string " + text + ", will discard"),
                      result != 0);
        }
    }
}

TEST_F(ProfileMgrTest, SingleAlwaysOnProfileRemovesTheOthers)
{
    ScopedLogCapture capture;
    Write("keep.xml", Profile("", Host("Keep", "keep.test")));
    Write("drop1.xml", Profile("", Host("Drop1", "drop1.test")));
    Write("drop2.xml", Profile("", Host("Drop2", "drop2.test")));
    Write("notes.txt", "not a profile");
    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    // With no name to keep, every profile would be a candidate for deletion. The call logs the
    // problem and leaves all three in place.
    manager.enforceSingleAlwaysOnProfile("");
    EXPECT_TRUE(capture.logger().Contains("name of profile to preserve is empty"));
    EXPECT_EQ(manager.getHosts().size(), 3u);

    // The name to keep is matched without regard to case, so keep.xml survives. The host list is
    // already reduced afterwards, without a loadProfiles call from the test.
    manager.enforceSingleAlwaysOnProfile("KEEP.xml");
    EXPECT_TRUE(
        capture.logger().Contains("2 profiles have been deleted to enforce a single AlwaysOn profile."));
    EXPECT_EQ(manager.getHosts(), (HostList{"Keep"}));
    struct stat info;
    // Only profiles are deleted; a file with another extension in the same directory is left
    // alone.
    EXPECT_EQ(stat((m_dir + "notes.txt").c_str(), &info), 0);
    EXPECT_NE(stat((m_dir + "drop1.xml").c_str(), &info), 0);
}

}  // namespace
