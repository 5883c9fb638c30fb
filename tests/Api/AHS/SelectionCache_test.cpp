#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Api/AHS/SelectionCache.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "Platform/DynamicStore.h"
#include "include/ResultCodes.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"
#include "support/TestNetwork.h"
#include "support/XmlLint.h"

namespace {

// The preference manager's part, played by the real preference file and the
// real local policy reader over a temporary install root.
class PrefSource : public ISelectionCachePrefSource {
public:
    long getAHSCacheXML(std::string& text) override
    {
        if (global == nullptr) {
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        text = global->getAutomaticPreferenceValue(HeadendSelectionCache);
        return 0;
    }
    long setAHSCacheXML(const std::string& text) override
    {
        if (global == nullptr) {
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        long rc = global->setAutomaticPreferenceValue(HeadendSelectionCache, text);
        global->hasUpdates(true);
        return rc;
    }
    long getLocalPolicyInfo(LocalQZPolicyInfo& info) override
    {
        XmlLocalQZPolMgr reader;
        long rc = reader.LoadLocalKeystrandPolicy();
        info = reader.GetLocalPolicyInfo();
        return rc;
    }
    std::unique_ptr<UserPreferences> global;
};

// Interface d0's network service has the DNS domain "corp" and the servers
// 10.0.0.1, 10.0.0.2 (and a site-local one that must not count); d1 has no service.
const char kCorpNetwork[] = R"({
  "Setup:/Network/Service/S1/Interface": {"DeviceName": "d0"},
  "State:/Network/Service/S1/DNS": {"DomainName": "corp", "ServerAddresses": ["10.0.0.1", "fec0::53", "10.0.0.2"]}
})";
const char kCorpKey[] = "corp|10.0.0.2;corp|10.0.0.1;";

// What a test body gets inside its private namespace: an install root with
// a global preference file and a local policy, and the network of the store document.
class CacheWorld {
public:
    explicit CacheWorld(const std::string& storeDocument)
    {
        EXPECT_TRUE(testnet::Sh("mount -t sysfs none /sys"));
        EXPECT_TRUE(testnet::NoAutomaticLinkLocal());
        for (const char* link : {"d0 10.9.0.1", "d1 10.8.0.1"}) {
            std::string name(link, 2);
            std::string address(link + 3);
            EXPECT_TRUE(testnet::Sh("ip link add " + name + " type veth peer name p" + name +
                                    " && ip addr add " + address + "/24 dev " + name + " && ip link set p" +
                                    name + " up && ip link set " + name + " up"));
            EXPECT_TRUE(testnet::WaitForOperState(name, "up"));
        }
        EXPECT_TRUE(WriteFileBytes(m_root.file("store.json"), storeDocument));
        Platform::CDynamicStore::UseFile(m_root.file("store.json"));
        CStoragePath::SetRootPrefix(m_root.path());
        CStoragePath::CreateSingletonInstance(m_storage, "");
        m_globalDir = UserPreferences::getPreferenceDir(PreferenceScope_Global, "");
        EXPECT_EQ(0, std::system(("mkdir -p '" + m_globalDir + "'").c_str()));
        LoadGlobalFile();
        CSelectionCache::SetPreferenceSource(&m_source);
    }
    ~CacheWorld()
    {
        CSelectionCache::SetPreferenceSource(nullptr);
        m_source.global.reset();
        m_storage->releaseInstance();
        CStoragePath::SetRootPrefix("");
    }

    // The caching restriction as an administrator writes it; empty for none.
    void WritePolicy(const std::string& caching)
    {
        std::string setting =
            caching.empty() ? "" : "<RestrictPreferenceCaching>" + caching + "</RestrictPreferenceCaching>";
        EXPECT_TRUE(WriteFileBytes(XmlLocalQZPolMgr::getLocalSecurityPolicyPath(),
                                   "<?xml version=\"1.0\"?>\n<KeystrandLocalPolicy qzversion=\"5.0\">" +
                                       setting + "</KeystrandLocalPolicy>\n"));
    }
    // The same, with the global file read again under the new policy.
    void SetPolicy(const std::string& caching)
    {
        WritePolicy(caching);
        LoadGlobalFile();
    }
    void InstallSource(bool installed)
    {
        CSelectionCache::SetPreferenceSource(installed ? &m_source : nullptr);
    }
    // Reads the global file from disk, with the policy's caching flags as the preference manager passes them.
    void LoadGlobalFile()
    {
        LocalQZPolicyInfo policy;
        m_source.getLocalPolicyInfo(policy);
        LocalQZPolicyInfo::CachingFlags flags = policy.RestrictPrefCaching();
        m_source.global.reset(
            new UserPreferences(PreferenceScope_Global, std::vector<bool>(flags.begin(), flags.end()), ""));
    }
    UserPreferences& Global() { return *m_source.global; }
    std::string CacheText() { return Global().getAHSCacheXML(); }

