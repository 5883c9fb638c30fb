#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/AHS/AHSSettings.h"
#include "Api/AHS/HeadendSelection.h"
#include "Api/AHS/IHeadendSelectionOwner.h"
#include "Api/AHS/SelectionCache.h"
#include "Api/ApiThread.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/HttpProbe.h"
#include "Common/IP/PeerProcess.h"
#include "Common/Utility/ManualLock.h"
#include "Platform/DynamicStore.h"
#include "include/ResultCodes.h"
#include "peers/HostileHttpPeer.h"
#include "peers/NtlmProxyPeer.h"
#include "support/Namespace.h"
#include "support/PreferenceFixture.h"
#include "support/ExternalTool.h"
#include "support/ScopedExecutionContext.h"
#include "support/ScopedSessionKey.h"
#include "support/TestNetwork.h"
#include "support/WaitFor.h"

namespace {

// Runs in the cache's write of its text, on the writing thread; set by a
// test while no run is alive.
std::function<void()> g_onCacheWrite;

// The cache's view of the preference manager, answered by the real manager.
class ManagerSource : public ISelectionCachePrefSource {
public:
    long getAHSCacheXML(std::string& text) override
    {
        return WithManager([&](PreferenceMgr& manager) {
            return manager.getAutomaticPreferenceValue(PreferenceScope_Global, HeadendSelectionCache, text);
        });
    }
    long setAHSCacheXML(const std::string& text) override
    {
        if (g_onCacheWrite) {
            g_onCacheWrite();
        }
        return WithManager([&](PreferenceMgr& manager) {
            return manager.setAutomaticPreferenceValue(PreferenceScope_Global, HeadendSelectionCache, text);
        });
    }
    long getLocalPolicyInfo(LocalQZPolicyInfo& info) override
    {
        return WithManager([&](PreferenceMgr& manager) { return manager.getLocalPolicyInfo(info); });
    }

private:
    template <typename Body>
    static long WithManager(Body body)
    {
        PreferenceMgr* manager = PreferenceMgr::acquireInstance();
        if (manager == nullptr) {
            return PREFERENCEMGR_ERROR_NO_INSTANCE;
        }
        long rc = body(*manager);
        manager->releaseInstance();
        return rc;
    }
};

struct Delivery {
    unsigned int reason = 0;
    std::vector<std::string> hosts;
    long rc = 0;
    std::string realm;
    std::string proxyServer;
};

class RecordingOwner : public IHeadendSelectionOwner {
public:
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long rc,
                         const std::string& realm, const std::string& proxyServer) override
    {
        CManualLockGuard guard(m_lock);
        m_deliveries.push_back(Delivery{reason, hosts, rc, realm, proxyServer});
    }
    std::vector<Delivery> Deliveries()
    {
        CManualLockGuard guard(m_lock);
        return m_deliveries;
    }

private:
    CManualLock m_lock;
    std::vector<Delivery> m_deliveries;
};

// A stand-in headend: plain HTTP on its own loopback address, answering
// after its delay.
struct Headend {
    Headend(std::string address_, std::string name_, int delayMs_, std::string status_ = "200",
            std::string header_ = "")
        : address(address_), name(name_), delayMs(delayMs_), status(status_), header(header_)
    {}
    std::string address;  // in the hosts file as <name>.test
    std::string name;
    int delayMs;
    std::string status;
    std::string header;
};

const char kPort[] = "8081";

std::string Entry(const std::string& name) { return name + ".test:" + kPort; }

// Every name of the stand-ins resolves through the hosts file; "nowhere.test" does not.
const char kHosts[] =
    "127.0.0.1 localhost\n127.0.0.2 fast.test\n127.0.0.3 mid.test\n127.0.0.4 slow.test\n"
    "127.0.0.5 last.test\n127.0.0.9 refused.test\n";

// One DNS server on interface d0, so the cache has a network to key its entries by.
const char kNetwork[] = R"({
  "Setup:/Network/Service/S1/Interface": {"DeviceName": "d0"},
  "State:/Network/Service/S1/DNS": {"DomainName": "corp", "ServerAddresses": ["10.0.0.1"]}
})";

