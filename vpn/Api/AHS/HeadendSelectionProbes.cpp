// The probe stage of a headend selection: the test probe, one probe thread
// per headend, the metric of each headend and the ordering of the results.

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "Api/AHS/HeadendSelection.h"
#include "Api/AHS/SelectionCache.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/HttpHeader.h"
#include "Common/IP/HttpProbe.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {

// Used when a headend URL names no port.
const uint16_t kDefaultPort = 443;
// Both the result when no usable time exists and the ceiling of a metric: calculateRTTMetric
// starts from it and goes down, so a lone time of 12000 ms also gives 9999.
const uint32_t kNoMetric = 9999;
// Headers are requested for the test probe alone, because sendTestPing reads the proxy's realm
// from them after a 407. The headend probes need just the outcome and the time.
const uint32_t kTestProbeMask = HttpProbe::WANT_HEADERS | HttpProbe::WANT_STATUS_CODE |
                                HttpProbe::WANT_LAST_ERROR | HttpProbe::WANT_ROUND_TRIP;
const uint32_t kHeadendProbeMask =
    HttpProbe::WANT_STATUS_CODE | HttpProbe::WANT_LAST_ERROR | HttpProbe::WANT_ROUND_TRIP;
const uint32_t kProxyAuthenticationRequired = 407;

// An absent port becomes 443. Text that does not start with a number makes strtoul return 0, and 0
// is then the port that gets probed.
uint16_t portOf(const URL& url)
{
    const std::string port = url.getPort();
    return port.empty() ? kDefaultPort : static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
}

// Tells whether the headend was reached, not whether a session would succeed. A certificate
// complaint or a malformed reply still means that something answered, so its round trip is as good
// a measure as a clean reply.
bool isAnswer(long rc)
{
    return rc == 0 || rc == HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE ||
           rc == HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED ||
           rc == HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
}

// These outcomes say nothing about speed, so Run records no time for them and gives up on the
// headend at the second one.
bool isNoConnection(long rc)
{
    return rc == HTTP_SESSION_ERROR_CONNECT || rc == HTTP_SESSION_ERROR_TIMEOUT ||
           rc == HTTP_SESSION_ERROR_CANNOT_CONNECT;
}

}  // namespace

// Works in two passes: flag all the threads first, then wait. Flagging and waiting one by one
// would let the later threads go on probing while the earlier ones are waited for.
void CHeadendSelection::stopSelectionThreads()
{
    for (const std::unique_ptr<CSelectionThread>& thread : m_selectionThreads) {
        if (thread != nullptr) {
            thread->TerminateThread();
        }
    }
    for (const std::unique_ptr<CSelectionThread>& thread : m_selectionThreads) {
        // startPingThreads sizes the vector before it starts the first thread, so the slots beyond
        // the point where it stopped are null.
        if (thread == nullptr) {
            continue;
        }
        unsigned int exitCode = 0;
        long rc = thread->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
            APPLOG_RETURN_CODE('W', "CSelectionThread::WaitForCompletion", rc);
        }
    }
}

