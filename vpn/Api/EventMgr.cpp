#include "Api/EventMgr.h"

#include <algorithm>
#include <iterator>

#include "Api/ConnectPromptInfo.h"
#include "Common/i18n/MsgWithArg.h"
#include "Api/IEventMgrOwner.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

EventMgr::EventMgr(IEventMgrOwner* owner)
    : m_owner(owner),
      m_exitCode(0),
      m_promptQueued(false),
      m_holdStates(false),
      m_statsPending(false),
      m_serviceReadyPending(false),
      m_activeHostPending(false),
      m_bannerPending(false),
      m_preConnectReminderPending(false),
      m_notifyOwed(false),
      m_shutdown(false),
      m_attached(false),
      m_lastState(VPNSTATE_UNKNOWN),
      m_lastSubState(VPNSUBSTATE_NONE),
      m_lastStateText("Unknown"),
      m_locking(true),
      m_certBlockedPending(false),
      m_certWarningPending(false),
      m_importAllowed(false)
{}

// Out of line: the prompt screen is incomplete in the header.
EventMgr::~EventMgr() = default;

void EventMgr::lockMain() { m_mainLock.Lock(); }

void EventMgr::unlockMain() { m_mainLock.Unlock(); }

bool EventMgr::holdForOrder() NO_THREAD_SAFETY_ANALYSIS
{
    if (!m_locking) {
        return false;
    }
    m_mainLock.Lock();
    return true;
}

void EventMgr::releaseForOrder(bool taken) NO_THREAD_SAFETY_ANALYSIS
{
    if (taken) {
        m_mainLock.Unlock();
    }
}

template <class Call>
void EventMgr::callOut(const Call& call)
{
    if (m_locking) {
        call();
        return;
    }
    // Non-event mode: the call runs on a producing thread, which may hold
    // locks of the API core's that a callback on another thread waits for;
    // holding the main lock across it would close the circle there.
    unlockMain();
    call();
    lockMain();
}

bool EventMgr::pendingLocked() const
{
    return !m_noticeQueue.empty() || !m_hintQueue.empty() || !m_stateQueue.empty() || m_statsPending ||
           m_serviceReadyPending || m_activeHostPending || m_bannerPending || m_preConnectReminderPending ||
           m_certBlockedPending || m_certWarningPending || m_promptQueued || !m_exitNoticeText.empty();
}

bool EventMgr::takingOwnLocked(const EventInst* item)
{
    auto own = std::find(m_ownQueued.begin(), m_ownQueued.end(), item);
    if (own == m_ownQueued.end()) {
        return false;
    }
    m_ownQueued.erase(own);
    return true;
}

void EventMgr::ownToldLocked()
{
    m_ownTellers.erase(std::find(m_ownTellers.begin(), m_ownTellers.end(), std::this_thread::get_id()));
}

bool EventMgr::anotherTellsOwnLocked() const
{
    return std::any_of(m_ownTellers.begin(), m_ownTellers.end(),
                       [](std::thread::id teller) { return teller != std::this_thread::get_id(); });
}

EventMgr::TestHook EventMgr::testHookLocked() const { return m_testHook; }

void EventMgr::setTestHook(TestHook hook)
{
    DataHold hold(*this);
    m_testHook = std::move(hook);
}

void EventMgr::beginAdd()
{
    lockMain();
    if (!pendingLocked()) {
        m_notifyOwed = true;
    }
}

void EventMgr::notifyOwedLocked()
{
    // The owner is told with the main lock held when locking is on, so the
    // client cannot drain the queues between the check and the call.
    // Cleared before the call: with locking off the lock is given back for
    // it, and an add on another thread meanwhile must tell the owner itself.
    const bool held = std::find(m_deliveryHolders.begin(), m_deliveryHolders.end(),
                                std::this_thread::get_id()) != m_deliveryHolders.end();
    if (m_notifyOwed && !held && !isShutdown() && isAttached()) {
        m_notifyOwed = false;
        callOut([this] { m_owner->EventAvailable(); });
    }
}

void EventMgr::endAdd()
{
    notifyOwedLocked();
    unlockMain();
}

EventMgr::DataHold::DataHold(EventMgr& mgr) : m_mgr(mgr) { mgr.lockMain(); }

EventMgr::DataHold::~DataHold() { m_mgr.unlockMain(); }