const char kSelectionEnabled[] =
    "<EnableAutomaticServerSelection UserControllable=\"false\">true</EnableAutomaticServerSelection>";

// A run's overall timer, and its probes' connect time-outs, in the tests
// that are not about them: far beyond the stand-ins' delays (a test probe
// and three probes of at most 620 ms) and a loopback connect, so that
// however loaded the machine is every stand-in's probes end first and the
// run ends with them, not at the timer; and below the wait in Run, so that
// a run that never ends still fails the test.
const uint32_t kTimerBeyondTheProbesMs = 20000;

class HeadendSelectionTest : public testprefs::PreferenceFixture {
protected:
    HeadendSelectionTest()
    {
        HS_SETTINGS& defaults = CAHSSettings::sm_defaults;
        defaults.selectionTimeoutMs = kTimerBeyondTheProbesMs;
        defaults.reconnectSelectionTimeoutMs = kTimerBeyondTheProbesMs;
        defaults.pingTimeoutMs = kTimerBeyondTheProbesMs;
        defaults.testPingTimeoutMs = kTimerBeyondTheProbesMs;
    }

    // For the tests of the timer's end of a run: the product's limits.
    static void ProductTimers() { CAHSSettings::ResetDefaultsForTesting(); }

    // Profile host entries for the names, each at its own stand-in's address.
    static std::string HostEntries(const std::vector<std::string>& names)
    {
        std::string entries;
        for (const std::string& name : names) {
            entries += "<HostEntry><HostName>" + name + "</HostName><HostAddress>" + Entry(name) +
                       "</HostAddress></HostEntry>";
        }
        return entries;
    }

    // Inside the private namespaces: the network, the cache's preference
    // source, the manager over the written profile, the stand-ins and the
    // API context the run's timer joins; then the body.
    void InWorld(const std::vector<Headend>& headends, const std::function<void()>& body)
    {
        testns::Options options;
        options.hasHosts = true;
        options.hosts = kHosts;
        RUN_ISOLATED(options, [&] {
            ASSERT_TRUE(testnet::Sh("mount -t sysfs none /sys"));
            ASSERT_TRUE(
                testnet::Sh("ip link add d0 type veth peer name pd0 && ip addr add 10.9.0.1/24 dev d0 "
                            "&& ip link set pd0 up && ip link set d0 up"));
            ASSERT_TRUE(testnet::WaitForLinksUp({"d0", "pd0"}));
            ASSERT_TRUE(WriteFileBytes(m_root.file("store.json"), kNetwork));
            Platform::CDynamicStore::UseFile(m_root.file("store.json"));
            ManagerSource source;
            CSelectionCache::SetPreferenceSource(&source);
            Create();
            std::vector<std::unique_ptr<iptest::PeerProcess>> peers;
            for (const Headend& headend : headends) {
                peers.emplace_back(new iptest::PeerProcess);
                std::vector<std::string> args = {
                    judge::Python(),
                    std::string(VPN_TEST_SOURCE_DIR) + "/peers/delayed_http_peer.py",
                    headend.address,
                    kPort,
                    std::to_string(headend.delayMs),
                    headend.status};
                if (!headend.header.empty()) {
                    args.push_back(headend.header);
                }
                ASSERT_TRUE(peers.back()->Start(args, "", "ready")) << peers.back()->Err();
            }
            m_peers = &peers;
            body();
            m_peers = nullptr;
            Release();
            CSelectionCache::SetPreferenceSource(nullptr);
        });
    }

    void StopPeers()
    {
        for (auto& peer : *m_peers) {
            peer->Stop();
        }
    }

