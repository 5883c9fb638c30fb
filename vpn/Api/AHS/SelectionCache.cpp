/*
 * Remembers, per network, the headend metrics measured earlier, so that a later selection on the
 * same network can skip probing. Construction loads the stored preference text and collects the
 * current network's DNS domains and servers; IsInCache matches these against the stored keys, and
 * AddEntry stores a fresh result under them and rewrites the text. The object is a counted
 * singleton: createSingletonInstance makes it, acquireInstance adds a holder, and the last
 * releaseInstance deletes it. A static lock guards the instance, its count and the preference
 * source, but not the entries. The preference source must be set before an instance is created.
 */
#include "Api/AHS/SelectionCache.h"

#include <algorithm>

#include "Api/AHS/XmlAHSMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/NetInterface.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/Xml/XmlParser.h"
#include "Common/Xml/ZVCSaxWriter.h"
#include "include/ResultCodes.h"

// Element names used by updateCache when it writes the cache text.
const std::string CSelectionCache::SelectionEntry = "SelectionEntry";
const std::string CSelectionCache::DNS = "DNS";
const std::string CSelectionCache::HeadendRTTInfo = "HeadendRTTInfo";
const std::string CSelectionCache::Headend = "Headend";
const std::string CSelectionCache::RTT = "RTT";
const std::string CSelectionCache::KnownHeadends = "KnownHeadends";
const std::string CSelectionCache::Expiration = "Expiration";

CSelectionCache* CSelectionCache::sm_pInstance = nullptr;
unsigned int CSelectionCache::sm_uiAcquisitionCount = 0;
ISelectionCachePrefSource* CSelectionCache::sm_pPrefSource = nullptr;
CManualLock CSelectionCache::sm_instanceLock;

namespace {

// Ends each part rather than separating parts: splitString drops text that has no delimiter after
// it.
const char kKeySeparator[] = ";";
const uint32_t kSecondsPerDay = 86400;

bool CachingRestricted(const LocalQZPolicyInfo& policy)
{
    LocalQZPolicyInfo::CachingFlags flags = policy.RestrictPrefCaching();
    return flags[RestrictPrefCaching_AutomaticServerSelection] || flags[RestrictPrefCaching_All];
}

// The sort has to come first, because std::unique removes just adjacent duplicates.
std::vector<std::string> SortedUnique(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

long CSelectionCache::createSingletonInstance(CSelectionCache*& instance)
{
    CManualLockGuard hold(sm_instanceLock);
    instance = nullptr;
    // A second creation is refused while an instance exists, rather than handing out the existing
    // one; acquireInstance is the way to share it.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return SELECTIONCACHE_ERROR_ALREADY_INITIALIZED;
    }
    long rc = 0;
    CSelectionCache* cache = new CSelectionCache(rc);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSelectionCache::CSelectionCache", rc);
        // The constructor may already have registered the object before it failed; its destructor
        // clears that registration, and the lines after repeat the reset.
        delete cache;
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
        return rc;
    }
    sm_pInstance = cache;
    sm_uiAcquisitionCount = 1;
    instance = cache;
    return 0;
}

// Returns null when no instance exists and never creates one. Each non-null result must be matched
// by one releaseInstance.
CSelectionCache* CSelectionCache::acquireInstance()
{
    CManualLockGuard hold(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CSelectionCache::releaseInstance()
{
    CManualLockGuard hold(sm_instanceLock);
    // An object that is not the registered instance has no share in the count, so it is deleted
    // directly.
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 0) {
        --sm_uiAcquisitionCount;
    }
    if (sm_uiAcquisitionCount == 0) {
        // Cleared before the delete, so that nobody can acquire an object being destroyed. After
        // the delete just the static lock is touched, by the guard, and no member.
        sm_pInstance = nullptr;
        delete this;
    }
}

void CSelectionCache::SetPreferenceSource(ISelectionCachePrefSource* source)
{
    CManualLockGuard hold(sm_instanceLock);
    sm_pPrefSource = source;
}

ISelectionCachePrefSource* CSelectionCache::prefSource()
{
    CManualLockGuard hold(sm_instanceLock);
    return sm_pPrefSource;
}

CSelectionCache::CSelectionCache(long& rc)
{
    // createSingletonInstance already holds this lock on the same thread, and prefSource takes it
    // again further down, so the code relies on a lock that its owner may re-enter.
    CManualLockGuard hold(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        rc = SELECTIONCACHE_ERROR_INSTANCE_ALREADY_EXISTS;
        return;
    }
    sm_pInstance = this;
    sm_uiAcquisitionCount = 1;
    // Whatever went wrong in reading, be it the source, the policy or the XML, the caller sees
    // this one code.
    if (buildCacheFromPrefs() != 0) {
        rc = SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        return;
    }
    // Without key parts nothing matches and nothing is stored; the run still works.
    calculateKey(m_networkKeys);
    rc = 0;
}

CSelectionCache::~CSelectionCache()
{
    CManualLockGuard hold(sm_instanceLock);
    // An object whose construction was refused because another instance existed must not clear
    // that instance's registration.
    if (sm_pInstance == this) {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
    }
}

// Fills m_cacheEntries from the stored text. An empty text and a policy that forbids caching both
// count as success with an empty cache, so the selection goes on and probes.
long CSelectionCache::buildCacheFromPrefs()
{
    ISelectionCachePrefSource* source = prefSource();
    if (source == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>",
                           SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    std::string text;
    long rc = source->getAHSCacheXML(text);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getAutomaticPreferenceValue", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    LocalQZPolicyInfo policy;
    rc = source->getLocalPolicyInfo(policy);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }

    // The stored text is ignored here, not erased; updateCache erases it when it next runs under
    // the restriction.
    if (CachingRestricted(policy) && !text.empty()) {
        APPLOG_DEBUG('I',
                     "Local policy setting restricts using automatic headend selection cache information.");
        return 0;
    }
    if (text.empty()) {
        return 0;
    }
    XmlAHSMgr reader(*this);
    XmlParser parser(&reader);
    // The stored text is a row of SelectionEntry elements without a common root, so one is put
    // around it to make a well-formed document.
    rc = parser.parseXml("<HeadendSelectionCache>" + text + "</HeadendSelectionCache>");
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "XmlParser::parseXml", rc, "Unable to parse VAV cache xml");
        return rc;
    }
    return 0;
}

