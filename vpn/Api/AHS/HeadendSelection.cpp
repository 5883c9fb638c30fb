/*
 * Runs one headend selection: the constructor gathers the eligible profile hosts and starts a
 * timer, then run() takes a cached result or has the headends probed. Both run() and the timer
 * callback end in finishAHS, where the first to arrive settles the outcome and starts a results
 * thread, which stores a fresh cache entry and calls the owner. Timer and selection share only a
 * TimerRecord, so either may outlive the other. run() deletes the object at its end.
 */
#include "Api/AHS/HeadendSelection.h"

#include <set>

#include "Api/AHS/IHeadendSelectionOwner.h"
#include "Api/AHS/SelectionCache.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/Timer.h"
#include "include/ResultCodes.h"

namespace {

// Whether the profile's client-initialisation settings let selection run:
// enabled there, or left to the user.
bool profileAllowsSelection(ProfileMgr& profiles, const std::string& profile)
{
    if (profile.empty()) {
        return false;
    }
    HostInitSettings* settings = profiles.getHostInitSettings(profile, true);
    if (settings == nullptr || (!settings->compareValue(EnableAutomaticServerSelection, "true") &&
                                !settings->compareValue(EnableAutomaticServerSelection, "false") &&
                                !settings->isEnabled(EnableAutomaticServerSelection, UserControllable))) {
        APPLOG_DEBUG('E', "VAV unable to get preference EnableAutomaticServerSelection");
    }
    // The log above decides nothing: a "false" that the user may change still lets selection run,
    // while missing settings never do.
    return settings != nullptr && (settings->isEnabled(EnableAutomaticServerSelection) ||
                                   settings->isEnabled(EnableAutomaticServerSelection, UserControllable));
}

}  // namespace

CHeadendSelection::CHeadendSelection(IHeadendSelectionOwner* owner, const std::string& lastHeadend,
                                     uint32_t reason, long& rc)
    : m_reason(reason)
{
    rc = CSelectionCache::createSingletonInstance(m_selectionCache);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSelectionCache::createSingletonInstance", rc);
        // A pointer handed out despite the error is given back and cleared, so that the destructor
        // does not release it a second time.
        if (m_selectionCache != nullptr) {
            m_selectionCache->releaseInstance();
            m_selectionCache = nullptr;
        }
        return;
    }
    // Needed before startTimer, which takes its length from these settings.
    CAHSSettings::GetSettings(m_settings);
    rc = getHeadendListFromProfile(lastHeadend);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSelectionCache::getHeadendListFromProfile", rc);
        return;
    }
    // Made here, on the context's thread; a failure reaches the probe stage.
    m_timerResult = startTimer();
    m_owner = owner;
}

// The order matters: the timer is cut off first, then the results thread is waited for, and only
// then is the cache released, because that thread adds its entry through a plain pointer to it.
CHeadendSelection::~CHeadendSelection()
{
    releaseTimer();
    // Every finishAHS has returned by now (the run's own, and the timer's,
    // which releaseTimer waited out).
    std::unique_ptr<CResultsThread> results;
    {
        CManualLockGuard guard(m_finishLock);
        results = std::move(m_resultsThread);
    }
    if (results != nullptr) {
        unsigned int exitCode = 0;
        long rc = results->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
            APPLOG_RETURN_CODE('E', "CThread::WaitForCompletion", rc);
        }
    }
    m_proxy.reset();
    results.reset();
    if (m_selectionCache != nullptr) {
        m_selectionCache->releaseInstance();
        m_selectionCache = nullptr;
    }
    stopSelectionThreads();
    for (std::unique_ptr<CSelectionThread>& thread : m_selectionThreads) {
        thread.reset();
    }
}

void CHeadendSelection::SetProxy(ProxyIfc* proxy)
{
    m_proxy.reset();
    m_proxy.reset(proxy);
}

uint32_t CHeadendSelection::timerLengthMs() const
{
    // With the default settings a reconnection gets 2000 ms and every other reason 7000 ms.
    return m_reason == REASON_RECONNECTION ? m_settings.reconnectSelectionTimeoutMs
                                           : m_settings.selectionTimeoutMs;
}

