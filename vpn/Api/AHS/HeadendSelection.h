#pragma once
// One automatic headend selection ("VAV" in the logs): orders the headends
// of the loaded profiles that allow selection, from the selection cache of
// the current network when it has an answer, otherwise by probing every
// headend at once and measuring round-trip times, and delivers the ordered
// names to its owner on a thread of its own.
//
// Threads: the starter builds the run on the API execution context's thread
// (instance 1), whose timer list the run's overall timer joins; run() is the
// body of the run's own thread and ends by deleting the object; the timer
// fires on the context's thread; one probe thread per headend; one
// delivering thread. finishAHS happens once, from the timer or from run(),
// whichever comes first.
//
// Only one run can exist at a time: each holds the selection cache
// singleton from construction to destruction.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/AHS/AHSSettings.h"
#include "Api/AHS/CacheEntry.h"
#include "Api/ApiThread.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/Thread.h"
#include "Common/Utility/URL.h"

class CSelectionCache;
class CTimer;
class IHeadendSelectionOwner;
class ProxyIfc;
struct PROXY_DATA;

class CHeadendSelection : public ApiRunnable {
public:
    // Selection reasons, as the starter gives them.
    enum : uint32_t
    {
        REASON_CONNECTION = 0,
        REASON_RECONNECTION = 1,
        REASON_PREFERENCES_CHANGE = 2,
        REASON_PROXY_AUTHENTICATION = 3,
        REASON_PROCESS_LAUNCH = 4,
        REASON_DISCONNECT = 5
    };

    // On the API context's thread. lastHeadend is a host name as the
    // profiles name it (may be empty). rc 0 on success; on failure the
    // caller deletes the object and starts nothing (no result is delivered).
    CHeadendSelection(IHeadendSelectionOwner* owner, const std::string& lastHeadend, uint32_t reason,
                      long& rc);
    ~CHeadendSelection() override;
    CHeadendSelection(const CHeadendSelection&) = delete;
    CHeadendSelection& operator=(const CHeadendSelection&) = delete;

    // Takes ownership. Call before the run's thread starts: the probe stage
    // reads the pointer without a lock.
    void SetProxy(ProxyIfc* proxy);
    // The starter's way to end the run early (a detach): once the flag is
    // set the run counts as ended, and its probes, which poll it about once
    // a second, end with it. Call before the run's thread starts.
    void SetStopRequest(std::shared_ptr<std::atomic<bool>> stop) { m_stop = std::move(stop); }

    // The run's thread: selects, delivers, then deletes this object.
    void run() override;

    // realm and proxyServer: the authenticating proxy's, when one asked.
    long selectHeadend(std::vector<std::string>& hosts, std::string& realm, std::string& proxyServer);
    // Ends the run once: orders the results, hands fresh ones to the cache
    // and starts the delivery. Later calls do nothing more. Any thread.
    long finishAHS(bool fromRun, long rc, const std::string& realm, const std::string& proxyServer);
    long getHeadendListFromProfile(const std::string& lastHeadend);
    std::string getReasonText() const;
    // Every headend name lower-cased and followed by ";", last headend first.
    std::string getKnownHeadends() const;
    // "http=http://" host [":" port] when the preferences override the
    // proxy with a global proxy host; else empty.
    static std::string getProxyServer();

    // The run has ended (finishAHS) or its starter asked it to stop.
    bool isThreadTerminated() const { return m_threadTerminated.load() || (m_stop && m_stop->load()); }
    void setThreadTerminated(bool terminated) { m_threadTerminated.store(terminated); }
    CCacheEntry getPingResults();

    // The probe stage, on the run's thread.
    long startPingThreads(std::string& realm, std::string& proxyServer);
    long sendTestPing(uint32_t timerLength, std::string& realm, std::string& proxyServer, uint32_t& testRtt);
    // The test probe's proxy record: the run's proxy credentials, which
    // make the probe HTTPS to port 443 (port and secure are changed then),
    // and the proxy server: the run's proxy when it names a host, else the
    // configured one. The credentials go only to the proxy they were typed for.
    void fillTestPingProxy(PROXY_DATA& proxy, uint16_t& port, bool& secure) const;
    // Adds one headend's metric; called by the probe threads.
    void addHeadendToList(const std::string& name, uint32_t rtt);
    // Also keeps a freshly probed result for the cache (m_freshEntry).
    long getBestHeadendsList(std::vector<std::string>& list) REQUIRES(m_finishLock);
    void logPingResults(const std::vector<CHeadendRTT>& results, bool selected);

    // host [":" port], the name of a headend everywhere in selection.
    static std::string headendName(const URL& url);
    // The overall timer's callback, on the API context's thread.
    static void OnTimerExpired(void* context, unsigned long id);

