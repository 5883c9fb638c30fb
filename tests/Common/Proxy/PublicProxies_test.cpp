// Proxy discovery: the proxy-string grammar, the candidate list and its
// cursor, the singleton, the gateway bypass rules, the credential cache and
// the preference and system-settings sources.

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <fstream>
#include <set>

#include "Common/Proxy/IProxyPreferenceSource.h"
#include "Common/Proxy/IPublicProxiesCB.h"
#include "Common/Proxy/MacProxyUtility.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/Utility/HostLocator.h"
#include "Common/Utility/IPAddrList.h"
#include "Platform/DynamicStore.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/IsolatedHosts.h"
#include "support/ScopedTempDir.h"

namespace {

// Works on a copy so that the string getter has a non-const object to run on, while callers can
// pass a const reference.
std::string Text(const CIPAddr& address)
{
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}

// The creator's answers: allowed families and refused addresses.
class Creator : public IPublicProxiesCB {
public:
    long GetDnsServersForNameResolution(CIPAddrList&) override { return 0; }
    bool IsProxyConnectionFeasible(const CIPAddr& address) override
    {
        return refused.count(Text(address)) == 0;
    }
    // Both families are written even when answer is an error code, so a caller that ignored the
    // return value would still find usable families. The test that sets an error relies on the
    // return value being honoured.
    long GetProxySupportedIPProtocols(ADDR_FAMILY& p, ADDR_FAMILY& s) override
    {
        p = primary;
        s = secondary;
        return answer;
    }
    ADDR_FAMILY primary = ADDR_FAMILY_IPV4;
    ADDR_FAMILY secondary = ADDR_FAMILY_IPV6;
    long answer = 0;
    std::set<std::string> refused;
};

// The singleton for one test, released however the test ends.
class ProxiesTest : public ::testing::Test {
protected:
    // The instance gets a pointer to m_creator, a member of the fixture, so it has to be gone
    // before the fixture is destroyed. TearDown sees to that.
    void SetUp() override { ASSERT_EQ(0, CPublicProxies::CreateSingletonInstance(m_proxies, &m_creator)); }
    void TearDown() override
    {
        // Each round takes one reference more off than it puts on. With the creation's single
        // reference, acquiring makes 2, the two releases make 1 and 0, the instance is deleted and
        // the next acquire returns null. A test that stopped early with an extra reference held
        // just needs another round. m_proxies must point to the live instance here.
        while (CPublicProxiesCommon::acquireInstance() != nullptr) {
            m_proxies->releaseInstance();
            m_proxies->releaseInstance();
        }
    }
    // Leaves out the address and the local flag, so a comparison covers the names, the ports and
    // their order in the list.
    std::vector<std::pair<std::string, uint16_t>> NamesAndPorts() const
    {
        std::vector<std::pair<std::string, uint16_t>> out;
        for (const auto& server : m_proxies->GetProxyServers()) {
            out.emplace_back(server.m_name, server.m_port);
        }
        return out;
    }