// m_timer is assigned only once everything has succeeded, so after a failure releaseTimer finds
// nothing to do.
long CHeadendSelection::startTimer()
{
    CInstanceSmartPtr<CExecutionContext> context(
        CExecutionContext::acquireInstance(CExecutionContext::INSTANCE_ID_API_IPC));
    if (!context) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<CExecutionContext>", EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
        return EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
    }
    // The record carries the lock and the back pointer that tell a late callback whether the
    // selection still exists.
    std::shared_ptr<TimerRecord> record = std::make_shared<TimerRecord>(this);
    // The timer's own reference to the record; its callback deletes it.
    auto* reference = new std::shared_ptr<TimerRecord>(record);
    long rc = 0;
    record->timer =
        new CTimer(rc, &context->GetTimerList(), &CHeadendSelection::OnTimerExpired, reference, 0);
    if (rc == 0) {
        rc = record->timer->StartTimer(timerLengthMs());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimer::StartTimer", rc);
        }
    } else {
        APPLOG_RETURN_CODE('E', "CTimer", rc);
    }
    if (rc == 0) {
        // The run lets go of the timer without stopping it; when the loop
        // ends before the timer fires, the list frees what the callback
        // would have freed.
        rc = context->GetTimerList().ReleaseAtEnd(record->timer, [reference] {
            // The local copy keeps the record alive once reference is deleted; the selection may
            // already have dropped its own, and kept->timer is still needed.
            std::shared_ptr<TimerRecord> kept = *reference;
            delete reference;
            delete kept->timer;
            kept->timer = nullptr;
        });
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimerList::ReleaseAtEnd", rc);
        }
    }
    if (rc != 0) {
        // No callback will run now, so what it would have freed is freed here.
        delete record->timer;
        delete reference;
        return rc;
    }
    m_timer = record;
    return 0;
}

// Must be called without m_finishLock held: the callback holds the record's lock while finishAHS
// takes m_finishLock, so the opposite order could deadlock. Calling it twice, as run() and then
// the destructor do, is harmless.
void CHeadendSelection::releaseTimer()
{
    if (!m_timer) {
        return;
    }
    // Waits for a callback in progress; the timer itself is left to fire
    // and delete itself on its own thread, or to be freed with its list.
    CManualLockGuard guard(m_timer->lock);
    m_timer->run = nullptr;
}

void CHeadendSelection::OnTimerExpired(void* context, unsigned long /*id*/)
{
    APPLOG_DEBUG('W', "VAV timer expired");
    if (context == nullptr) {
        APPLOG_DEBUG('E', "Invalid parameter sent to VAV OnTimerExpired");
        return;
    }
    auto* reference = static_cast<std::shared_ptr<TimerRecord>*>(context);
    std::shared_ptr<TimerRecord> record = *reference;
    delete reference;
    {
        CManualLockGuard guard(record->lock);
        // A non-null run stays valid through this call, because releaseTimer needs the same lock
        // before the selection can be destroyed. A null one means the selection has let go and
        // only the cleanup remains.
        if (record->run != nullptr) {
            record->run->finishAHS(false, HEADENDSELECTION_ERROR_TIMEOUT, std::string(), std::string());
        }
    }
    // Off the running list already; the list allows deleting the timer from its own callback.
    delete record->timer;
    record->timer = nullptr;
}

void CHeadendSelection::run()
{
    std::vector<std::string> hosts;
    std::string realm;
    std::string proxyServer;
    long rc = selectHeadend(hosts, realm, proxyServer);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CHeadendSelection::selectHeadend", rc);
    }
    // A timer firing from now on must not end the run a second way.
    releaseTimer();
    finishAHS(true, rc, realm, proxyServer);
    // The object must have been made with new, and nothing may touch it after this. The destructor
    // still waits for the results thread, so a slow owner callback delays the end of the run.
    delete this;
}