EventMgr::MainHold::MainHold(EventMgr& mgr) : m_mgr(mgr), m_taken(mgr.holdForOrder()) {}

EventMgr::MainHold::~MainHold() { m_mgr.releaseForOrder(m_taken); }

EventMgr::DeliveryHold::DeliveryHold(EventMgr& mgr) : m_mgr(mgr)
{
    DataHold hold(mgr);
    mgr.m_deliveryHolders.push_back(std::this_thread::get_id());
}

EventMgr::DeliveryHold::~DeliveryHold()
{
    DataHold hold(m_mgr);
    std::vector<std::thread::id>& holders = m_mgr.m_deliveryHolders;
    holders.erase(std::find(holders.begin(), holders.end(), std::this_thread::get_id()));
    m_mgr.notifyOwedLocked();
}

// Outside the analysis: the holds given back belong to callers it cannot
// see, ProcessEvents among them.
EventMgr::MainRelease::MainRelease(EventMgr& mgr) NO_THREAD_SAFETY_ANALYSIS : m_mgr(mgr), m_holds(0)
{
    // The lock is recursive, so one more hold succeeds at once for its owner
    // and shows how deep it holds; it fails only while another thread holds
    // it, and then this thread has nothing to give back.
    if (!mgr.m_mainLock.TryLock()) {
        return;
    }
    while (mgr.m_mainLock.Unlock() > 0) {
        ++m_holds;
    }
}

EventMgr::MainRelease::~MainRelease() NO_THREAD_SAFETY_ANALYSIS
{
    for (unsigned long hold = 0; hold < m_holds; ++hold) {
        m_mgr.m_mainLock.Lock();
    }
}

EventMgr::AddFrame::AddFrame(EventMgr& mgr) : m_mgr(mgr) { mgr.beginAdd(); }

EventMgr::AddFrame::~AddFrame() { m_mgr.endAdd(); }

bool EventMgr::isLogoutPrompt(const ConnectPromptInfo* prompt)
{
    return prompt != nullptr && prompt->getConnectPromptType() == ConnectPrompt_SingleSignOnLogout;
}

void EventMgr::addMessage(const std::string& text, MessageType kind, bool sensitive)
{
    AddFrame frame(*this);
    m_noticeQueue.push_back(std::make_unique<EventInst>(text, kind, sensitive));
}

void EventMgr::addMessage(MsgWithArg& message, MessageType kind, bool sensitive)
{
    AddFrame frame(*this);
    m_noticeQueue.push_back(std::make_unique<EventInst>(message, kind, sensitive));
}

void EventMgr::setWMHint(WMHint hint, WMHintReason reason)
{
    AddFrame frame(*this);
    m_hintQueue.push_back(std::make_unique<EventInst>(hint, reason));
}

long EventMgr::setState(VPNState state, VPNSubState subState, std::string text, bool force)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "setState %i %i", static_cast<int>(state),
                   static_cast<int>(subState));
    AddFrame frame(*this);
    long result = EVENTMGR_SUCCESS;
    if (state == m_lastState && subState == m_lastSubState && !force) {
        return result;
    }
    if (state == VPNSTATE_DISCONNECTED) {
        if ((m_promptQueued && isLogoutPrompt(m_queuedPrompt.get())) ||
            isLogoutPrompt(m_deliveredPrompt.get())) {
            return EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
        }
        // Disconnected waits behind a queued prompt so the client sees the prompt first.
        m_holdStates = m_promptQueued;
    } else {
        m_holdStates = false;
    }
    // A disconnect under way ends with any state but Disconnecting: the
    // agent's news, its Disconnected or a state it moved to (Connected
    // after its own Disconnecting among them). Any state is newer news
    // than the agent's word held meanwhile.
    if (state != VPNSTATE_DISCONNECTING) {
        endDisconnectSpanLocked();
    } else if (m_heldWord.has_value()) {
        APPLOG_DEBUG('I', "State held during a disconnect dropped: the agent reported since.");
        m_heldWord.reset();
    }
    commitStateLocked(state, subState, std::move(text));
    return result;
}