    // A fresh cache over the current text; the test releases it.
    CSelectionCache* Create()
    {
        CSelectionCache* cache = nullptr;
        EXPECT_EQ(0, CSelectionCache::createSingletonInstance(cache));
        return cache;
    }

private:
    ScopedTempDir m_root;
    CStoragePath* m_storage = nullptr;
    std::string m_globalDir;
    PrefSource m_source;
};

void InNetwork(const char* storeDocument, const std::function<void(CacheWorld&)>& body)
{
    RUN_ISOLATED(testns::Options(), [&] {
        CacheWorld world(storeDocument);
        body(world);
    });
}

struct Hop {
    std::string headend;
    std::string rtt;  // empty: no "RTT" element
};

// One "SelectionEntry" as a file may hold it; an empty field leaves its element out.
std::string EntryText(const std::string& dns, const std::vector<Hop>& hops, const std::string& known,
                      const std::string& expiration)
{
    std::string text = "<SelectionEntry>";
    if (!dns.empty()) {
        text += "<DNS>" + dns + "</DNS>";
    }
    for (const Hop& hop : hops) {
        text += "<HeadendRTTInfo>";
        if (!hop.headend.empty()) {
            text += "<Headend>" + hop.headend + "</Headend>";
        }
        if (!hop.rtt.empty()) {
            text += "<RTT>" + hop.rtt + "</RTT>";
        }
        text += "</HeadendRTTInfo>";
    }
    if (!known.empty()) {
        text += "<KnownHeadends>" + known + "</KnownHeadends>";
    }
    if (!expiration.empty()) {
        text += "<Expiration>" + expiration + "</Expiration>";
    }
    return text + "</SelectionEntry>";
}

std::string DaysAgo(int days)
{
    return std::to_string(static_cast<uint64_t>(std::time(nullptr)) - static_cast<uint64_t>(days) * 86400);
}

std::vector<std::string> Headends(const CCacheEntry& entry)
{
    std::vector<CHeadendRTT> list;
    entry.GetHeadendList(list);
    std::vector<std::string> texts;
    for (const CHeadendRTT& headend : list) {
        texts.push_back(headend.toString());
    }
    return texts;
}

// XPath answers on the cache text, wrapped in its root as the reader wraps it.
std::vector<std::string> Judge(const std::string& cacheText, const std::vector<std::string>& expressions)
{
    const std::string document = "<HeadendSelectionCache>" + cacheText + "</HeadendSelectionCache>";
    EXPECT_TRUE(judge::XmlWellFormed(document)) << document;
    return judge::XmlXPathStrings(document, expressions);
}

TEST(SelectionCacheSplit, PiecesEndAtTheDelimiter)
{
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"abc;", {"abc"}}, {"abc", {}}, {";;", {"", ""}}, {"a;b;", {"a", "b"}}, {"a;b", {"a"}}, {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        CSelectionCache::splitString(c.text, ";", parts);
        EXPECT_EQ(c.parts, parts) << c.text;
    }
}