    // Declared first and therefore destroyed last. It is in place before SetUp creates the
    // singleton, and it still captures while TearDown releases it.
    ScopedLogCapture m_log;
    Creator m_creator;
    // Not owned by the fixture: the reference count decides when the object is deleted, and the
    // pointer dangles after the last release.
    CPublicProxies* m_proxies = nullptr;
};

using NamePorts = std::vector<std::pair<std::string, uint16_t>>;

TEST(ProxyStringEntry, SplitsIntoNameAndPort)
{
    // The table fixes the grammar: an optional scheme, which must be https when present, then an
    // optional URL prefix, a name or a bracketed IPv6 literal, and an optional port. A path is
    // dropped. In a list, an entry with another scheme is passed over and the https one is taken.
    // A missing port and port 0 both give 80.
    struct Case {
        const char* entry;
        long rc;
        const char* name;
        uint16_t port;
    } cases[] = {
        {"https=proxy.example:8080", 0, "proxy.example", 8080},
        {"proxy.example", 0, "proxy.example", 80},
        {"192.0.2.1:3128", 0, "192.0.2.1", 3128},
        {"https=http://[2001:db8::1]:8443/ignored/path", 0, "2001:db8::1", 8443},
        {"ftp=a.example:21;https=b.example:1", 0, "b.example", 1},
        {"proxy.example:65535", 0, "proxy.example", 65535},
        {"proxy.example:0", 0, "proxy.example", 80},
        {"http=proxy.example:80", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"", PROXYCOMMON_ERROR_BAD_PARAMETER, "", 0},
        // Refused, never wrapped to port 34463.
        {"proxy.example:99999", URL_ERROR_BAD_URL_PORT, "", 0},
        {"https=proxy.example:65536", URL_ERROR_BAD_URL_PORT, "", 0},
        {"proxy.example:80x", URL_ERROR_BAD_URL_PORT, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Both outputs start with values that no row expects, so a failing row shows that the name
        // is emptied and the port set to 0, not merely left alone.
        std::string name = "stale";
        uint16_t port = 7;
        EXPECT_EQ(c.rc, CProxyCommonInfo::getProxyNamePort(c.entry, name, port));
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.port, port);
    }
}

TEST_F(ProxiesTest, EntriesThatCannotBeUsedAreSkippedAndTheRestKept)
{
    // Two of the four entries are dropped, other.example for its http scheme and big.example
    // because 70000 is above 65535, yet the call still returns 0. The false argument means that
    // names are listed without being looked up.
    EXPECT_EQ(0, m_proxies->AddProxyServersToList(
                     "https=proxy.example:8080;http=other.example:80;bare.example;big.example:70000", false));
    EXPECT_EQ((NamePorts{{"proxy.example", 8080}, {"bare.example", 80}}), NamesAndPorts());
    EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_LISTED, m_proxies->GetProxyState());
    // A skipped entry does not show in the return code, so the log record is the trace it leaves.
    EXPECT_TRUE(m_log.logger().Contains("CProxyCommonInfo::getProxyNamePort"));
    // Names that were not looked up count as remote.
    EXPECT_TRUE(m_proxies->HasRemoteProxy());
    EXPECT_FALSE(m_proxies->HasLocalProxy());
    // Unresolved names keep the zero address.
    EXPECT_FALSE(m_proxies->GetProxyServers()[0].HasAddress());

    // Appended, not replaced; an empty string adds nothing and changes no state.
    EXPECT_EQ(0, m_proxies->AddProxyServersToList("third.example:1", false));
    EXPECT_EQ(3u, m_proxies->GetProxyServers().size());
    // The state is moved off LISTED first. Otherwise a call that set LISTED again could not be
    // told from one that left the state alone.
    m_proxies->SetProxyState(CProxyCommonInfo::PROXY_STATE_NONE);
    EXPECT_EQ(0, m_proxies->AddProxyServersToList("", false));
    EXPECT_EQ(3u, m_proxies->GetProxyServers().size());
    EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_NONE, m_proxies->GetProxyState());
}

TEST_F(ProxiesTest, LiteralsOutsideTheAllowedFamilyOrRefusedAreSkipped)
{
    // Every row offers the same two literals, one per family. The first three rows show the family
    // filter, the fourth shows an address of an allowed family being refused by the callback, and
    // the last allows no family at all, which empties the list but is still not an error.
    struct Case {
        ADDR_FAMILY primary;
        ADDR_FAMILY secondary;
        const char* refused;
        NamePorts kept;
    } cases[] = {
        {ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, "", {{"192.0.2.1", 3128}}},
        {ADDR_FAMILY_IPV6, ADDR_FAMILY_NONE, "", {{"2001:db8::1", 3128}}},
        {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, "", {{"192.0.2.1", 3128}, {"2001:db8::1", 3128}}},
        {ADDR_FAMILY_ANY, ADDR_FAMILY_NONE, "192.0.2.1", {{"2001:db8::1", 3128}}},
        {ADDR_FAMILY_NONE, ADDR_FAMILY_NONE, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.primary) + "/" + std::to_string(c.secondary));
        m_proxies->ClearProxyServerList();
        m_creator.primary = c.primary;
        m_creator.secondary = c.secondary;
        // The assignment replaces the whole set, so a refusal does not carry over into the next
        // row.
        m_creator.refused = {c.refused};
        // The IPv6 literal needs its brackets to keep its own colons apart from the port's. The
        // stored name has none.
        EXPECT_EQ(0, m_proxies->AddProxyServersToList("192.0.2.1:3128;https=[2001:db8::1]:3128", false));
        EXPECT_EQ(c.kept, NamesAndPorts());
    }
    // Checked once after the loop, so a single skip in one of the rows is enough to satisfy it.
    EXPECT_TRUE(m_log.logger().Contains("not supported for current connection, skip"));
}

TEST_F(ProxiesTest, WithoutTheSupportedProtocolsNothingIsAdded)
{
    m_creator.answer = GLOBAL_ERROR_UNEXPECTED;
    // The callback's error comes back unchanged, and even a name that needs no lookup is not
    // listed: without the supported families no entry can be judged.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, m_proxies->AddProxyServersToList("proxy.example:8080", false));
    EXPECT_TRUE(m_proxies->GetProxyServers().empty());
}