bool EventMgr::setTunnelStillUp(VPNSubState subState, std::string text, const AgentWord& agentWord)
{
    AddFrame frame(*this);
    // Read in this hold: the agent's Disconnected, queued in a hold of its
    // own once the agent's state was written, cannot come between the read
    // and the queueing, so a report read before it never lands after it.
    if (agentWord() != VPNSTATE_CONNECTED) {
        APPLOG_DEBUG('I', "Connected not reported again: the agent has reported another state since.");
        return false;
    }
    if (m_disconnectAskedUntil != std::chrono::steady_clock::time_point()) {
        if (std::chrono::steady_clock::now() < m_disconnectAskedUntil) {
            APPLOG_DEBUG('I', "Connected held back: a disconnect is under way.");
            m_heldWord = HeldWord{VPNSTATE_CONNECTED, subState, std::move(text)};
            return false;
        }
        endDisconnectSpanLocked();
    }
    m_holdStates = false;
    commitStateLocked(VPNSTATE_CONNECTED, subState, std::move(text));
    return true;
}

void EventMgr::disconnectStarting(uint32_t boundMs)
{
    DataHold hold(*this);
    // A tunnel still up held by an earlier disconnect stays the agent's word.
    m_disconnectAskedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
}

bool EventMgr::ownDisconnecting(std::string text, MsgWithArg* notice)
{
    AddFrame frame(*this);
    // The agent's Disconnected came first: the client's Disconnecting after
    // it would be told last and never ended.
    if (m_lastState == VPNSTATE_DISCONNECTED) {
        if (!pendingLocked()) {
            m_notifyOwed = false;
        }
        return false;
    }
    // Until the agent acts on the disconnect, its word is the tunnel the
    // client was told up, or on its way up: held as a report of it would
    // be, so an agent that takes the disconnect and never acts is heard
    // again once the bound passes, and the client is not left at
    // Disconnecting while the agent says Connected, Connecting or
    // Reconnecting.
    const bool tunnelUpOrComing = m_lastState == VPNSTATE_CONNECTED || m_lastState == VPNSTATE_CONNECTING ||
                                  m_lastState == VPNSTATE_RECONNECTING;
    if (!m_heldWord.has_value() && tunnelUpOrComing &&
        m_disconnectAskedUntil != std::chrono::steady_clock::time_point()) {
        m_heldWord = HeldWord{m_lastState, m_lastSubState, m_lastStateText};
    }
    m_holdStates = false;
    commitStateLocked(VPNSTATE_DISCONNECTING, VPNSUBSTATE_NONE, std::move(text));
    // Told before what is added after them, whoever tells them: with
    // callbacks on their threads, the agent's report added on the IPC
    // thread while this thread tells its notice would otherwise find
    // nothing queued and be told there at once, ahead of it.
    m_ownQueued.push_back(m_stateQueue.back().get());
    if (notice != nullptr) {
        m_noticeQueue.push_back(std::make_unique<EventInst>(*notice, MsgType_Info, false));
        m_ownQueued.push_back(m_noticeQueue.back().get());
    }
    return true;
}

void EventMgr::disconnectNotSent(const AgentWord& agentWord)
{
    AddFrame frame(*this);
    endDisconnectSpanTellingHeldLocked(agentWord);
}

void EventMgr::checkDisconnectBound(const AgentWord& agentWord)
{
    {
        // Most turns find no span: nothing is added, and the owner is not
        // told of an add that never came.
        DataHold hold(*this);
        if (m_disconnectAskedUntil == std::chrono::steady_clock::time_point() ||
            std::chrono::steady_clock::now() < m_disconnectAskedUntil) {
            return;
        }
    }
    AddFrame frame(*this);
    if (m_disconnectAskedUntil == std::chrono::steady_clock::time_point() ||
        std::chrono::steady_clock::now() < m_disconnectAskedUntil) {
        return;
    }
    endDisconnectSpanTellingHeldLocked(agentWord);
}

void EventMgr::endDisconnectSpanTellingHeldLocked(const AgentWord& agentWord)
{
    std::optional<HeldWord> held = std::move(m_heldWord);
    m_heldWord.reset();
    endDisconnectSpanLocked();
    if (held.has_value() && agentWord() != held->state) {
        APPLOG_DEBUG('I', "State held during a disconnect dropped: the agent reported another state.");
        held.reset();
    }
    if (!held.has_value()) {
        // Nothing added: the owner is not told of an add that never came.
        if (!pendingLocked()) {
            m_notifyOwed = false;
        }
        return;
    }
    APPLOG_DEBUG('I',
                 "State held during a disconnect told: the disconnect ended and the agent still says so.");
    m_holdStates = false;
    commitStateLocked(held->state, held->subState, std::move(held->text));
}