long CHeadendSelection::selectHeadend(std::vector<std::string>& hosts, std::string& realm,
                                      std::string& proxyServer)
{
    APPLOG_DEBUG('I', "Starting VAV processing during %s attempt. Last headend: %s", getReasonText().c_str(),
                 m_lastHeadend.getHostFragment().c_str());
    if (m_selectionCache == nullptr) {
        APPLOG_DEBUG('E', "VAV cache could not be created.");
        return HEADENDSELECTION_ERROR_CACHE_FAILURE;
    }
    if (m_headends.empty()) {
        APPLOG_DEBUG('E', "VAV has no hosts to process.");
        return HEADENDSELECTION_ERROR_NO_HEADENDS;
    }
    CCacheEntry cached;
    // The lookup uses the names of all eligible headends, so adding or removing a host changes
    // what is asked for.
    bool fromCache = m_selectionCache->IsInCache(getKnownHeadends(), cached);
    if (fromCache) {
        CManualLockGuard guard(m_resultsLock);
        m_pingResults = cached;
        m_fromCache = true;
        return 0;
    }
    long rc = startPingThreads(realm, proxyServer);
    if (rc != 0) {
        CManualLockGuard guard(m_finishLock);
        if (!m_lastHeadend.getHost().empty()) {
            hosts.push_back(headendName(m_lastHeadend));
        }
    }
    return rc;
}

// Ends the run once; a later call returns 0 and changes nothing. A timeout goes on to
// getBestHeadendsList just as success does, so it can still produce a choice. Example: a timeout
// for which a list is found turns rc into 0 and, when the result is not from the cache, into
// HEADENDSELECTION_ERROR_ADDED_TO_CACHE, so the owner does not see the timeout.
long CHeadendSelection::finishAHS(bool fromRun, long rc, const std::string& realm, const std::string& proxyServer)
{
    CManualLockGuard guard(m_finishLock);
    if (m_finished) {
        APPLOG_DEBUG('I', "VAV in finishAHS() a second time");
        return 0;
    }
    m_finished = true;
    APPLOG_DEBUG('I', "VAV in finishAHS() for first time");
    (void)fromRun;  // the run has already let go of its timer (run())
    m_threadTerminated.store(true);

    std::vector<std::string> list;
    // A detected authenticating proxy skips the choice: the list stays empty, and the code, realm
    // and proxy server are passed on unchanged.
    if (rc != HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        if (rc == 0 || rc == HEADENDSELECTION_ERROR_TIMEOUT) {
            rc = getBestHeadendsList(list);
        }
        if (rc != 0) {
            list.clear();
            if (!m_lastHeadend.getHost().empty()) {
                list.push_back(headendName(m_lastHeadend));
            }
        }
        if (list.empty()) {
            APPLOG_DEBUG('I', "Finished VAV thread, unable to select a host");
        } else {
            APPLOG_DEBUG('I', "Finished VAV thread, selected %s", list.front().c_str());
        }
        if (rc == 0 && !m_fromCache) {
            rc = HEADENDSELECTION_ERROR_ADDED_TO_CACHE;
        }
    }
    // The owner is called from a separate thread, so its work holds up neither the timer's
    // callback nor m_finishLock.
    m_resultsThread = std::make_unique<CResultsThread>(m_owner, m_reason, list, rc, realm, proxyServer);
    if (m_freshEntry != nullptr) {
        m_resultsThread->SetCacheEntry(m_selectionCache, std::move(m_freshEntry));
    }
    m_resultsThread->Start();
    return 0;
}