TEST_F(ProxiesTest, LocalProxiesAreRecognisedWithoutALookup)
{
    // A non-loopback address of one of this host's interfaces, when it has one.
    std::string ownAddress;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // getifaddrs can report an interface without an address, so the pointer is tested
            // before the family is read.
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
                long rc = 0;
                CIPAddr address(rc, *entry->ifa_addr);
                // Loopback addresses are passed over because the literals below already cover
                // them. What is wanted is an address that can be recognised only by comparing it
                // with the interfaces.
                if (rc == 0 && !address.IsLoopbackAddress()) {
                    ownAddress = Text(address);
                    break;
                }
            }
        }
        // Freed inside the success branch, because the list is valid only when getifaddrs returned
        // 0. ownAddress holds its own copy of the text by then.
        freeifaddrs(list);
    }
    EXPECT_TRUE(CProxyCommonInfo::IsLocalProxy("localhost", false));
    // The comparison with localhost ignores case.
    EXPECT_TRUE(CProxyCommonInfo::IsLocalProxy("LocalHost", false));
    EXPECT_TRUE(CProxyCommonInfo::IsLocalProxy("127.0.0.1", false));
    EXPECT_TRUE(CProxyCommonInfo::IsLocalProxy("::1", false));
    // An address from a block reserved for documentation, so no interface of the test machine
    // should carry it.
    EXPECT_FALSE(CProxyCommonInfo::IsLocalProxy("198.51.100.200", false));
    EXPECT_FALSE(CProxyCommonInfo::IsLocalProxy("proxy.example", false));
    // A host with nothing but loopback has no address to try, and this check is then left out
    // instead of failing.
    if (!ownAddress.empty()) {
        EXPECT_TRUE(CProxyCommonInfo::IsLocalProxy(ownAddress, false)) << ownAddress;
    }

    EXPECT_EQ(0, m_proxies->AddProxyServersToList("localhost:3128;127.0.0.1:8080;198.51.100.200:80", false));
    std::vector<bool> local;
    for (const auto& server : m_proxies->GetProxyServers()) {
        local.push_back(server.m_bLocal);
    }
    EXPECT_EQ((std::vector<bool>{false, true, false}), local)
        << "an unresolved name is listed as remote; only the literal is judged";
    // Works by the flag stored with the candidate, not by asking IsLocalProxy again. That is why
    // localhost, listed as remote, stays even though IsLocalProxy answers true for it.
    m_proxies->ClearLocalProxyServers();
    EXPECT_EQ((NamePorts{{"localhost", 3128}, {"198.51.100.200", 80}}), NamesAndPorts());
    // The log line puts brackets around an IPv4 address too.
    EXPECT_TRUE(m_log.logger().Contains("Delete local proxy server [127.0.0.1]:8080"));
    // Both remaining candidates carry the remote flag, so this empties the list.
    m_proxies->ClearRemoteProxyServers();
    EXPECT_TRUE(m_proxies->GetProxyServers().empty());
}

TEST(ProxyResolution, ANameGivesOneCandidatePerResolvedFamilyIPv4First)
{
    // Runs with a hosts table of its own, so the lookups do not depend on the machine's resolver.
    // The lambda captures nothing and therefore creates its own callback object and singleton
    // instead of using the fixture.
    RUN_ISOLATED(
        testns::IsolatedHosts("192.0.2.40 dual.test\n2001:db8::40 dual.test\n127.0.0.1 here.test\n"), [] {
            Creator creator;
            CPublicProxies* proxies = nullptr;
            ASSERT_EQ(0, CPublicProxies::CreateSingletonInstance(proxies, &creator));
            // The true argument turns lookups on. Three candidates come out of three entries, but
            // not one each: dual.test gives two, nowhere.test does not resolve and gives none,
            // here.test gives one.
            EXPECT_EQ(0, proxies->AddProxyServersToList("dual.test:3128;nowhere.test:1;here.test:2", true));
            const auto& servers = proxies->GetProxyServers();
            // Fatal on purpose, since the lines below index the list up to 2.
            ASSERT_EQ(3u, servers.size());
            EXPECT_EQ("dual.test", servers[0].m_name);
            EXPECT_EQ("192.0.2.40", Text(servers[0].m_address));
            EXPECT_EQ("dual.test", servers[1].m_name);
            // Both candidates of one name carry the port of the entry they came from.
            EXPECT_EQ(3128, servers[1].m_port);
            EXPECT_TRUE(servers[1].m_address.isIPv6());
            EXPECT_EQ("here.test", servers[2].m_name);
            // here.test resolves to 127.0.0.1. With a lookup the name is judged by its address,
            // unlike localhost in the test without lookups.
            EXPECT_TRUE(servers[2].m_bLocal);
            EXPECT_TRUE(proxies->HasLocalProxy());
            // Balances the creation. The callback object is still alive at this point, being a
            // local of the same block.
            proxies->releaseInstance();
        });
}