    // One whole run, started as the client API front starts it: built on
    // the context's thread, proxy handed over before its thread starts.
    // Pumps the context until the result arrives, then waits for the run to end.
    Delivery Run(const std::string& lastHeadend, uint32_t reason, ProxyIfc* proxy = nullptr)
    {
        long rc = 0;
        CHeadendSelection* run = new CHeadendSelection(&m_owner, lastHeadend, reason, rc);
        EXPECT_EQ(rc, 0);
        if (rc != 0) {
            delete run;
            return Delivery();
        }
        run->SetProxy(proxy);
        const size_t before = m_owner.Deliveries().size();
        ApiThread thread(run);
        thread.start();
        // The test's thread is the context's loop: it fires the run's timer too.
        CExecutionContext* context = CExecutionContext::acquireInstance(m_context.id());
        EXPECT_TRUE(testwait::WaitUntil([&] {
            EXPECT_EQ(context->WaitOnTimersAndEvents(true), 0);
            return m_owner.Deliveries().size() > before;
        }));
        context->releaseInstance();
        thread.join();
        std::vector<Delivery> deliveries = m_owner.Deliveries();
        EXPECT_EQ(deliveries.size(), before + 1) << "one delivery per run";
        return deliveries.empty() ? Delivery() : deliveries.back();
    }

    std::string CacheText()
    {
        std::string text;
        EXPECT_EQ(m_mgr->getAutomaticPreferenceValue(PreferenceScope_Global, HeadendSelectionCache, text), 0);
        return text;
    }

    RecordingOwner m_owner;
    ScopedExecutionContext m_context;
    std::vector<std::unique_ptr<iptest::PeerProcess>>* m_peers = nullptr;
};