// Returns 0 even if no host qualifies; selectHeadend then reports
// HEADENDSELECTION_ERROR_NO_HEADENDS.
long CHeadendSelection::getHeadendListFromProfile(const std::string& lastHeadend)
{
    // Declared before the lock so that it is destroyed after it: the manager stays held until its
    // lock is released.
    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    PreferenceMgr* manager = hold.get();
    if (manager == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // The profiles are read under the manager's lock (a load of another
    // scope frees them); none of the selection's own locks is held here.
    PreferenceMgr::Hold lock(*manager);
    ProfileMgr* profiles = nullptr;
    long rc = manager->getProfileMgr(profiles);
    if (rc != 0 || profiles == nullptr) {
        rc = rc != 0 ? rc : PREFERENCEMGR_ERROR_NULL_POINTER;
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getProfileMgr", rc);
        return rc;
    }

    // The profiles' host map is keyed by lower-cased name; walk it in that order.
    std::set<std::string> names;
    for (const std::string& host : profiles->getHosts()) {
        names.insert(CStringUtils::toLower(host));
    }
    const std::string wanted = CStringUtils::toLower(lastHeadend);
    for (const std::string& name : names) {
        if (!profileAllowsSelection(*profiles, profiles->getProfileNameFromHost(name))) {
            continue;
        }
        HostProfile host = profiles->getHostProfile(name);
        std::string address = host.getHostAddress();
        if (address.empty()) {
            address = host.getHostName();
        }
        URL url;
        url = address;
        // Matched by host name but stored as the address's URL, the form m_headends uses. A last
        // headend that does not qualify leaves m_lastHeadend unset, and finishAHS then has no
        // fallback.
        if (name == wanted) {
            m_lastHeadend = url;
        }
        m_headends.push_back(url);
    }
    return 0;
}

std::string CHeadendSelection::getReasonText() const
{
    static const char* const texts[] = {"connection",           "reconnection",   "preferences change",
                                        "proxy authentication", "process launch", "disconnect"};
    // The reason indexes the table, so the order of the texts matters; 0 to 5 give a text, 6 and
    // above "unknown".
    return m_reason < sizeof(texts) / sizeof(texts[0]) ? texts[m_reason] : "unknown";
}

std::string CHeadendSelection::headendName(const URL& url)
{
    std::string name = url.getHostFragment();
    if (!url.getPort().empty()) {
        name += ":" + url.getPort();
    }
    return name;
}

// Each name is put in front, so the string runs opposite to m_headends: "a.example" then
// "b.example" give "b.example;a.example;". The sorted walk over the profile hosts keeps the string
// the same whatever order the profiles list them in.
std::string CHeadendSelection::getKnownHeadends() const
{
    std::string known;
    for (const URL& url : m_headends) {
        known = CStringUtils::toLower(headendName(url)) + ";" + known;
    }
    return known;
}

std::string CHeadendSelection::getProxyServer()
{
    CInstanceSmartPtr<PreferenceMgr> manager(PreferenceMgr::acquireInstance());
    if (!manager) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string setting;
    long rc = manager->getPreferenceValue(ProxySettings, setting);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "ProxySettings");
        return std::string();
    }
    if (setting != "Override") {
        return std::string();
    }
    std::string host;
    std::string port;
    {
        PreferenceMgr& preferences = *manager.get();
        PreferenceMgr::Hold hold(preferences);
        UserPreferences* global = nullptr;
        rc = preferences.getParsedPreferenceFile(PreferenceScope_Global, global);
        if (rc != 0 || global == nullptr) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::getParsedPreferenceFile", rc);
            return std::string();
        }
        // Copied out so that nothing behind the global pointer is read once the lock is released.
        host = global->getProxyHost();
        port = global->getProxyPort();
    }
    if (host.empty()) {
        return std::string();
    }
    return "http=http://" + host + (port.empty() ? std::string() : ":" + port);
}

// Returns a copy made under the lock, so the caller's result does not change with the run's.
CCacheEntry CHeadendSelection::getPingResults()
{
    CManualLockGuard guard(m_resultsLock);
    return m_pingResults;
}

CHeadendSelection::CResultsThread::CResultsThread(IHeadendSelectionOwner* client, uint32_t reason,
                                                  const std::vector<std::string>& hosts, long result,
                                                  const std::string& realm, const std::string& proxyServer)
    : m_client(client),
      m_reason(reason),
      m_hosts(hosts),
      m_result(result),
      m_realm(realm),
      m_proxyServer(proxyServer)
{}

// Takes over the entry but not the cache, whose reference the selection keeps until this thread
// has ended. Must come before Start, since Run reads both fields without a lock.
void CHeadendSelection::CResultsThread::SetCacheEntry(CSelectionCache* cache, std::unique_ptr<CCacheEntry> entry)
{
    m_cache = cache;
    m_cacheEntry = std::move(entry);
}

long CHeadendSelection::CResultsThread::Run()
{
    // Before the delivery, whose receiver saves the file the cache text is in.
    if (m_cache != nullptr && m_cacheEntry != nullptr) {
        m_cache->AddEntry(*m_cacheEntry);
    }
    // Without a client the entry is still cached and only the delivery is skipped.
    if (m_client != nullptr) {
        m_client->AHSSelectedHost(m_reason, m_hosts, m_result, m_realm, m_proxyServer);
    }
    return 0;
}