void EventMgr::endDisconnectSpanLocked()
{
    if (m_heldWord.has_value()) {
        APPLOG_DEBUG('I', "State held during a disconnect dropped: the agent reported since.");
        m_heldWord.reset();
    }
    m_disconnectAskedUntil = std::chrono::steady_clock::time_point();
}

void EventMgr::commitStateLocked(VPNState state, VPNSubState subState, std::string text)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "Commit setting state %i %i",
                   static_cast<int>(state), static_cast<int>(subState));
    m_lastState = state;
    m_lastSubState = subState;
    m_lastStateText = text;
    m_stateQueue.push_back(std::make_unique<EventInst>(state, subState, text));
}

void EventMgr::notifyState()
{
    AddFrame frame(*this);
    m_stateQueue.push_back(std::make_unique<EventInst>(m_lastState, m_lastSubState, m_lastStateText));
}

long EventMgr::setConnectPromptInfo(ConnectPromptInfo& prompt)
{
    AddFrame frame(*this);
    if ((m_promptQueued && isLogoutPrompt(m_queuedPrompt.get())) || isLogoutPrompt(m_deliveredPrompt.get())) {
        return EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
    }
    m_queuedPrompt = std::make_unique<ConnectPromptInfo>(prompt);
    m_promptQueued = true;
    return EVENTMGR_SUCCESS;
}

void EventMgr::setStats(VPNStats* stats)
{
    AddFrame frame(*this);
    if (stats != nullptr) {
        m_stats = *stats;
    }
    m_statsPending = stats != nullptr;
}

void EventMgr::setServiceReady()
{
    AddFrame frame(*this);
    m_serviceReadyPending = true;
}

void EventMgr::setActiveHost(const std::string& host)
{
    AddFrame frame(*this);
    m_activeHost = host;
    m_activeHostPending = true;
}

void EventMgr::setBanner(const std::string& text)
{
    AddFrame frame(*this);
    m_banner = text;
    m_bannerPending = true;
}

void EventMgr::setPreConnectReminder(const std::string& text)
{
    AddFrame frame(*this);
    m_preConnectReminder = text;
    m_preConnectReminderPending = true;
}

void EventMgr::setCertBlocked(const std::string& text)
{
    AddFrame frame(*this);
    m_certBlockedPending = true;
    m_certText = text;
}

void EventMgr::setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                              bool importAllowed)
{
    AddFrame frame(*this);
    m_certWarningPending = true;
    m_importAllowed = importAllowed;
    m_certText = text;
    m_certReasons = reasons;
}

void EventMgr::setExitNotice(const std::string& text, int code)
{
    AddFrame frame(*this);
    m_exitNoticeText = text;
    m_exitCode = code;
}