long CSelectionCache::calculateKey(std::vector<std::string>& parts)
{
    long rc = 0;
    CNetInterface netInterface(rc, nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    std::vector<CNetInterfaceBase::CInterfaceInfo> interfaces;
    rc = netInterface.EnumerateInterfaces(interfaces, true, true, true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::EnumerateInterfaces", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    for (const CNetInterfaceBase::CInterfaceInfo& info : interfaces) {
        for (const CIPAddr& server : info.m_dnsServers) {
            // IPv6 site-local servers are left out and so cannot identify a network.
            if (server.IsIPv6SiteLocalAddress()) {
                continue;
            }
            CIPAddr address(server);
            parts.push_back(info.m_dnsDomain + "|" + address.getIPAddrStr());
        }
    }
    if (parts.empty()) {
        APPLOG_DEBUG('W', "No DNS servers found; the network cannot be told apart for the VAV cache.");
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    return 0;
}

bool CSelectionCache::hasExpired(uint64_t timestamp) const
{
    // Stored timestamps are 32-bit seconds; the sum wraps the same way.
    uint32_t limit = static_cast<uint32_t>(timestamp) + m_settings.cacheExpirationDays * kSecondsPerDay;
    // An entry is still good in the second its limit falls on: stamped 1000000 with 2 days
    // allowed, it has the limit 1172800 and expires at 1172801.
    return limit < static_cast<uint32_t>(GetCurrentTimeSeconds());
}

long CSelectionCache::AddEntry(CCacheEntry& entry)
{
    if (m_networkKeys.empty()) {
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    // The last part first, each once. A part is left out only when it equals
    // one already taken: leaving out a part that is merely a substring of
    // the key (10.0.0.1 beside 10.0.0.10) would lose that server.
    std::string key;
    std::vector<std::string> taken;
    for (const std::string& part : m_networkKeys) {
        if (part.empty() || std::find(taken.begin(), taken.end(), part) != taken.end()) {
            continue;
        }
        taken.push_back(part);
        key = part + kKeySeparator + key;
    }
    long rc = AddEntry(entry, key);
    if (rc != 0) {
        return rc;
    }
    return updateCache();
}

long CSelectionCache::AddEntry(CCacheEntry& entry, const std::string& key)
{
    // A timestamp of 0 means not yet stamped and gets the current time below. The stamp goes into
    // the caller's entry as well, which is why it is not const.
    if (entry.GetTimestamp() != 0 && hasExpired(entry.GetTimestamp())) {
        return SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED;
    }
    if (entry.GetTimestamp() == 0) {
        entry.SetTimestamp(static_cast<uint32_t>(GetCurrentTimeSeconds()));
    }
    // Replaces an earlier entry with the same key. An entry whose key merely shares a part with
    // this one stays beside it.
    m_cacheEntries[key] = entry;
    return 0;
}

bool CSelectionCache::findDnsCacheEntry(std::string& key, CCacheEntry& entry) const
{
    key.clear();
    if (m_networkKeys.empty()) {
        return false;
    }
    // One shared part is enough for a match, so a network that gained or lost a DNS server is
    // still recognised. If several entries match, the first in the container's order is taken.
    for (const auto& stored : m_cacheEntries) {
        std::vector<std::string> parts;
        splitString(stored.first, kKeySeparator, parts);
        for (const std::string& part : parts) {
            if (std::find(m_networkKeys.begin(), m_networkKeys.end(), part) != m_networkKeys.end()) {
                key = stored.first;
                entry = stored.second;
                return true;
            }
        }
    }
    return false;
}

// Compares the two lists as sets, since the known headends start with the last headend and their
// order changes with it: "a;b;" matches "b;a;". An added or removed headend makes the entry
// outdated, because its ranking no longer covers the same choices.
bool CSelectionCache::isCacheCurrent(const std::string& knownHeadends, const CCacheEntry& entry) const
{
    std::vector<std::string> current;
    std::vector<std::string> stored;
    splitString(knownHeadends, kKeySeparator, current);
    splitString(entry.GetKnownHeadends(), kKeySeparator, stored);
    current = SortedUnique(current);
    stored = SortedUnique(stored);
    if (current.size() != stored.size()) {
        return false;
    }
    for (size_t i = 0; i < current.size(); ++i) {
        if (CStringUtils::toLower(current[i]) != stored[i]) {
            return false;
        }
    }
    return true;
}

// On false the caller's entry is left untouched. One call examines a single matching entry; after
// it is erased, another match is not tried until the next call.
bool CSelectionCache::IsInCache(const std::string& knownHeadends, CCacheEntry& entry)
{
    std::string key;
    CCacheEntry found;
    if (!findDnsCacheEntry(key, found)) {
        return false;
    }
    // Unusable entries leave memory now and the stored text at the next write.
    if (!isCacheCurrent(knownHeadends, found) || hasExpired(found.GetTimestamp())) {
        m_cacheEntries.erase(key);
        return false;
    }
    entry = found;
    return true;
}

long CSelectionCache::updateCache()
{
    ISelectionCachePrefSource* source = prefSource();
    if (source == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>",
                           SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    LocalQZPolicyInfo policy;
    long rc = source->getLocalPolicyInfo(policy);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }
    if (CachingRestricted(policy)) {
        APPLOG_DEBUG('I', "Local policy setting restricts caching automatic headend selection information.");
        // Writing empty text removes what was stored before the restriction came into force.
        return storeCacheText(*source, std::string());
    }

    ZVCSaxWriter writer("", "", "");
    // One code is carried through all the writer calls: after a failure the remaining steps are
    // skipped and the loop ends, so a partly written document is not stored.
    rc = 0;
    for (const auto& stored : m_cacheEntries) {
        const CCacheEntry& entry = stored.second;
        std::vector<CHeadendRTT> headends;
        entry.GetHeadendList(headends);
        rc = writer.startElement(SelectionEntry, nullptr);
        if (rc == 0) {
            rc = storeAttribute(&writer, DNS, stored.first);
        }
        for (const CHeadendRTT& headend : headends) {
            if (rc == 0) {
                rc = writer.startElement(HeadendRTTInfo, nullptr);
            }
            if (rc == 0) {
                rc = storeAttribute(&writer, Headend, headend.GetHeadend());
            }
            if (rc == 0) {
                rc = storeAttribute(&writer, RTT, std::to_string(headend.GetRTT()));
            }
            if (rc == 0) {
                rc = writer.endElement(HeadendRTTInfo);
            }
        }
        if (rc == 0) {
            rc = storeAttribute(&writer, KnownHeadends, entry.GetKnownHeadends());
        }
        if (rc == 0) {
            rc = storeAttribute(&writer, Expiration, std::to_string(entry.GetTimestamp()));
        }
        if (rc == 0) {
            rc = writer.endElement(SelectionEntry);
        }
        if (rc != 0) {
            break;
        }
    }
    // A value the writer refuses (a control character from a hand-edited
    // file) must not wipe the stored cache: keep the old text instead.
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ZVCSaxWriter", rc, "Unable to write VAV cache xml");
        return SELECTIONCACHE_ERROR_UNABLE_TO_WRITE_PREFS;
    }
    return storeCacheText(*source, writer.getDocument());
}

long CSelectionCache::storeCacheText(ISelectionCachePrefSource& source, const std::string& text)
{
    long rc = source.setAHSCacheXML(text);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::setAutomaticPreferenceValue", rc);
        return SELECTIONCACHE_ERROR_UNABLE_TO_WRITE_PREFS;
    }
    return 0;
}

// Despite the name, writes a child element holding the value, as in <RTT>42</RTT>, not an XML
// attribute.
long CSelectionCache::storeAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value)
{
    long rc = writer->startElement(name, nullptr);
    if (rc == 0) {
        rc = writer->characters(value);
    }
    if (rc == 0) {
        rc = writer->endElement(name);
    }
    return rc;
}

// Yields just the pieces that a delimiter closes: "a;b;" gives a and b, while "a;b" gives a alone.
// Empty pieces are kept, and the pieces are added to whatever parts already holds.
void CSelectionCache::splitString(const std::string& text, const std::string& delimiter,
                                  std::vector<std::string>& parts)
{
    // An empty delimiter would be found at every position without moving start forward, and the
    // loop would not end.
    if (delimiter.empty()) {
        return;
    }
    std::string::size_type start = 0;
    std::string::size_type found = text.find(delimiter, start);
    while (found != std::string::npos) {
        parts.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
        found = text.find(delimiter, start);
    }
}

std::string CSelectionCache::toString() const
{
    std::string text;
    for (const auto& stored : m_cacheEntries) {
        text += stored.first + " ->" + stored.second.toString() + "\n";
    }
    return text;
}