// Runs on the run's thread and blocks until the probe threads have ended. Each thread reports its
// metric through addHeadendToList, and getBestHeadendsList reads the collected metrics later, so a
// return of 0 means that the stage ran to its end, not that a headend answered.
long CHeadendSelection::startPingThreads(std::string& realm, std::string& proxyServer)
{
    const uint32_t timerLength = timerLengthMs();
    if (m_timerResult != 0) {
        // Logged where the timer was made.
        return m_timerResult;
    }

    uint32_t testRtt = 0;
    // A reconnection skips the test probe, so testRtt stays 0, the probes get the full timer
    // length, and no authenticating proxy is looked for at this point.
    if (m_reason != REASON_RECONNECTION) {
        long rc = sendTestPing(timerLength, realm, proxyServer, testRtt);
        if (rc != 0) {
            return rc;
        }
    }

    m_selectionThreads.clear();
    // Creates one null slot per headend up front, which keeps the indexes of both vectors aligned
    // and lets stopSelectionThreads walk a partly filled vector.
    m_selectionThreads.resize(m_headends.size());
    for (size_t i = 0; i < m_headends.size(); ++i) {
        if (isThreadTerminated()) {
            APPLOG_DEBUG('W', "VAV timer expired before starting thread %d", static_cast<int>(i));
            // The threads already started use this run: they end before it does.
            stopSelectionThreads();
            return HEADENDSELECTION_ERROR_TIMEOUT;
        }
        // The time spent on the test probe comes off each thread's limit: with a timer of 10000 ms
        // and a test round trip of 300 ms, each thread may probe for 9700 ms, counted from its own
        // start.
        m_selectionThreads[i] = std::make_unique<CSelectionThread>(*this, m_headends[i], m_settings.pingCount,
                                                                   timerLength - testRtt, m_settings.pingTimeoutMs);
        m_selectionThreads[i]->Start();
    }

    for (const std::unique_ptr<CSelectionThread>& thread : m_selectionThreads) {
        unsigned int exitCode = 0;
        long rc = thread->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        // A probe thread's failure is logged and does not fail the stage. The exit code is that of
        // its last probe, so it can be non-zero, for an untrusted certificate for instance,
        // although a metric was added.
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "CSelectionThread::WaitForCompletion", rc);
        } else if (exitCode != 0) {
            APPLOG_RETURN_CODE('W', "CSelectionThread::Run", static_cast<long>(exitCode));
        }
    }
    return 0;
}

// The test ping to the last headend, through the proxy: its round trip is
// taken off the probes' time; an authenticating proxy gives its realm and
// its host and port, which its screen's credentials are bound to.
long CHeadendSelection::sendTestPing(uint32_t timerLength, std::string& realm, std::string& proxyServer,
                                     uint32_t& testRtt)
{
    URL target;
    {
        // finishAHS reads the last headend from the timer's thread.
        CManualLockGuard guard(m_finishLock);
        // Without a last headend the first one of the profiles stands in, and it is stored, so the
        // ordering and the report treat it as the last headend too. The headend list must not be
        // empty here.
        if (m_lastHeadend.getHost().empty()) {
            m_lastHeadend = m_headends.front();
        }
        // Copied so that the probe, which can take seconds, runs without m_finishLock; holding it
        // would block the timer's finishAHS for that long.
        target = m_lastHeadend;
    }
    uint16_t port = portOf(target);
    bool secure = false;
    PROXY_DATA proxy;
    // Must come before the log line and the probe, since it may replace both values: a target on
    // port 8443 is probed on 443 over HTTPS once proxy credentials apply.
    fillTestPingProxy(proxy, port, secure);

    APPLOG_DEBUG('I', "VAV Sending test ping to %s:%d", target.getHost().c_str(), static_cast<int>(port));
    HttpProbe::HTTP_PROBE_RESULTS results;
    // The time-out is passed in whole seconds, so 4500 ms becomes 4. The lambda lets the probe
    // stop early when the run ends.
    long rc = HttpProbe::SendHttpProbe(target.getHostFragment(), secure, false, port, std::string(),
                                       m_settings.testPingTimeoutMs / 1000, proxy, kTestProbeMask, results,
                                       timerLength, [this] { return isThreadTerminated(); });
    // A failed test probe is logged without ending the stage: the last headend may be down while
    // others still answer. The status code is examined whatever the result was.
    if (rc != 0 && !isAnswer(rc)) {
        APPLOG_RETURN_CODE_MSG('E', "HttpProbe::SendHttpProbe VAV test ping failed", rc, "Last Error: %u",
                               results.lastError);
    }
    if (results.statusCode == kProxyAuthenticationRequired) {
        // The result is the proxy's realm: no timer may end the run with a time-out instead.
        releaseTimer();
        APPLOG_DEBUG('I', "VAV: Encountered an auth proxy");
        CHttpHeaderResponse response;
        response.set(results.headers);
        realm = response.getProxyAuthRealm("Basic");
        const std::string selector = "http=http://";
        proxyServer = proxy.proxyServer.compare(0, selector.size(), selector) == 0
                          ? proxy.proxyServer.substr(selector.size())
                          : proxy.proxyServer;
        return HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED;
    }
    testRtt = results.roundTripMs;
    APPLOG_DEBUG('I', "VAV test ping took %d", static_cast<int>(testRtt));
    // Tested again because the run may have ended during the probe; starting the headend threads
    // would then be pointless.
    if (isThreadTerminated()) {
        APPLOG_DEBUG('W', "VAV timer expired before any servers could be pinged.");
        return HEADENDSELECTION_ERROR_TIMEOUT;
    }
    return 0;
}