// Each item is taken off (a queued item moved out, a single slot copied and
// cleared) before its callback: with locking off the lock is given back for
// the call, and another producer may add or deliver meanwhile.
void EventMgr::deliverOneLocked()
{
    if (!m_exitNoticeText.empty()) {
        const std::string text = m_exitNoticeText;
        const int code = m_exitCode;
        m_exitNoticeText.clear();
        callOut([&] { m_owner->ExitNoticeCB(text, code); });
        return;
    }
    if (!m_hintQueue.empty()) {
        std::unique_ptr<EventInst> item = std::move(m_hintQueue.front());
        m_hintQueue.pop_front();
        callOut([&] { m_owner->WMHintCB(item->getHint(), item->getHintReason()); });
        return;
    }
    if (!m_stateQueue.empty() && !(m_promptQueued && m_holdStates)) {
        std::unique_ptr<EventInst> item = std::move(m_stateQueue.front());
        m_stateQueue.pop_front();
        const bool own = takingOwnLocked(item.get());
        if (own) {
            m_ownTellers.push_back(std::this_thread::get_id());
        }
        const TestHook hook = own ? testHookLocked() : TestHook();
        APPLOG_VERBOSE('I', CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "Invoking StateCB state=%i substate=%i",
                       static_cast<int>(item->getState()), static_cast<int>(item->getSubState()));
        callOut([&] {
            if (hook) {
                hook(TestPoint::OwnDisconnectingTaken);
            }
            m_owner->StateCB(item->getState(), item->getSubState(), item->getText());
        });
        APPLOG_VERBOSE('I', CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1, "Invoked StateCB");
        if (own) {
            ownToldLocked();
        }
        return;
    }
    if (!m_noticeQueue.empty()) {
        std::unique_ptr<EventInst> item = std::move(m_noticeQueue.front());
        m_noticeQueue.pop_front();
        const bool own = takingOwnLocked(item.get());
        if (own) {
            m_ownTellers.push_back(std::this_thread::get_id());
        }
        const TestHook hook = own ? testHookLocked() : TestHook();
        callOut([&] {
            if (hook) {
                hook(TestPoint::OwnNoticeTaken);
            }
            m_owner->NoticeCB(item->getText(), item->getKind(), item->isSensitive());
        });
        if (own) {
            ownToldLocked();
        }
        return;
    }
    if (m_promptQueued) {
        deliverPromptLocked();
        return;
    }
    if (m_serviceReadyPending) {
        m_serviceReadyPending = false;
        callOut([&] { m_owner->ServiceReadyCB(); });
        return;
    }
    if (m_statsPending) {
        m_statsPending = false;
        VPNStats stats = m_stats;
        callOut([&] { m_owner->StatsCB(stats); });
        return;
    }
    if (m_activeHostPending) {
        m_activeHostPending = false;
        const std::string host = m_activeHost;
        callOut([&] { m_owner->deliverWebLaunchHostCB(host); });
        return;
    }
    if (m_bannerPending) {
        m_bannerPending = false;
        const std::string banner = m_banner;
        callOut([&] { m_owner->BannerCB(banner); });
        return;
    }
    if (m_preConnectReminderPending) {
        m_preConnectReminderPending = false;
        const std::string reminder = m_preConnectReminder;
        callOut([&] { m_owner->PreConnectReminderCB(reminder); });
        return;
    }
    if (m_certWarningPending) {
        m_certWarningPending = false;
        const std::string text = m_certText;
        const std::list<std::string> reasons = m_certReasons;
        const bool importAllowed = m_importAllowed;
        m_certText.clear();
        m_certReasons.clear();
        callOut([&] { m_owner->CertWarningCB(text, reasons, importAllowed); });
        return;
    }
    if (m_certBlockedPending) {
        m_certBlockedPending = false;
        const std::string text = m_certText;
        m_certText.clear();
        callOut([&] { m_owner->CertBlockedCB(text); });
    }
}

void EventMgr::deliverPromptLocked()
{
    m_promptQueued = false;
    m_holdStates = false;
    // This copy lives until UserPromptCB returns, whatever the client
    // submits inside it; the previous one until the callback has the new.
    std::shared_ptr<ConnectPromptInfo> shown = std::make_shared<ConnectPromptInfo>(*m_queuedPrompt);
    bool busy = false;
    callOut([&] { busy = m_owner->isConnectRequestActive(); });
    if (busy) {
        shown->setActivity(2);
    }
    std::shared_ptr<ConnectPromptInfo> previous = std::move(m_deliveredPrompt);
    m_deliveredPrompt = shown;
    const std::thread::id self = std::this_thread::get_id();
    m_promptsInCallback.push_back({self, shown});
    callOut([&] { m_owner->UserPromptCB(*shown); });
    // Other threads' callbacks may have come and gone meanwhile; this
    // thread's nested ones have ended, so its entry is its last.
    m_promptsInCallback.erase(std::next(innermostCallbackLocked()).base());
}

std::vector<EventMgr::PromptInCallback>::reverse_iterator EventMgr::innermostCallbackLocked()
{
    const std::thread::id self = std::this_thread::get_id();
    return std::find_if(m_promptsInCallback.rbegin(), m_promptsInCallback.rend(),
                        [self](const PromptInCallback& entry) { return entry.thread == self; });
}

std::shared_ptr<ConnectPromptInfo> EventMgr::screenToAnswerLocked()
{
    auto inCallback = innermostCallbackLocked();
    return inCallback != m_promptsInCallback.rend() ? inCallback->screen : m_deliveredPrompt;
}

void EventMgr::releaseScreenLocked(const std::shared_ptr<ConnectPromptInfo>& submitted)
{
    if (submitted == nullptr) {
        return;
    }
    // A screen is answered once: a callback still showing it finds nothing
    // more to submit, whichever thread submitted it.
    if (m_deliveredPrompt == submitted) {
        m_deliveredPrompt.reset();
    }
    for (PromptInCallback& entry : m_promptsInCallback) {
        if (entry.screen == submitted) {
            entry.screen.reset();
        }
    }
}