// The run's entry lands under the current network's key in the exact
// written layout, survives the preference file on disk, and is found again
// for the same set of headends.
TEST(SelectionCache, StoredEntryIsFoundAgainOnTheSameNetwork)
{
    InNetwork(kCorpNetwork, [](CacheWorld& world) {
        CSelectionCache* cache = world.Create();
        ASSERT_NE(cache, nullptr);
        CCacheEntry entry({CHeadendRTT("b.example:8443", 12), CHeadendRTT("[2001:db8::1]", 30)});
        entry.SetKnownHeadends("[2001:db8::1];b.example:8443;");
        const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
        ASSERT_EQ(0, cache->AddEntry(entry));
        const uint64_t stamped = entry.GetTimestamp();
        EXPECT_GE(stamped, before);
        EXPECT_LE(stamped, static_cast<uint64_t>(std::time(nullptr)));
        cache->releaseInstance();
        EXPECT_EQ(nullptr, CSelectionCache::acquireInstance());

        EXPECT_EQ(world.CacheText(),
                  std::string("\n<SelectionEntry>\n<DNS>") + kCorpKey +
                      "</DNS>\n<HeadendRTTInfo>\n<Headend>b.example:8443</Headend>\n<RTT>12</RTT>"
                      "</HeadendRTTInfo>\n<HeadendRTTInfo>\n<Headend>[2001:db8::1]</Headend>\n<RTT>30</RTT>"
                      "</HeadendRTTInfo>\n<KnownHeadends>[2001:db8::1];b.example:8443;</KnownHeadends>\n"
                      "<Expiration>" +
                      std::to_string(stamped) + "</Expiration></SelectionEntry>");
        EXPECT_EQ(Judge(world.CacheText(), {"count(/*/SelectionEntry/*)", "string(//HeadendRTTInfo[2]/RTT)"}),
                  (std::vector<std::string>{"5", "30"}));
        EXPECT_TRUE(world.Global().hasUpdates());
        ASSERT_EQ(0, world.Global().storeAutomaticPreferences());
        world.LoadGlobalFile();

        // Same set in another order or with repeats: current; one more or one less: not.
        struct Case {
            const char* known;
            bool found;
        } cases[] = {
            {"b.example:8443;[2001:db8::1];", true},
            {"[2001:db8::1];b.example:8443;[2001:db8::1];", true},
            {"[2001:db8::1];b.example:8443;c.example;", false},
            {"b.example:8443;", false},
        };
        for (const Case& c : cases) {
            CSelectionCache* again = world.Create();
            ASSERT_NE(again, nullptr);
            CCacheEntry found;
            EXPECT_EQ(c.found, again->IsInCache(c.known, found)) << c.known;
            if (c.found) {
                EXPECT_EQ(Headends(found), Headends(entry));
                EXPECT_EQ(found.GetTimestamp(), stamped);  // the age counts from the first store
            } else {
                // Dropped from memory: not even the right set finds it now.
                EXPECT_FALSE(again->IsInCache("b.example:8443;[2001:db8::1];", found)) << c.known;
            }
            again->releaseInstance();
        }
    });
}

// The key holds each part once, the last part first. A domain-less part that
// is a substring of others ("|10.0.0.1" inside "corp|10.0.0.1;" and
// "|10.0.0.10;") is kept: dropping it would lose that network.
TEST(SelectionCache, KeyHoldsEveryDistinctPart)
{
    const char store[] = R"({
      "Setup:/Network/Service/S1/Interface": {"DeviceName": "d0"},
      "State:/Network/Service/S1/DNS": {"DomainName": "corp", "ServerAddresses": ["10.0.0.1", "fec0::53"]},
      "Setup:/Network/Service/S2/Interface": {"DeviceName": "d1"},
      "State:/Network/Service/S2/DNS": {"ServerAddresses": ["10.0.0.10", "2001:db8::53", "10.0.0.1"]}
    })";
    InNetwork(store, [](CacheWorld& world) {
        CSelectionCache* cache = world.Create();
        ASSERT_NE(cache, nullptr);
        CCacheEntry entry({CHeadendRTT("a", 1)});
        ASSERT_EQ(0, cache->AddEntry(entry));
        cache->releaseInstance();
        std::vector<std::string> dns = Judge(world.CacheText(), {"string(//DNS)"});
        // Every distinct part once, the site-local server left out; within
        // an interface the later servers come first.
        std::vector<std::string> parts;
        CSelectionCache::splitString(dns[0], ";", parts);
        auto at = [&parts](const char* part) {
            return std::find(parts.begin(), parts.end(), part) - parts.begin();
        };
        EXPECT_LT(at("|10.0.0.1"), at("|2001:DB8::53"));
        EXPECT_LT(at("|2001:DB8::53"), at("|10.0.0.10"));
        std::sort(parts.begin(), parts.end());
        EXPECT_EQ(parts,
                  (std::vector<std::string>{"corp|10.0.0.1", "|10.0.0.1", "|10.0.0.10", "|2001:DB8::53"}))
            << dns[0];
    });
}