    // One headend's probes, on a thread of its own.
    class CSelectionThread : public CThread {
    public:
        CSelectionThread(CHeadendSelection& owner, URL url, uint32_t pingCount, uint32_t timeLimitMs,
                         uint32_t pingTimeoutMs);
        long Run() override;

        void addHeadendToList(const std::vector<uint32_t>& rtts);
        static void logThreadPingResults(const std::string& name, const std::vector<uint32_t>& rtts);
        // The smallest non-zero time; all zero gives 9999, unless the list
        // holds exactly pingCount zeros (then 0).
        uint32_t calculateRTTMetric(const std::vector<uint32_t>& rtts) const;
        bool isThreadTerminated();
        void setThreadTerminated(bool terminated);
        // Asks the thread to stop before its next probe. Any thread.
        void TerminateThread();

    private:
        CHeadendSelection& m_owner;
        URL m_url;
        bool m_threadTerminated GUARDED_BY(m_lock) = false;
        uint32_t m_pingCount;
        uint32_t m_timeLimitMs;
        uint32_t m_pingTimeoutMs;
        // Guards m_threadTerminated.
        CManualLock m_lock;
    };

    // Delivers the result to the owner on a thread of its own, after
    // handing a fresh result to the cache there, outside the run's locks.
    class CResultsThread : public CThread {
    public:
        CResultsThread(IHeadendSelectionOwner* client, uint32_t reason, const std::vector<std::string>& hosts,
                       long result, const std::string& realm, const std::string& proxyServer);
        // The cache (the run's acquisition, which outlives this thread) and
        // the entry to add before the delivery. Before Start.
        void SetCacheEntry(CSelectionCache* cache, std::unique_ptr<CCacheEntry> entry);
        long Run() override;

    private:
        IHeadendSelectionOwner* m_client;  // not owned
        CSelectionCache* m_cache = nullptr;  // not owned
        std::unique_ptr<CCacheEntry> m_cacheEntry;
        uint32_t m_reason;
        std::vector<std::string> m_hosts;
        long m_result;
        std::string m_realm;
        std::string m_proxyServer;
    };

private:
    // The overall timer and what its callback may reach, shared between the
    // run and the timer's context data. The timer list takes no lock, so the
    // timer is only ever touched on the context's thread: made and started
    // by the constructor there, never stopped, and deleted by its own
    // callback once it has fired, or by its list when the loop ends first.
    // The run lets go of it by clearing run.
    struct TimerRecord {
        explicit TimerRecord(CHeadendSelection* owner) : run(owner) {}
        CManualLock lock;  // held while the callback uses run
        CHeadendSelection* run GUARDED_BY(lock) = nullptr;
        CTimer* timer = nullptr;
    };
    long startTimer();
    void releaseTimer();
    // Stops every probe thread started so far and waits for them, so that
    // none outlives the run.
    void stopSelectionThreads();
    uint32_t timerLengthMs() const;

    IHeadendSelectionOwner* m_owner = nullptr;  // not owned; null unless construction succeeded
    URL m_lastHeadend;
    uint32_t m_reason;
    // Written under m_finishLock, read without it by the probe stage.
    std::atomic<bool> m_threadTerminated{false};
    bool m_finished GUARDED_BY(m_finishLock) = false;
    // Set by the starter; shared so that it may outlive either side.
    std::shared_ptr<std::atomic<bool>> m_stop;
    // Written by the run's thread, read by whichever thread finishes the run.
    std::atomic<bool> m_fromCache{false};
    CCacheEntry m_pingResults GUARDED_BY(m_resultsLock);
    std::vector<URL> m_headends;
    std::vector<std::unique_ptr<CSelectionThread>> m_selectionThreads;
    // Guards m_pingResults.
    CManualLock m_resultsLock;
    // Serialises finishAHS.
    CManualLock m_finishLock;
    HS_SETTINGS m_settings;
    std::shared_ptr<TimerRecord> m_timer;  // null when no timer was made
    // Why the timer could not be made; reported by the probe stage.
    long m_timerResult = 0;
    CSelectionCache* m_selectionCache = nullptr;  // one acquisition
    std::unique_ptr<ProxyIfc> m_proxy;  // may be null
    // A freshly probed result for the cache, from the ordering to the start
    // of the results thread, which writes it.
    std::unique_ptr<CCacheEntry> m_freshEntry GUARDED_BY(m_finishLock);
    // Made and started by the first finishAHS under m_finishLock; waited for
    // and freed by the destructor, on the run's thread after every finishAHS
    // (the run's own, and the timer's, which releaseTimer waits out).
    std::unique_ptr<CResultsThread> m_resultsThread GUARDED_BY(m_finishLock);
};