TEST_F(ProxiesTest, CursorWalksTheCandidatesAndReportsExhaustion)
{
    // The flag is passed in and out: true asks for the first candidate, and the call clears it, so
    // a loop can hand the same variable back to move on. With an empty list the very first call
    // already reports exhaustion.
    bool first = true;
    EXPECT_FALSE(m_proxies->NextProxyServer(first));
    EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_EXHAUSTED, m_proxies->GetProxyState());
    EXPECT_EQ("", m_proxies->GetCurProxyServer().m_name);

    ASSERT_EQ(0, m_proxies->AddProxyServersToList("a.example:1;b.example:2", false));
    first = true;
    std::vector<std::string> walked;
    // Two candidates give two true answers and then false. If the call left the flag set, this
    // loop would stay on a.example for ever.
    while (m_proxies->NextProxyServer(first)) {
        EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_CURRENT, m_proxies->GetProxyState());
        walked.push_back(m_proxies->GetCurProxyServer().m_name);
    }
    EXPECT_EQ((std::vector<std::string>{"a.example", "b.example"}), walked);
    EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_EXHAUSTED, m_proxies->GetProxyState());
    // Further calls keep answering false. The cursor does not wrap round to the first candidate by
    // itself.
    EXPECT_FALSE(m_proxies->NextProxyServer(first));
    EXPECT_FALSE(m_proxies->NextProxyServer(first));
    EXPECT_EQ("", m_proxies->GetCurProxyServer().m_name);
    // A new pass starts again from the first.
    first = true;
    EXPECT_TRUE(m_proxies->NextProxyServer(first));
    EXPECT_EQ("a.example", m_proxies->GetCurProxyServer().m_name);
    // Walking removes nothing from the list, and the text form ends every entry with a semicolon,
    // the last one included.
    EXPECT_EQ("a.example:1;b.example:2;", m_proxies->GetProxyServerList());
}

TEST_F(ProxiesTest, CredentialsBelongToTheCandidateTheyWereCachedFor)
{
    ASSERT_EQ(0, m_proxies->AddProxyServersToList("a.example:1;b.example:2", false));
    bool first = true;
    ASSERT_TRUE(m_proxies->NextProxyServer(first));
    // a.example is the current candidate here, so the cache call below ties the credentials to it.
    EXPECT_FALSE(m_proxies->AreCachedCredsForCurProxy());
    uint8_t user[] = {1, 2, 3};
    _ENCRYPTEDDATA encryptedUser{sizeof(user), user};
    _ENCRYPTEDDATA empty{0, nullptr};
    // One record with bytes is enough to count as cached credentials. An empty record and a null
    // pointer beside it are accepted.
    EXPECT_EQ(0, m_proxies->CacheProxyCredentials(&encryptedUser, &empty, nullptr));
    EXPECT_TRUE(m_proxies->AreCachedCredsForCurProxy());
    ASSERT_TRUE(m_proxies->NextProxyServer(first));
    EXPECT_FALSE(m_proxies->AreCachedCredsForCurProxy());
    // Going back to a.example by way of a new pass finds its credentials again, so moving to
    // b.example hid them without dropping them.
    first = true;
    ASSERT_TRUE(m_proxies->NextProxyServer(first));
    EXPECT_TRUE(m_proxies->AreCachedCredsForCurProxy());
    // The answer also depends on the state: outside CURRENT there is no current proxy to have
    // credentials for, even though they are still cached.
    m_proxies->SetProxyState(CProxyCommonInfo::PROXY_STATE_LISTED);
    EXPECT_FALSE(m_proxies->AreCachedCredsForCurProxy());
    // CURRENT is restored before clearing, so that the false answer below can come only from the
    // cleared cache.
    m_proxies->SetProxyState(CProxyCommonInfo::PROXY_STATE_CURRENT);
    m_proxies->ClearProxyCredentials();
    EXPECT_FALSE(m_proxies->AreCachedCredsForCurProxy());
    // Only empty records: nothing is cached.
    EXPECT_EQ(0, m_proxies->CacheProxyCredentials(&empty, nullptr, nullptr));
    EXPECT_FALSE(m_proxies->AreCachedCredsForCurProxy());
}