// Settles two independent things: whether credentials go along, which forces HTTPS on port 443,
// and which proxy server is used. A proxy host can therefore be set without credentials.
void CHeadendSelection::fillTestPingProxy(PROXY_DATA& proxy, uint16_t& port, bool& secure) const
{
    if (m_proxy != nullptr) {
        // Credentials typed for another proxy, or for none named, answer no
        // proxy the probe meets.
        ProxyIfc::UnprotectedCredential user;
        if (m_proxy->credentialsAnswerHere()) {
            user = m_proxy->getProxyUser();
        }
        if (user.length() != 0) {
            port = kDefaultPort;
            secure = true;
            // The probe's session answers NTLM or Basic, whichever the proxy
            // asks for: a password typed for a stronger scheme than Basic
            // goes in NTLM alone.
            proxy.ntlmOnly = m_proxy->passwordStepsDown(Proxy_Basic);
            ProxyIfc::UnprotectedCredential password = m_proxy->getProxyPswd();
            proxy.proxyUser = user.c_str();
            proxy.proxyPassword = password.c_str();
        }
        // Records where the server name comes from and thereby decides, below, whether the
        // configured proxy is used in its place.
        proxy.fromProxyIfc = !m_proxy->getProxyHost().empty();
        if (proxy.fromProxyIfc) {
            // Named without a port, the proxy is left to libcurl's default,
            // which its credentials' binding fills in too.
            proxy.proxyServer = m_proxy->getProxyHostData();
        }
    }
    if (!proxy.fromProxyIfc) {
        proxy.proxyServer = getProxyServer();
    }
}

void CHeadendSelection::addHeadendToList(const std::string& name, uint32_t rtt)
{
    // Probe threads may arrive here at the same time, and the ordering may be copying the results
    // meanwhile. A metric added after that copy is not in the delivered list.
    CManualLockGuard guard(m_resultsLock);
    if (name.empty()) {
        APPLOG_DEBUG('W', "Empty headend.");
        return;
    }
    m_pingResults.AddHeadend(CHeadendRTT(name, rtt));
}

// Called by the first finishAHS, under m_finishLock.
long CHeadendSelection::getBestHeadendsList(std::vector<std::string>& list)
{
    std::vector<CHeadendRTT> results;
    uint64_t timestamp = 0;
    {
        // Taken inside m_finishLock, and held just for the copy, so that sorting and logging do
        // not hold up the probe threads.
        CManualLockGuard guard(m_resultsLock);
        m_pingResults.GetHeadendList(results);
        timestamp = m_pingResults.GetTimestamp();
    }
    const std::string lastName = headendName(m_lastHeadend);
    if (results.empty()) {
        // The owner still gets one name to try, the last headend, together with the failure code.
        list.assign(1, lastName);
        APPLOG_DEBUG('I', "didn't get any VAV results from CCacheEntry::GetHeadendList()");
        logPingResults(results, false);
        return HEADENDSELECTION_ERROR_SELECTION_FAILURE;
    }

    std::vector<CHeadendRTT> sorted = results;
    // Being stable, the sort leaves entries that compare equal in the order they have in the
    // results.
    std::stable_sort(sorted.begin(), sorted.end());
    bool retained = false;
    list.clear();
    if (m_reason != REASON_RECONNECTION) {
        for (const CHeadendRTT& entry : sorted) {
            list.push_back(entry.GetHeadend());
        }
    } else {
        const float best = static_cast<float>(sorted.front().GetRTT());
        // On a reconnection the last headend stays first unless another is clearly faster. With an
        // improvement setting of 20 the margin is 1.2: against a best of 100 ms, a last headend at
        // 115 ms (1.15) is kept and one at 130 ms (1.3) is not. A setting of 0 keeps nothing, as
        // even a ratio of 1 is not below 1.0.
        const float margin = static_cast<float>(m_settings.improvement) / 100.0f + 1.0f;
        for (const CHeadendRTT& entry : sorted) {
            // A best metric of 0 leaves no finite ratio: the last headend then keeps its place.
            bool keep = entry.GetHeadend() == lastName && best != 0.0f &&
                        static_cast<float>(entry.GetRTT()) / best < margin;
            if (keep) {
                // Moves the last headend to the front; the others follow in ascending order of
                // metric.
                list.insert(list.begin(), entry.GetHeadend());
                retained = true;
            } else {
                list.push_back(entry.GetHeadend());
            }
        }
    }

    // Handed to the cache by the results thread: the cache write takes the
    // preference locks, which come before this run's locks.
    if (!m_fromCache && m_selectionCache != nullptr) {
        m_freshEntry = std::make_unique<CCacheEntry>(results);
        m_freshEntry->SetTimestamp(timestamp);
        m_freshEntry->SetKnownHeadends(getKnownHeadends());
    }
    logPingResults(sorted, !retained);
    return 0;
}