void EventMgr::ProcessEvents()
{
    DataHold hold(*this);
    // While the client's own Disconnecting or its notice is being told,
    // its teller's thread alone delivers, on from there once its callback
    // returns: another thread's loop would race that callback with what it
    // takes. A loop the callback itself runs delivers as before.
    while (pendingLocked() && !anotherTellsOwnLocked()) {
        if (isShutdown() || !isAttached()) {
            break;
        }
        deliverOneLocked();
    }
}

VPNState EventMgr::getState()
{
    DataHold hold(*this);
    return m_lastState;
}

std::shared_ptr<ConnectPromptInfo> EventMgr::getPendingConnectPromptInfo()
{
    DataHold hold(*this);
    return screenToAnswerLocked();
}

void EventMgr::clearPendingConnectPromptInfo()
{
    DataHold hold(*this);
    releaseScreenLocked(screenToAnswerLocked());
}

void EventMgr::clearPendingConnectPromptInfo(const std::shared_ptr<ConnectPromptInfo>& submitted)
{
    DataHold hold(*this);
    releaseScreenLocked(submitted);
}

void EventMgr::withdrawConnectPromptOfRequest(uint64_t requestNumber)
{
    if (requestNumber == 0) {
        return;
    }
    DataHold hold(*this);
    if (m_promptQueued && m_queuedPrompt != nullptr &&
        m_queuedPrompt->getConnectRequestNumber() == requestNumber) {
        m_queuedPrompt->clearPasswordData();
        m_queuedPrompt.reset();
        m_promptQueued = false;
        m_holdStates = false;
    }
    if (m_deliveredPrompt != nullptr && m_deliveredPrompt->getConnectRequestNumber() == requestNumber) {
        m_deliveredPrompt.reset();
    }
    for (PromptInCallback& entry : m_promptsInCallback) {
        if (entry.screen != nullptr && entry.screen->getConnectRequestNumber() == requestNumber) {
            entry.screen.reset();
        }
    }
}

void EventMgr::setShutdown()
{
    CManualLockGuard shutdownHold(m_shutdownLock);
    m_shutdown = true;
    CManualLockGuard attachHold(m_attachLock);
    m_attached = false;
}

void EventMgr::setAttached()
{
    {
        CManualLockGuard hold(m_attachLock);
        m_attached = true;
    }
    // The owed flag belongs to the main lock, which producers hold when they
    // set it; read it there, after the attached flag is visible, so a
    // producer running in between makes the call itself and this one does not.
    bool owed = false;
    {
        DataHold hold(*this);
        owed = m_notifyOwed;
        m_notifyOwed = false;
    }
    // No lock of ours is held here, so the client may process at once.
    if (owed && !isShutdown()) {
        m_owner->EventAvailable();
    }
}

void EventMgr::unSetAttached()
{
    CManualLockGuard hold(m_attachLock);
    m_attached = false;
}

bool EventMgr::isShutdown()
{
    CManualLockGuard hold(m_shutdownLock);
    return m_shutdown;
}

bool EventMgr::isAttached()
{
    CManualLockGuard hold(m_attachLock);
    return m_attached;
}

bool EventMgr::isEventAvailable()
{
    DataHold hold(*this);
    return pendingLocked();
}

bool EventMgr::isExitNoticeAvailable()
{
    DataHold hold(*this);
    return !m_exitNoticeText.empty();
}

bool EventMgr::isWMHintAvailable()
{
    DataHold hold(*this);
    return !m_hintQueue.empty();
}

bool EventMgr::isStateAvailable()
{
    DataHold hold(*this);
    return !m_stateQueue.empty();
}

bool EventMgr::isMessageAvailable()
{
    DataHold hold(*this);
    return !m_noticeQueue.empty();
}

void EventMgr::activateLock(bool notify)
{
    lockMain();
    if (notify && !pendingLocked()) {
        m_notifyOwed = true;
    }
}

void EventMgr::deactivateLock(bool /*notify*/) { endAdd(); }

std::unique_ptr<EventInst> EventMgr::getNextEventInstance(std::list<std::unique_ptr<EventInst>>& queue)
{
    DataHold hold(*this);
    m_current.reset();
    if (queue.empty()) {
        return nullptr;
    }
    m_current = std::move(queue.front());
    queue.pop_front();
    return std::make_unique<EventInst>(*m_current);
}