TEST_F(ProxiesTest, SingletonIsCountedAndASecondCreationLeavesTheFirstAlone)
{
    m_proxies->AddProxyServersToList("a.example:1", false);
    // A non-null value that is never dereferenced. It makes visible that a failed creation sets
    // the caller's pointer to null.
    CPublicProxies* second = reinterpret_cast<CPublicProxies*>(1);
    EXPECT_EQ(PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS,
              CPublicProxies::CreateSingletonInstance(second, nullptr));
    EXPECT_EQ(nullptr, second);
    // Still the one reference of the first creation: the refused one added nothing.
    EXPECT_EQ(1u, CPublicProxiesCommon::GetAcquisitionCount());

    // Takes the count to 2, and the release below brings it back to 1. The candidate added earlier
    // shows that it is the same object and not a fresh one.
    CPublicProxiesCommon* held = CPublicProxiesCommon::acquireInstance();
    EXPECT_EQ(m_proxies, held);
    EXPECT_EQ(1u, held->GetProxyServers().size());
    held->releaseInstance();
    // The count goes to 2 once more, so of the two releases that follow the first returns this
    // reference and the second deletes the instance.
    EXPECT_EQ(m_proxies, CPublicProxiesCommon::acquireInstance());
    m_proxies->releaseInstance();
    // The release that balances the creation deletes it.
    m_proxies->releaseInstance();
    EXPECT_EQ(nullptr, CPublicProxiesCommon::acquireInstance());
    // Shows that the place is free again after the deletion, and also gives TearDown a live
    // pointer, as m_proxies would otherwise refer to the deleted object.
    EXPECT_EQ(0, CPublicProxies::CreateSingletonInstance(m_proxies, nullptr));
}

// Needs both sources of answers to be absent: no callback is passed, and no preference source may
// be left registered by another test. The settings fixture withdraws its source for that reason.
TEST(PublicProxiesQuestions, WithoutCallbackOrPreferencesTheAnswersAreRefusals)
{
    ScopedLogCapture log;
    CPublicProxies* proxies = nullptr;
    ASSERT_EQ(0, CPublicProxies::CreateSingletonInstance(proxies, nullptr));
    CIPAddrList servers;
    EXPECT_EQ(GLOBAL_ERROR_NOT_IMPLEMENTED, proxies->GetDnsServersForNameResolution(servers));
    // Feasibility is the one question that is answered with yes when there is no callback to ask.
    EXPECT_TRUE(proxies->IsProxyConnectionFeasible(CIPAddr()));
    // Both start as ANY so that the fallback of IPv4 alone is seen to be written although the call
    // reports an error.
    ADDR_FAMILY primary = ADDR_FAMILY_ANY;
    ADDR_FAMILY secondary = ADDR_FAMILY_ANY;
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, proxies->GetProxySupportedIPProtocols(primary, secondary));
    EXPECT_EQ(ADDR_FAMILY_IPV4, primary);
    EXPECT_EQ(ADDR_FAMILY_NONE, secondary);
    // The fallback families are not used for listing: the error stops the call, as it does when a
    // callback returns one.
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, proxies->AddProxyServersToList("a.example:1", false));
    EXPECT_TRUE(proxies->GetProxyServers().empty());
    EXPECT_TRUE(log.logger().Contains("CInstanceSmartPtr<PreferenceMgr>"));
    proxies->releaseInstance();
}

TEST(ProxyExceptions, CommaListsBecomeSemicolonListsWithWildcardDomains)
{
    // A domain gets its star only when a comma stands before it. In ".a,b,.c" the first domain
    // stays ".a", the comma before b becomes a semicolon, and ",.c" becomes ";*.c". Text without
    // commas is left as it is.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a,.b", "a;*.b"}, {".a,b,.c", ".a;b;*.c"}, {"a;b", "a;b"}, {"a,", "a;"}};
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(0, CProxyCommonInfo::convertNoProxyStringFormat(text));
        EXPECT_EQ(c.out, text) << c.in;
    }
}