// Three headends answering after different delays come back fastest first;
// the fresh result goes into the global preferences and answers the next
// run, even when no headend answers any more. The delays lie 300 ms apart,
// which every probe of a headend would have to lose to scheduling for the
// order to flip.
TEST_F(HeadendSelectionTest, ProbedRunOrdersByMeasuredDelayAndTheCacheAnswersTheNext)
{
    WriteProfile(kSelectionEnabled, HostEntries({"slow", "fast", "mid"}));
    InWorld({{"127.0.0.2", "fast", 20}, {"127.0.0.3", "mid", 320}, {"127.0.0.4", "slow", 620}}, [&] {
        const std::vector<std::string> expected = {Entry("fast"), Entry("mid"), Entry("slow")};
        Delivery probed = Run("slow", CHeadendSelection::REASON_CONNECTION);
        EXPECT_EQ(probed.rc, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
        EXPECT_EQ(probed.hosts, expected);
        EXPECT_EQ(probed.reason, CHeadendSelection::REASON_CONNECTION);
        const std::string cache = CacheText();
        for (const std::string& name : expected) {
            EXPECT_NE(cache.find("<Headend>" + name), std::string::npos) << cache;
        }

        StopPeers();
        Delivery cached = Run("slow", CHeadendSelection::REASON_PREFERENCES_CHANGE);
        EXPECT_EQ(cached.rc, 0);
        EXPECT_EQ(cached.hosts, expected);
        EXPECT_EQ(cached.reason, CHeadendSelection::REASON_PREFERENCES_CHANGE);
    });
}

// A headend that refuses connections and one whose name does not resolve
// give no result; the one that answers is the whole list.
TEST_F(HeadendSelectionTest, UnreachableAndUnresolvableHeadendsAreLeftOut)
{
    WriteProfile(kSelectionEnabled, HostEntries({"fast", "refused", "nowhere"}));
    InWorld({{"127.0.0.2", "fast", 20}}, [&] {
        Delivery delivery = Run("fast", CHeadendSelection::REASON_CONNECTION);
        EXPECT_EQ(delivery.rc, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
        EXPECT_EQ(delivery.hosts, std::vector<std::string>{Entry("fast")});
    });
}

// With no headend answering and no last headend named, the run fails and
// falls back to the first headend, which its test probe was sent to.
TEST_F(HeadendSelectionTest, NoAnswerFallsBackToTheFirstHeadend)
{
    WriteProfile(kSelectionEnabled, HostEntries({"refused", "nowhere"}));
    InWorld({}, [&] {
        Delivery delivery = Run("", CHeadendSelection::REASON_CONNECTION);
        EXPECT_EQ(delivery.rc, HEADENDSELECTION_ERROR_SELECTION_FAILURE);
        EXPECT_EQ(delivery.hosts, std::vector<std::string>{Entry("nowhere")});
        EXPECT_EQ(CacheText().find("<Headend>"), std::string::npos);
    });
}

// After a reconnection the last headend stays first while it is within the
// improvement margin of the best; after any other reason, or beyond the
// margin, the list is in delay order. A headend's time is the best of its
// probes, and the margins are wide against the delays so that a busy
// machine's scheduling cannot flip the order: kept at 30 times the best's
// delay against a margin of 101 times, so every probe of the last headend
// would have to be late by 1.4 s; left at 30 times against 1.1, or put in
// delay order, only if every probe of the fast one were late by half a
// second.
TEST_F(HeadendSelectionTest, ReconnectionKeepsTheLastHeadendWithinTheMargin)
{
    struct Case {
        uint32_t reason;
        int improvement;  // percent
        int fastDelayMs;
        int lastDelayMs;
        bool lastFirst;
    };
    const Case cases[] = {
        {CHeadendSelection::REASON_RECONNECTION, 10000, 20, 600, true},
        {CHeadendSelection::REASON_RECONNECTION, 10, 20, 600, false},
        {CHeadendSelection::REASON_CONNECTION, 10000, 20, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reason " + std::to_string(c.reason) + ", margin " + std::to_string(c.improvement) +
                     "%, fast after " + std::to_string(c.fastDelayMs) + ", last after " +
                     std::to_string(c.lastDelayMs));
        WriteProfile("<EnableAutomaticServerSelection UserControllable=\"false\">true"
                     "<AutoServerSelectionImprovement>" +
                         std::to_string(c.improvement) +
                         "</AutoServerSelectionImprovement></EnableAutomaticServerSelection>",
                     HostEntries({"fast", "last"}));
        InWorld({{"127.0.0.2", "fast", c.fastDelayMs}, {"127.0.0.5", "last", c.lastDelayMs}}, [&] {
            Delivery delivery = Run("LAST", c.reason);
            EXPECT_EQ(delivery.rc, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
            const std::vector<std::string> expected =
                c.lastFirst ? std::vector<std::string>{Entry("last"), Entry("fast")}
                            : std::vector<std::string>{Entry("fast"), Entry("last")};
            EXPECT_EQ(delivery.hosts, expected);
        });
    }
}

// A test probe answered 407 delivers the proxy's realm without probing and
// without caching anything.
TEST_F(HeadendSelectionTest, AuthenticatingProxyDeliversItsRealm)
{
    WriteProfile(kSelectionEnabled, HostEntries({"fast", "last"}));
    InWorld({{"127.0.0.2", "fast", 20},
             {"127.0.0.5", "last", 20, "407", "Proxy-Authenticate: Basic realm=corp-proxy"}},
            [&] {
                Delivery delivery = Run("last", CHeadendSelection::REASON_CONNECTION);
                EXPECT_EQ(delivery.rc, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED);
                EXPECT_TRUE(delivery.hosts.empty());
                EXPECT_EQ(delivery.realm, "corp-proxy");
                EXPECT_EQ(CacheText().find("<Headend>"), std::string::npos);
            });
}

// The reconnection timer (2 s) ends the run while a slow headend is still
// being probed: only the headend that had handed over its result is
// delivered, once, and the run still waits for its probe threads.
TEST_F(HeadendSelectionTest, TimerEndsTheRunWhileProbesStillRun)
{
    ProductTimers();
    WriteProfile(kSelectionEnabled, HostEntries({"fast", "slow"}));
    InWorld({{"127.0.0.2", "fast", 20}, {"127.0.0.4", "slow", 1500}}, [&] {
        Delivery delivery = Run("slow", CHeadendSelection::REASON_RECONNECTION);
        EXPECT_EQ(delivery.rc, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
        EXPECT_EQ(delivery.hosts, std::vector<std::string>{Entry("fast")});
        // Results arriving after the end are neither delivered nor cached.
        EXPECT_EQ(CacheText().find("<Headend>" + Entry("slow")), std::string::npos) << CacheText();
    });
}

// A headend that trickles its answer (a header byte every 200 ms) holds
// neither the end of a run nor a stop: the probes end with the overall
// timer (2 s after a reconnection), or within about a second of the
// starter's stop request, and the run delivers the fall-back. A probe that
// held on would read for ever: the test then closes the headend, after a
// wait far beyond those ends, and fails.
TEST_F(HeadendSelectionTest, TricklingHeadendHoldsNeitherTheRunsEndNorAStop)
{
    ProductTimers();
    WriteProfile(kSelectionEnabled, HostEntries({"slow"}));
    InWorld({}, [&] {
        peers::HostileHttpPeer trickling;
        ASSERT_TRUE(trickling.Start("trickle", 200, {}, "127.0.0.4", std::atoi(kPort))) << trickling.Err();

        Delivery ended;
        const bool unaided = testwait::ReturnsUnaided(
            [&] { ended = Run("slow", CHeadendSelection::REASON_RECONNECTION); }, [&] { trickling.Stop(); });
        EXPECT_EQ(ended.rc, HEADENDSELECTION_ERROR_SELECTION_FAILURE);
        EXPECT_EQ(ended.hosts, std::vector<std::string>{Entry("slow")});
        ASSERT_TRUE(unaided) << "the trickling headend held the run past its timer";

        // Stopped while its probe waits on the headend, in a run whose timer
        // (and so its probes' limit) lies far beyond the wait for the stop:
        // only the stop can end it.
        CAHSSettings::sm_defaults.selectionTimeoutMs = 300000;
        const int requestsBefore = trickling.RequestsRead();
        long rc = 0;
        CHeadendSelection* run =
            new CHeadendSelection(&m_owner, "slow", CHeadendSelection::REASON_CONNECTION, rc);
        ASSERT_EQ(rc, 0);
        auto stop = std::make_shared<std::atomic<bool>>(false);
        run->SetStopRequest(stop);
        ApiThread thread(run);
        thread.start();
        EXPECT_TRUE(testwait::WaitUntil([&] { return trickling.RequestsRead() > requestsBefore; }));
        EXPECT_TRUE(testwait::ReturnsUnaided(
            [&] {
                stop->store(true);
                thread.join();
            },
            [&] { trickling.Stop(); }))
            << "the stop did not end the run";
    });
}

// The cache's text is written with none of the run's locks held: the
// write takes the preference locks, which come before them in the lock
// order. While the write is under way, another thread's end of the run
// (the timer's finishAHS) gets through; a write made under the finish lock
// would hold it back.
TEST_F(HeadendSelectionTest, TheCacheIsWrittenOutsideTheRunsLocks)
{
    WriteProfile(kSelectionEnabled, HostEntries({"fast"}));
    InWorld({{"127.0.0.2", "fast", 20}}, [&] {
        long rc = 0;
        CHeadendSelection* run = new CHeadendSelection(&m_owner, "fast", CHeadendSelection::REASON_CONNECTION, rc);
        ASSERT_EQ(rc, 0);
        int writes = 0;
        bool otherEndGotThrough = false;
        std::thread otherEnd;
        std::atomic<bool> otherEndReturned{false};
        g_onCacheWrite = [&] {
            ++writes;
            otherEnd = std::thread([&] {
                run->finishAHS(false, HEADENDSELECTION_ERROR_TIMEOUT, std::string(), std::string());
                otherEndReturned = true;
            });
            otherEndGotThrough = testwait::WaitUntil([&] { return otherEndReturned.load(); });
        };
        std::vector<std::string> hosts;
        std::string realm;
        std::string proxyServer;
        // The run's own steps on this thread, so that it lives until deleted here.
        rc = run->selectHeadend(hosts, realm, proxyServer);
        EXPECT_EQ(rc, 0);
        run->finishAHS(true, rc, realm, proxyServer);
        EXPECT_TRUE(testwait::WaitUntil([&] { return !m_owner.Deliveries().empty(); }));
        delete run;
        if (otherEnd.joinable()) {
            otherEnd.join();
        }
        g_onCacheWrite = nullptr;
        EXPECT_EQ(writes, 1);
        EXPECT_TRUE(otherEndGotThrough) << "the cache was written under the run's finish lock";
        ASSERT_EQ(m_owner.Deliveries().size(), 1u);
        EXPECT_EQ(m_owner.Deliveries()[0].rc, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
        EXPECT_NE(CacheText().find("<Headend>" + Entry("fast")), std::string::npos) << CacheText();
    });
}

// Without a headend that allows selection the run fails with the fall-back
// rules; a second run cannot be built while one is alive.
TEST_F(HeadendSelectionTest, NoSelectableHeadendsAndOneRunAtATime)
{
    WriteProfile(
        "<EnableAutomaticServerSelection UserControllable=\"false\">false"
        "</EnableAutomaticServerSelection>",
        HostEntries({"fast"}));
    InWorld({}, [&] {
        long rc = 0;
        std::unique_ptr<CHeadendSelection> first(new CHeadendSelection(&m_owner, "fast", 0, rc));
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(first->getKnownHeadends(), "");
        long second = 0;
        std::unique_ptr<CHeadendSelection> other(new CHeadendSelection(&m_owner, "fast", 0, second));
        EXPECT_EQ(second, SELECTIONCACHE_ERROR_ALREADY_INITIALIZED);
        other.reset();
        first.reset();

        Delivery delivery = Run("fast", CHeadendSelection::REASON_CONNECTION);
        EXPECT_EQ(delivery.rc, HEADENDSELECTION_ERROR_NO_HEADENDS);
        EXPECT_TRUE(delivery.hosts.empty());
    });
}

// Host entries are walked in the order of their lower-cased names; the
// known-headends text puts the last of them first.
TEST_F(HeadendSelectionTest, KnownHeadendsFollowLowerCasedHostNames)
{
    WriteProfile(
        kSelectionEnabled,
        "<HostEntry><HostName>Beta</HostName><HostAddress>Beta.Test</HostAddress></HostEntry>"
        "<HostEntry><HostName>alpha</HostName><HostAddress>alpha.test:8443</HostAddress></HostEntry>");
    InWorld({}, [&] {
        long rc = 0;
        std::unique_ptr<CHeadendSelection> run(new CHeadendSelection(&m_owner, "", 0, rc));
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(run->getKnownHeadends(), "beta.test;alpha.test:8443;");
    });
}

// The proxy server the test probe falls back to: the global file's proxy,
// and only when the preferences override the proxy.
TEST_F(HeadendSelectionTest, ProxyServerComesFromTheGlobalFileOnOverride)
{
    struct Case {
        std::string setting;
        std::string port;
        std::string expected;
    };
    const Case cases[] = {
        {"Override", "3128", "http=http://proxy.test:3128"},
        {"Override", "", "http=http://proxy.test"},
        {"Native", "3128", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting + " " + c.port);
        WriteProfile("<ProxySettings>" + c.setting + "</ProxySettings>");
        ASSERT_TRUE(
            WriteFileBytes(GlobalFilePath(),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n"
                           "<ProxyHost>proxy.test</ProxyHost>\n" +
                               (c.port.empty() ? std::string() : "<ProxyPort>" + c.port + "</ProxyPort>\n") +
                               "<ControllablePreferences></ControllablePreferences>\n"
                               "</KeystrandPreferences>\n"));
        Create();
        ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        EXPECT_EQ(CHeadendSelection::getProxyServer(), c.expected);
        Release();
    }
}

// The metric of one headend's probe times.
// The test probe's proxy record: the run's own proxy, when it names a host,
// is the server (named without a port where it names none, left to
// libcurl's default, which its credentials' binding fills in), in place of
// the configured one; its credentials make the probe HTTPS to 443, and go
// only to the proxy they were typed for (never with settings that name none,
// nor once pointed at another host or port; a host in another case is the
// same).
// The probe's session answers Basic as readily as NTLM, so a password typed
// for NTLM goes in NTLM alone, whatever scheme the settings name now.
TEST_F(HeadendSelectionTest, TestPingProxyRecordFollowsTheRunsProxy)
{
    struct Case {
        const char* name;
        bool hasProxy;
        std::string host;
        std::string user;
        ProxyType typedFor;
        ProxyType asked;
        bool handed;
        bool ntlmOnly;
        bool fromProxyIfc;
        std::string server;
        uint16_t port;
        bool secure;
        std::string pointedAt = "";  // the host the settings name after the typing
        std::string typedPort = "";  // the settings' port at the typing, and after it
        std::string portNow = "";
    };
    const std::string configured = "http=http://proxy.test:3128";
    const Case cases[] = {
        {"no proxy object", false, "", "", Proxy_Basic, Proxy_Basic, false, false, false, configured, 8081,
         false},
        {"proxy names a host", true, "corp-proxy", "", Proxy_Basic, Proxy_Basic, false, false, true,
         "corp-proxy", 8081, false},
        {"credentials, no host", true, "", "alice", Proxy_Basic, Proxy_Basic, false, false, false, configured,
         8081, false},
        {"credentials and a host", true, "corp-proxy", "alice", Proxy_Basic, Proxy_Basic, true, false, true,
         "corp-proxy", 443, true},
        {"credentials, pointed at another host", true, "corp-proxy", "alice", Proxy_Basic, Proxy_Basic, false,
         false, true, "other-proxy", 8081, false, "other-proxy"},
        {"credentials, pointed at their host in another case", true, "corp-proxy", "alice", Proxy_Basic,
         Proxy_Basic, true, false, true, "CORP-Proxy", 443, true, "CORP-Proxy"},
        {"credentials, pointed at another port", true, "corp-proxy", "alice", Proxy_Basic, Proxy_Basic, false,
         false, true, "corp-proxy:8080", 8081, false, "", "3128", "8080"},
        {"credentials typed with libcurl's default port, named without", true, "corp-proxy", "alice",
         Proxy_Basic, Proxy_Basic, true, false, true, "corp-proxy", 443, true, "", "1080", ""},
        {"credentials typed with HTTP's port, named without", true, "corp-proxy", "alice", Proxy_Basic,
         Proxy_Basic, false, false, true, "corp-proxy", 8081, false, "", "80", ""},
        {"typed for Basic, NTLM asked", true, "corp-proxy", "alice", Proxy_Basic, Proxy_NTLM, true, false,
         true, "corp-proxy", 443, true},
        {"typed for NTLM, Basic asked", true, "corp-proxy", "alice", Proxy_NTLM, Proxy_Basic, true, true,
         true, "corp-proxy", 443, true},
        {"typed for NTLM, NTLM asked", true, "corp-proxy", "alice", Proxy_NTLM, Proxy_NTLM, true, true, true,
         "corp-proxy", 443, true},
    };
    WriteProfile("<ProxySettings>Override</ProxySettings>", HostEntries({"last"}));
    ASSERT_TRUE(WriteFileBytes(GlobalFilePath(),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n"
                               "<ProxyHost>proxy.test</ProxyHost>\n<ProxyPort>3128</ProxyPort>\n"
                               "<ControllablePreferences></ControllablePreferences>\n"
                               "</KeystrandPreferences>\n"));
    InWorld({}, [&] {
        ScopedSessionKey key;
        ASSERT_EQ(key.result(), 0);
        ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            long rc = 0;
            std::unique_ptr<CHeadendSelection> run(new CHeadendSelection(&m_owner, "", 0, rc));
            ASSERT_EQ(rc, 0);
            if (c.hasProxy) {
                ProxyIfc* proxy = new ProxyIfc(c.typedFor, false);
                proxy->setProxyHost(c.host);
                proxy->setProxyPort(c.typedPort);
                ASSERT_EQ(proxy->setProxyUser(c.user), 0);
                ASSERT_EQ(proxy->setProxyPswd(c.user.empty() ? "" : "s3cret"), 0);
                proxy->setProxyType(c.asked);
                if (!c.pointedAt.empty()) {
                    proxy->setProxyHost(c.pointedAt);
                }
                proxy->setProxyPort(c.portNow);
                run->SetProxy(proxy);
            }
            PROXY_DATA record;
            uint16_t port = 8081;
            bool secure = false;
            run->fillTestPingProxy(record, port, secure);
            EXPECT_EQ(record.fromProxyIfc, c.fromProxyIfc);
            EXPECT_EQ(record.proxyServer, c.server);
            EXPECT_EQ(record.proxyUser + " " + record.proxyPassword, c.handed ? c.user + " s3cret" : " ");
            EXPECT_EQ(record.ntlmOnly, c.ntlmOnly);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(secure, c.secure);
        }
    });
}

// A proxy the run's settings name without a port is reached where libcurl
// puts it, its default port 1080, and so is the proxy the screen then
// names: the test probe meets it there, and credentials typed for it (with
// no port, or with that one) answer it there; typed with HTTP's port, they
// stay home and the probe meets the proxy's challenge. The probe went to
// port 80 while the binding took the proxy for 80 too.
TEST_F(HeadendSelectionTest, TestPingMeetsAProxyNamedWithoutAPortAtLibcurlsDefault)
{
    struct Case {
        const char* name;
        std::string user;  // typed for the proxy at typedPort; empty: nothing typed
        std::string typedPort;
        bool answered;  // the proxy saw the typed password
    };
    const Case cases[] = {
        {"nothing typed", "", "", false},
        {"typed without a port", "alice", "", true},
        {"typed with libcurl's default port", "alice", "1080", true},
        {"typed with HTTP's port", "alice", "80", false},
    };
    // No headend listens: the probes that follow an answered test ping meet
    // a refusal at once.
    WriteProfile(kSelectionEnabled, HostEntries({"last"}));
    InWorld({}, [&] {
        ScopedSessionKey key;
        ASSERT_EQ(key.result(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            peers::NtlmProxyPeer listener;
            ASSERT_TRUE(listener.StartBasic(1080, "alice", "s3cret")) << listener.Err();
            auto proxy = std::make_unique<ProxyIfc>(Proxy_Basic, false);
            proxy->setProxyHost("127.0.0.1");
            proxy->setProxyPort(c.typedPort);
            ASSERT_EQ(proxy->setProxyUser(c.user), 0);
            ASSERT_EQ(proxy->setProxyPswd(c.user.empty() ? "" : "s3cret"), 0);
            proxy->setProxyPort("");
            const Delivery delivery = Run("last", CHeadendSelection::REASON_CONNECTION, proxy.release());
            const std::vector<peers::ProxyRequest> seen = listener.Requests();
            ASSERT_FALSE(seen.empty()) << "the probe never reached the proxy at 1080";
            const bool answered = std::any_of(
                seen.begin(), seen.end(), [](const peers::ProxyRequest& request) { return request.proven; });
            EXPECT_EQ(answered, c.answered);
            if (!c.answered) {
                EXPECT_EQ(delivery.rc, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED);
                EXPECT_EQ(delivery.proxyServer, "127.0.0.1");
                for (const peers::ProxyRequest& request : seen) {
                    EXPECT_EQ(request.authorization, "");
                }
            }
            listener.Stop();
        }
    });
}

TEST(SelectionThreadMetric, SmallestNonZeroTimeWithTheAllZeroRule)
{
    struct Case {
        std::vector<uint32_t> rtts;
        uint32_t metric;
    };
    const Case cases[] = {
        {{12, 0, 15}, 12},
        {{0, 0, 0}, 0},  // every probe answered at once
        {{0, 0}, 9999},  // one probe lost: no zero metric
        {{30}, 30},
    };
    long rc = 0;
    // A run that failed to build still serves as the owner of a thread that never starts.
    CHeadendSelection run(nullptr, "", 0, rc);
    CHeadendSelection::CSelectionThread thread(run, URL(), 3, 0, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(thread.calculateRTTMetric(c.rtts), c.metric);
    }
}

}  // namespace