// Expects the results sorted, since it names the first as the optimal server. When the last
// headend was retained, the table still shows metric order, which can differ from the delivered
// order.
void CHeadendSelection::logPingResults(const std::vector<CHeadendRTT>& results, bool selected)
{
    std::ostringstream report;
    report << "*** VAV Selection Results ***\n"
           << "VAV performed for " << getReasonText() << " attempt. Last server: '"
           << headendName(m_lastHeadend) << "'\n\n";
    if (results.empty()) {
        report << "Unable to generate search results. Retaining the last server.";
    } else {
        if (m_fromCache) {
            report << "Results obtained from VAV cache. No ping tests were performed.\n\n";
        }
        report << "Server Address     RTT (ms)\n";
        for (const CHeadendRTT& entry : results) {
            report << entry.GetHeadend() << "     " << entry.GetRTT() << "\n";
        }
        if (selected) {
            report << "Selected '" << results.front().GetHeadend() << "' as the optimal server.";
        } else {
            report << "Retained the last server to maximize the user experience.";
        }
    }
    APPLOG_DEBUG('I', "%s", report.str().c_str());
}

// Keeps a reference to the run, so the run must outlive the thread; the waits in startPingThreads
// and stopSelectionThreads see to that.
CHeadendSelection::CSelectionThread::CSelectionThread(CHeadendSelection& owner, URL url, uint32_t pingCount,
                                                      uint32_t timeLimitMs, uint32_t pingTimeoutMs)
    : m_owner(owner),
      m_url(url),
      m_pingCount(pingCount),
      m_timeLimitMs(timeLimitMs),
      m_pingTimeoutMs(pingTimeoutMs)
{}