TEST_F(ProxiesTest, GatewayBypassRules)
{
    long rc = 0;
    CIPAddr gatewayAddress(rc, "192.0.2.9");
    // What the rows fix: <local> matches a name without dots and counts only as the last entry. An
    // exception with a port needs the same port, while one without a port matches regardless.
    // Names are compared with case. A literal address matches only when the gateway carries that
    // address.
    struct Case {
        const char* gateway;
        bool withAddress;
        const char* exceptions;
        bool bypass;
    } cases[] = {
        {"https://intranet", false, "<local>", true},
        {"https://intranet", false, "*.example.com;<local>", true},
        {"https://vpn.example.com", false, "<local>", false},
        {"https://intranet", false, "<local>;other", false},
        {"https://vpn.example.com:443", false, "*.example.com:443", true},
        {"https://vpn.example.com:8443", false, "*.example.com:443", false},
        {"https://vpn.example.com", false, "*.example.com", true},
        {"https://vpn.example.com", false, "*.Example.com", false},
        {"https://vpn.example.com", true, "192.0.2.9", true},
        {"https://vpn.example.com", false, "192.0.2.9", false},
        {"https://vpn.example.com", false, "https://vpn.example.com;;bad:port:x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.gateway) + " / " + c.exceptions);
        long built = 0;
        CHostLocator gateway(built, c.gateway, c.withAddress ? &gatewayAddress : nullptr, nullptr, false,
                             nullptr, ADDR_FAMILY_ANY, CHostLocator::DEFAULT_TIMEOUT_MS);
        ASSERT_EQ(0, built);
        // Set back for every row, because a BYPASS from the row before would otherwise pass for a
        // match. A row that does not match must leave LISTED untouched.
        m_proxies->SetProxyState(CProxyCommonInfo::PROXY_STATE_LISTED);
        std::string exceptions = c.exceptions;
        // The return value is 0 with and without a match, so the verdict has to be read from the
        // state.
        EXPECT_EQ(0, m_proxies->determineSGProxyBypass(gateway, exceptions));
        EXPECT_EQ(c.bypass ? CProxyCommonInfo::PROXY_STATE_BYPASS : CProxyCommonInfo::PROXY_STATE_LISTED,
                  m_proxies->GetProxyState());
    }
    std::string none;
    long built = 0;
    CHostLocator gateway(built, "https://intranet", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(PROXYCOMMON_ERROR_BAD_PARAMETER, m_proxies->determineSGProxyBypass(gateway, none));
}

// The preference manager's answers, as the API core will pass them.
class Preferences : public IProxyPreferenceSource {
public:
    long GetSupportedIPProtocols(ADDR_FAMILY& p, ADDR_FAMILY& s) override
    {
        p = ADDR_FAMILY_IPV4;
        s = ADDR_FAMILY_IPV6;
        return 0;
    }
    // An entry that was never set is an error and leaves value alone, while one set to an empty
    // text is a success. The tests use both cases.
    long getPreferenceValue(PreferenceId id, std::string& value) override
    {
        auto found = values.find(id);
        if (found == values.end()) {
            return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
        }
        value = found->second;
        return 0;
    }
    bool isUserControllable(PreferenceId) override { return userControllable; }
    // Reports success even when no host was set, so it is up to the caller to judge whether the
    // host and port can be used.
    long getGlobalProxyHostAndPort(std::string& host, std::string& port) override
    {
        host = globalHost;
        port = globalPort;
        return 0;
    }
    std::map<PreferenceId, std::string> values;
    bool userControllable = true;
    std::string globalHost;
    std::string globalPort;
};

// The system settings come from a dynamic-store document of the test's own.
class ProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CPublicProxies::SetPreferenceSource(&m_preferences);
        ASSERT_EQ(0, CPublicProxies::CreateSingletonInstance(m_proxies, nullptr));
        // Starts from an empty proxy dictionary, so the machine's own settings cannot influence a
        // test.
        UseSystemProxies("{}");
    }
    void TearDown() override
    {
        // The instance goes first, while its source is still registered. The source is then
        // withdrawn because m_preferences dies with the fixture and later tests run in the same
        // process.
        m_proxies->releaseInstance();
        CPublicProxies::SetPreferenceSource(nullptr);
    }
    void UseSystemProxies(const std::string& proxiesJson)
    {
        // The stream is a temporary and closes at the end of the statement, so the document is
        // complete on disk before the store is pointed at it.
        std::ofstream(m_dir.file("store.json"))
            << "{\"State:/Network/Global/Proxies\": " << proxiesJson << "}";
        Platform::CDynamicStore::UseFile(m_dir.file("store.json"));
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& server : m_proxies->GetProxyServers()) {
            names.push_back(server.m_name + ":" + std::to_string(server.m_port));
        }
        return names;
    }

    ScopedLogCapture m_log;
    ScopedTempDir m_dir;
    Preferences m_preferences;
    CPublicProxies* m_proxies = nullptr;
};

// The mixed case is deliberate: the system reader hands the name on as written, while the
// candidate list ends up with sys.example.
const char kSystemProxies[] = R"({"HTTPSEnable": 1, "HTTPSProxy": "Sys.Example", "HTTPSPort": 3128,
                                   "ExceptionsList": ["*.corp.example", "intranet"]})";