// Another stored network matches when it shares one part with the current
// one; the first match in key order wins; a network sharing none does not.
TEST(SelectionCache, NetworkMatchesOnAnySharedPart)
{
    InNetwork(kCorpNetwork, [](CacheWorld& world) {
        struct Case {
            std::string text;
            const char* headend;  // null: no hit
        } cases[] = {
            {EntryText("other|9.9.9.9;corp|10.0.0.2;", {{"moved", "5"}}, "a;", DaysAgo(1)) +
                 EntryText("zz|10.0.0.1;", {{"later", "5"}}, "a;", DaysAgo(1)) +
                 EntryText("corp|10.0.0.1;", {{"first", "5"}}, "a;", DaysAgo(1)),
             "first"},
            {EntryText("other|9.9.9.9;corp|10.0.0.2;", {{"moved", "5"}}, "a;", DaysAgo(1)), "moved"},
            {EntryText("other|9.9.9.9;|10.0.0.1;", {{"x", "5"}}, "a;", DaysAgo(1)), nullptr},
        };
        for (const Case& c : cases) {
            world.Global().setAHSCacheXML(c.text);
            CSelectionCache* cache = world.Create();
            ASSERT_NE(cache, nullptr);
            CCacheEntry found;
            ASSERT_EQ(c.headend != nullptr, cache->IsInCache("A;", found)) << c.text;
            if (c.headend != nullptr) {
                EXPECT_EQ(Headends(found),
                          std::vector<std::string>{"headend: " + std::string(c.headend) + ", rtt: 5"});
            }
            cache->releaseInstance();
        }
    });
}

// Reading: expired entries are dropped, unstamped ones stamped, a repeated
// "DNS" keeps the later entry, a missing element carries the value before,
// and any well-formed layout (attributes, CDATA, indentation) reads the same.
TEST(SelectionCache, ReaderKeepsWhatIsUsable)
{
    InNetwork(kCorpNetwork, [](CacheWorld& world) {
        const std::string threeDays = DaysAgo(3);
        const std::string text =
            EntryText("n0;", {{"first", "1"}}, "first;", "") +  // no Expiration at all
            EntryText("n1;", {{"old", "1"}}, "old;", DaysAgo(15)) +
            EntryText("n2;", {{"zero", "2"}}, "zero;", "0") +
            EntryText("n3;", {{"dup", "3"}}, "dup;", DaysAgo(2)) +
            EntryText("n3;", {{"dup", "4"}}, "dup;", threeDays) +
            EntryText("n4;", {{"h1", "7"}, {"", "8"}, {"h3", ""}}, "", DaysAgo(5)) +
            "\n  <SelectionEntry kind=\"x\">\n    <DNS><![CDATA[n5&;]]></DNS>\n    <HeadendRTTInfo>"
            "<Headend>a&amp;b</Headend>\n<RTT> 42 </RTT></HeadendRTTInfo>\n  <Expiration>" +
            DaysAgo(13) + "</Expiration>\n  </SelectionEntry>\n" +
            EntryText(kCorpKey, {{"here", "9"}}, "here;", DaysAgo(13));
        world.Global().setAHSCacheXML(text);
        const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
        CSelectionCache* cache = world.Create();
        ASSERT_NE(cache, nullptr);
        CCacheEntry found;
        EXPECT_TRUE(cache->IsInCache("here;", found));  // 13 days old: still used
        ASSERT_EQ(0, cache->updateCache());
        cache->releaseInstance();

        const std::string now = std::to_string(before);
        std::vector<std::string> values =
            Judge(world.CacheText(), {"count(//SelectionEntry)", "count(//SelectionEntry[DNS='n1;'])",
                                      "string(//SelectionEntry[DNS='n0;']/Expiration) >= " + now,
                                      "string(//SelectionEntry[DNS='n2;']/Expiration) >= " + now,
                                      "string(//SelectionEntry[DNS='n3;']/HeadendRTTInfo/RTT)",
                                      "string(//SelectionEntry[DNS='n3;']/Expiration)",
                                      "string(//SelectionEntry[DNS='n4;']/KnownHeadends)",
                                      "string(//SelectionEntry[DNS='n4;']/HeadendRTTInfo[2]/Headend)",
                                      "string(//SelectionEntry[DNS='n4;']/HeadendRTTInfo[3]/RTT)",
                                      "string(//SelectionEntry[DNS='n5&;']/HeadendRTTInfo/Headend)",
                                      "string(//SelectionEntry[DNS='n5&;']/HeadendRTTInfo/RTT)",
                                      "string(//SelectionEntry[DNS='n5&;']/KnownHeadends)"});
        EXPECT_EQ(values, (std::vector<std::string>{"6", "0", "true", "true", "4", threeDays, "dup;", "h1",
                                                    "8", "a&b", "42", "dup;"}));
    });
}