long CHeadendSelection::CSelectionThread::Run()
{
    const std::string host = m_url.getHostFragment();
    const uint16_t port = portOf(m_url);
    APPLOG_DEBUG('I', "VAV starting thread named %s", m_url.getHost().c_str());
    const bool secure = m_owner.m_proxy != nullptr && m_owner.m_proxy->getProxyType() != Proxy_None;
    // Elapsed time is an unsigned difference from this value, which stays right when the
    // millisecond counter wraps.
    const uint32_t start = GetCurrentTimeMillis();

    // A probe ends with its run too (the overall timer, a stop request), so
    // that the run's wait for its probe threads ends within about a second
    // of that, even against a target that trickles its answer.
    auto ended = [this] { return isThreadTerminated() || m_owner.isThreadTerminated(); };
    std::vector<uint32_t> rtts;
    long result = 0;
    unsigned int noConnection = 0;
    // The count advances at the bottom of the loop, so a single failed connection uses up one of
    // the m_pingCount probes. With three probes giving no connection, 40 and 35, the metric is
    // taken from 40 and 35.
    for (uint32_t sent = 0; sent < m_pingCount;) {
        if (ended() || GetCurrentTimeMillis() - start > m_timeLimitMs) {
            // Times measured before the limit still count, so a slow headend gets a metric from
            // fewer probes. If the thread's own flag is set, nothing is added.
            addHeadendToList(rtts);
            result = HEADENDSELECTION_ERROR_TIMEOUT;
            break;
        }
        HttpProbe::HTTP_PROBE_RESULTS results;
        const PROXY_DATA noProxy;
        // The whole probe ends within what is left of the run's time.
        const uint32_t leftMs = m_timeLimitMs - std::min(m_timeLimitMs, GetCurrentTimeMillis() - start);
        result = HttpProbe::SendHttpProbe(host, secure, false, port, std::string(), m_pingTimeoutMs / 1000,
                                          noProxy, kHeadendProbeMask, results, leftMs, ended);
        if (isAnswer(result)) {
            rtts.push_back(results.roundTripMs);
        } else if (isNoConnection(result)) {
            APPLOG_DEBUG('W', "VAV ping timeout or couldn't connect: %s", m_url.getHost().c_str());
            // The two failures need not follow each other. Leaving the loop here skips
            // addHeadendToList, so times already measured are dropped and the headend is missing
            // from the results.
            if (++noConnection >= 2) {
                setThreadTerminated(true);
                break;
            }
        } else if (result == HTTP_SESSION_ERROR_DNS_RESOLUTION) {
            setThreadTerminated(true);
            APPLOG_DEBUG('W', "VAV: DNS error for %s, time: %d", m_url.getHost().c_str(),
                         static_cast<int>(results.roundTripMs));
            break;
        } else {
            // Other errors count with their time as well. A time of 0 among them does not win,
            // because calculateRTTMetric passes over zeros when non-zero times exist.
            rtts.push_back(results.roundTripMs);
            APPLOG_DEBUG('W', "VAV ping error for %s: %d", m_url.getHost().c_str(),
                         static_cast<int>(results.lastError));
        }
        if (++sent == m_pingCount) {
            addHeadendToList(rtts);
        }
    }
    APPLOG_DEBUG('I', "VAV terminating thread for %s", headendName(m_url).c_str());
    return result;
}

void CHeadendSelection::CSelectionThread::addHeadendToList(const std::vector<uint32_t>& rtts)
{
    // The thread's own flag discards its measurements; the end of the run as a whole is not
    // checked here, which lets partial times through after a time-out.
    if (isThreadTerminated() || rtts.empty()) {
        return;
    }
    const std::string name = headendName(m_url);
    logThreadPingResults(name, rtts);
    m_owner.addHeadendToList(name, calculateRTTMetric(rtts));
}

void CHeadendSelection::CSelectionThread::logThreadPingResults(const std::string& name,
                                                               const std::vector<uint32_t>& rtts)
{
    std::string text = "no pings recorded";
    if (!rtts.empty()) {
        text = "(";
        for (uint32_t rtt : rtts) {
            text += std::to_string(rtt) + " ";
        }
        text += ")";
    }
    APPLOG_DEBUG('I', "VAV ping results for %s: %s", name.c_str(), text.c_str());
}

uint32_t CHeadendSelection::CSelectionThread::calculateRTTMetric(const std::vector<uint32_t>& rtts) const
{
    // With three probes, {0, 0, 0} gives 0, the best metric there is; {0, 42, 37} gives 37; and
    // {0, 0} from a run cut short gives 9999, which sorts behind faster headends.
    if (rtts.size() == m_pingCount &&
        std::all_of(rtts.begin(), rtts.end(), [](uint32_t rtt) { return rtt == 0; })) {
        return 0;
    }
    uint32_t metric = kNoMetric;
    for (uint32_t rtt : rtts) {
        if (rtt != 0 && rtt < metric) {
            metric = rtt;
        }
    }
    return metric;
}

bool CHeadendSelection::CSelectionThread::isThreadTerminated()
{
    // The flag is written by the probe thread itself and by the thread that calls TerminateThread,
    // hence the lock.
    CManualLockGuard guard(m_lock);
    return m_threadTerminated;
}

void CHeadendSelection::CSelectionThread::setThreadTerminated(bool terminated)
{
    CManualLockGuard guard(m_lock);
    m_threadTerminated = terminated;
}

// Just sets the flag and returns at once. The thread notices it between probes or when the running
// probe polls, so the caller still has to wait before it frees anything the thread uses.
void CHeadendSelection::CSelectionThread::TerminateThread()
{
    APPLOG_DEBUG('I', "VAV forcibly terminating thread for %s", headendName(m_url).c_str());
    setThreadTerminated(true);
}