TEST_F(ProxySettingsTest, OverrideTakesThePublicProxyAddressThenTheGlobalFile)
{
    m_preferences.values[ProxySettings] = "Override";
    m_preferences.values[PublicProxyServerAddress] = "https=pref.example:8080";
    // ObtainProxySettings reads the preferences and fixes the type, and DetermineProxyServers then
    // builds the list from what was obtained, so the two are called in this order.
    ASSERT_EQ(0, m_proxies->ObtainProxySettings(false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_SETTINGS_FIXED, m_proxies->GetSettingsType());
    EXPECT_EQ(0, m_proxies->DetermineProxyServers(nullptr, false));
    EXPECT_EQ((std::vector<std::string>{"pref.example:8080"}), Names());

    m_preferences.values[PublicProxyServerAddress] = "";
    // With no public address set, the host and port of the global file take its place. An IPv6
    // host gets brackets when the two are joined: 2001:db8::8 and 81 become "[2001:db8::8]:81;".
    m_preferences.globalHost = "2001:db8::8";
    m_preferences.globalPort = "81";
    ASSERT_EQ(0, m_proxies->ObtainProxySettings(false));
    EXPECT_EQ("[2001:db8::8]:81;", m_proxies->GetPreferenceProxyString());
    EXPECT_EQ(CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE, m_proxies->GetProxyPreference());

    // Not user-controllable: the global file is not read, and the system decides.
    m_preferences.userControllable = false;
    ASSERT_EQ(0, m_proxies->ObtainProxySettings(false));
    // The preference still says Override, but with no address left to override with, the effective
    // choice falls back to the system.
    EXPECT_EQ(CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, m_proxies->GetProxyPreference());
    EXPECT_TRUE(m_log.logger().Contains("Proxy Override selected without a valid proxy address"));
}

TEST_F(ProxySettingsTest, NativeTakesTheSystemProxyAndItsExceptions)
{
    UseSystemProxies(kSystemProxies);
    m_preferences.values[ProxySettings] = "Native";
    ASSERT_EQ(0, m_proxies->ObtainProxySettings(false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_SETTINGS_FIXED, m_proxies->GetSettingsType());

    long rc = 0;
    CHostLocator elsewhere(rc, "https://vpn.example.net", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY,
                           5000);
    // The gateway lies outside both exceptions, so the system proxy is listed and the state ends
    // as LISTED.
    EXPECT_EQ(0, m_proxies->DetermineProxyServers(&elsewhere, false));
    EXPECT_EQ((std::vector<std::string>{"sys.example:3128"}), Names());
    EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_LISTED, m_proxies->GetProxyState());
    EXPECT_TRUE(m_log.logger().Contains("proxy server configuration from the operating system"));

    // This host falls under *.corp.example from the system's exception list, which turns the same
    // settings into a bypass.
    CHostLocator inside(rc, "https://vpn.corp.example", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY,
                        5000);
    EXPECT_EQ(0, m_proxies->DetermineProxyServers(&inside, false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_BYPASS, m_proxies->GetProxyState());
}

TEST_F(ProxySettingsTest, SystemWithoutAFixedProxyGivesNone)
{
    // The first row has a complete host and port but is switched off, and that alone makes the
    // settings direct.
    struct Case {
        const char* system;
        CProxyCommonInfo::PROXY_SETTINGS_TYPE type;
    } cases[] = {
        {R"({"HTTPSEnable": 0, "HTTPSProxy": "sys.example", "HTTPSPort": 3128})",
         CProxyCommonInfo::PROXY_SETTINGS_DIRECT},
        {"{}", CProxyCommonInfo::PROXY_SETTINGS_DIRECT},
    };
    m_preferences.values[ProxySettings] = "Native";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        UseSystemProxies(c.system);
        ASSERT_EQ(0, m_proxies->ObtainProxySettings(false));
        EXPECT_EQ(c.type, m_proxies->GetSettingsType());
        // Direct settings are reported as an error here, whereas the ignore preference in the next
        // test returns 0 with an equally empty list. Callers have to tell the two apart.
        EXPECT_EQ(PROXYCOMMON_ERROR_NO_PROXY_SERVER, m_proxies->DetermineProxyServers(nullptr, false));
        EXPECT_TRUE(m_proxies->GetProxyServers().empty());
    }
}

TEST_F(ProxySettingsTest, IgnoreProxyAndMissingSettingsUseNoProxy)
{
    m_preferences.values[ProxySettings] = "IgnoreProxy";
    // A usable system proxy is in place, so the empty list below comes from the preference and not
    // from a lack of settings.
    UseSystemProxies(kSystemProxies);
    ASSERT_EQ(0, m_proxies->ObtainProxySettings(false));
    EXPECT_EQ(CProxyCommonInfo::PROXY_PREFERENCE_IGNORE, m_proxies->GetProxyPreference());
    EXPECT_EQ(0, m_proxies->DetermineProxyServers(nullptr, false));
    EXPECT_TRUE(m_proxies->GetProxyServers().empty());
    EXPECT_EQ(CProxyCommonInfo::PROXY_STATE_RESET, m_proxies->GetProxyState());

    // A preference this platform knows but nobody set is a failure.
    m_preferences.values.erase(ProxySettings);
    EXPECT_EQ(PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND, m_proxies->ObtainProxySettings(false));
}

TEST(MacProxyUtility, ReadsTheSystemProxyDictionary)
{
    ScopedLogCapture log;
    ScopedTempDir dir;
    // The rows show which parts survive a failure. A port may be a number or numeric text. A port
    // that is not numeric yields no proxy text at all, but an exception list of the wrong shape
    // still leaves "https=p:1;" in place beside its error. Without a proxy host the exceptions are
    // not returned either, and the fixed flag follows HTTPSEnable alone.
    struct Case {
        const char* proxies;  // null: no Proxies entry at all
        long rc;
        const char* proxyText;
        const char* exceptions;
        bool fixed;
    } cases[] = {
        {kSystemProxies, 0, "https=Sys.Example:3128;", "*.corp.example intranet", true},
        {R"({"HTTPSProxy": "p", "HTTPSPort": "8080"})", 0, "https=p:8080;", "", false},
        {R"({"HTTPSProxy": "p", "HTTPSPort": "eighty"})", MACPROXYUTILITY_ERROR_NO_PROXY_PORT, "", "", false},
        {R"({"HTTPSProxy": "p", "HTTPSPort": 1, "ExceptionsList": [["nested"]]})",
         MACPROXYUTILITY_ERROR_NO_PROXY_BYPASS, "https=p:1;", "", false},
        {R"({"HTTPSEnable": 1, "ExceptionsList": ["x"]})", 0, "", "", true},
        {nullptr, MACPROXYUTILITY_ERROR_SYS_CONF_FAILED, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxies ? c.proxies : "none");
        std::ofstream(dir.file("store.json"))
            << (c.proxies ? std::string("{\"State:/Network/Global/Proxies\": ") + c.proxies + "}" : "{}");
        Platform::CDynamicStore::UseFile(dir.file("store.json"));
        // Created after the store points to this row's document, and anew for each row, so nothing
        // read earlier can carry over.
        CMacProxyUtility system;
        std::string proxies;
        std::string exceptions;
        EXPECT_EQ(c.rc, system.GetMacSystemProxyStrings(proxies, exceptions));
        EXPECT_EQ(c.proxyText, proxies);
        EXPECT_EQ(c.exceptions, exceptions);
        EXPECT_EQ(c.fixed, system.IsMacProxySettingFixedLocal());
    }
}

TEST(MacProxyUtility, AutomaticConfigurationUrlDecidesLocalOrRemote)
{
    ScopedTempDir dir;
    // The scheme of the URL decides: file gives local, http gives remote. When automatic
    // configuration is switched off both answers are false, but the URL can still be read.
    struct Case {
        const char* proxies;
        bool local;
        bool remote;
        const char* url;
    } cases[] = {
        {R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "file:///etc/proxy.pac"})", true, false,
         "file:///etc/proxy.pac"},
        {R"({"ProxyAutoConfigEnable": 1, "ProxyAutoConfigURLString": "http://wpad/wpad.dat"})", false, true,
         "http://wpad/wpad.dat"},
        {R"({"ProxyAutoConfigEnable": 0, "ProxyAutoConfigURLString": "http://wpad/wpad.dat"})", false, false,
         "http://wpad/wpad.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxies);
        std::ofstream(dir.file("store.json")) << "{\"State:/Network/Global/Proxies\": " << c.proxies << "}";
        Platform::CDynamicStore::UseFile(dir.file("store.json"));
        CMacProxyUtility system;
        EXPECT_EQ(c.local, system.IsMacProxySettingLocalPacFile());
        EXPECT_EQ(c.remote, system.IsMacProxySettingRemotePacFile());
        EXPECT_EQ(c.url, system.macGetPACUrl());
        // Autodetection has to stay false even for a URL whose host is called wpad, since a
        // configured URL is not the same as detection.
        EXPECT_FALSE(system.IsMacProxySettingAutodetect());
    }
}

}  // namespace