// The local policy's "AutomaticServerSelection" and "All" forbid reading
// the cache and empty it at every write; other values do not.
TEST(SelectionCache, LocalPolicyRestrictsCaching)
{
    InNetwork(kCorpNetwork, [](CacheWorld& world) {
        struct Case {
            const char* caching;
            bool restricted;
        } cases[] = {{"", false}, {"Credentials", false}, {"AutomaticServerSelection", true}, {"All", true}};
        const std::string stored = EntryText(kCorpKey, {{"here", "9"}}, "here;", DaysAgo(1));
        for (const Case& c : cases) {
            world.SetPolicy(c.caching);
            world.Global().setAHSCacheXML(stored);
            world.Global().hasUpdates(false);
            CSelectionCache* cache = world.Create();
            ASSERT_NE(cache, nullptr);
            CCacheEntry found;
            EXPECT_EQ(!c.restricted, cache->IsInCache("here;", found)) << c.caching;
            CCacheEntry fresh({CHeadendRTT("fresh", 3)});
            fresh.SetKnownHeadends("fresh;");
            EXPECT_EQ(0, cache->AddEntry(fresh)) << c.caching;
            cache->releaseInstance();
            EXPECT_TRUE(world.Global().hasUpdates());
            if (c.restricted) {
                EXPECT_EQ(world.CacheText(), "") << c.caching;
            } else {
                EXPECT_EQ(Judge(world.CacheText(), {"string(//Headend)"}), std::vector<std::string>{"fresh"});
            }
        }
    });
}

// Failures leave no instance behind and the stored text as it was.
TEST(SelectionCache, FailuresLeaveNothingBehind)
{
    const std::string good = EntryText(kCorpKey, {{"here", "9"}}, "here;", DaysAgo(1));
    InNetwork(kCorpNetwork, [&](CacheWorld& world) {
        CSelectionCache* cache = nullptr;
        world.InstallSource(false);  // no preference manager
        EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS, CSelectionCache::createSingletonInstance(cache));
        EXPECT_EQ(cache, nullptr);
        EXPECT_EQ(CSelectionCache::acquireInstance(), nullptr);
        world.InstallSource(true);

        // A text that does not parse fails every construction until it is mended.
        world.Global().setAHSCacheXML("<SelectionEntry><DNS>x</SelectionEntry>");
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS,
                      CSelectionCache::createSingletonInstance(cache));
            EXPECT_EQ(cache, nullptr);
            EXPECT_EQ(CSelectionCache::acquireInstance(), nullptr);
        }
        world.Global().setAHSCacheXML(good);
        cache = world.Create();
        ASSERT_NE(cache, nullptr);
        CSelectionCache* second = nullptr;
        EXPECT_EQ(SELECTIONCACHE_ERROR_ALREADY_INITIALIZED, CSelectionCache::createSingletonInstance(second));
        EXPECT_EQ(second, nullptr);

        // A policy that cannot be read stops the write; so does a value the
        // writer refuses (a control character), which must not empty the text.
        ASSERT_TRUE(
            WriteFileBytes(XmlLocalQZPolMgr::getLocalSecurityPolicyPath(), "<KeystrandLocalPolicy><R"));
        CCacheEntry entry({CHeadendRTT("a", 1)});
        EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY, cache->AddEntry(entry));
        EXPECT_EQ(world.CacheText(), good);
        world.WritePolicy("");
        CCacheEntry refused({CHeadendRTT("a\x01", 1)});
        EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_WRITE_PREFS, cache->AddEntry(refused));
        EXPECT_EQ(world.CacheText(), good);
        cache->releaseInstance();

        ASSERT_TRUE(
            WriteFileBytes(XmlLocalQZPolMgr::getLocalSecurityPolicyPath(), "<KeystrandLocalPolicy><R"));
        EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS, CSelectionCache::createSingletonInstance(cache));
        EXPECT_EQ(CSelectionCache::acquireInstance(), nullptr);
    });
    // No DNS server anywhere: the network cannot be told, nothing matches and nothing is stored.
    InNetwork("{}", [&](CacheWorld& world) {
        world.Global().setAHSCacheXML(good);
        CSelectionCache* cache = world.Create();
        ASSERT_NE(cache, nullptr);
        CCacheEntry found;
        EXPECT_FALSE(cache->IsInCache("here;", found));
        CCacheEntry entry({CHeadendRTT("a", 1)});
        EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO, cache->AddEntry(entry));
        EXPECT_EQ(world.CacheText(), good);
        cache->releaseInstance();
    });
}

}  // namespace
