#include "support/ProcessSeams.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Api/AHS/SelectionCache.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProcessStateForTesting.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Common/IPC/IpcDepot.h"
#include "Common/Logging/AppLog.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"

namespace testseams {

namespace {

// The acquisition-counted singletons still held, by name. A singleton
// outlives its last holder's test only by a leak, and the next test would
// find it made over the wrong root.
std::string HeldSingletons()
{
    std::string held;
    auto note = [&held](const char* name, unsigned long count) {
        if (count != 0) {
            held += std::string(" ") + name + " (" + std::to_string(count) + ")";
        }
    };
    note("CStoragePath", CStoragePath::GetAcquisitionCount());
    note("XmlLocalQZPolMgr", XmlLocalQZPolMgr::GetAcquisitionCount());
    note("CIpcDepot", CIpcDepot::GetAcquisitionCount());
    note("CSingletonObfuscationMgr", CSingletonObfuscationMgr::GetAcquisitionCount());
    note("CCollectiveCertStore", CCollectiveCertStore::GetAcquisitionCount());
    note("CPublicProxiesCommon", CPublicProxiesCommon::GetAcquisitionCount());
    note("CExecutionContext API_IPC",
         CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID_API_IPC));
    note("CExecutionContext CONNECT_MGR",
         CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID_CONNECT_MGR));
    // The logging objects share one sink: one left alive keeps this test's.
    note("CAppLog", CAppLog::sm_instanceCount);
    // Without a count of their own: an acquisition succeeds only while one exists.
    if (PreferenceMgr* preferences = PreferenceMgr::acquireInstance()) {
        preferences->releaseInstance();
        held += " PreferenceMgr";
    }
    if (CScriptingMgr* scripting = CScriptingMgr::acquireInstance()) {
        CScriptingMgr::releaseInstance(scripting);
        held += " CScriptingMgr";
    }
    if (CSelectionCache* cache = CSelectionCache::acquireInstance()) {
        cache->releaseInstance();
        held += " CSelectionCache";
    }
    return held;
}

std::map<std::string, std::string> Environment()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = strchr(*entry, '=');
        if (equals != nullptr) {
            variables[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
        }
    }
    return variables;
}

// The names of the variables that differ from before (values are left out:
// a variable may hold a secret), each put back to its earlier value.
std::string RestoreEnvironment(const std::map<std::string, std::string>& before)
{
    std::string changed;
    const std::map<std::string, std::string> now = Environment();
    for (const auto& variable : now) {
        if (before.count(variable.first) == 0) {
            changed += " " + variable.first + " (set)";
            unsetenv(variable.first.c_str());
        }
    }
    for (const auto& variable : before) {
        auto current = now.find(variable.first);
        if (current == now.end() || current->second != variable.second) {
            changed += " " + variable.first + (current == now.end() ? " (unset)" : " (changed)");
            setenv(variable.first.c_str(), variable.second.c_str(), 1);
        }
    }
    return changed;
}

std::map<int, struct sigaction> SignalActions()
{
    std::map<int, struct sigaction> actions;
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        // The C library's own real-time signals and SIGKILL/SIGSTOP refuse
        // the query or never change: only the others are kept.
        if (number != SIGKILL && number != SIGSTOP && sigaction(number, nullptr, &action) == 0) {
            actions[number] = action;
        }
    }
    return actions;
}

bool SameAction(const struct sigaction& a, const struct sigaction& b)
{
    // The C library adds the kernel's SA_RESTORER (its return trampoline,
    // not in the C headers) to every action it sets, a default one put
    // back included: not a change of the test's.
    const int ownFlags = ~0x04000000;
    // The handler field is a union with the three-argument form.
    return reinterpret_cast<void*>(a.sa_handler) == reinterpret_cast<void*>(b.sa_handler) &&
           (a.sa_flags & ownFlags) == (b.sa_flags & ownFlags);
}

// The names of the signals whose action differs from before, each put back.
std::string RestoreSignalActions(const std::map<int, struct sigaction>& before)
{
    std::string changed;
    for (const auto& now : SignalActions()) {
        auto earlier = before.find(now.first);
        if (earlier != before.end() && !SameAction(earlier->second, now.second)) {
            const char* name = sigabbrev_np(now.first);
            changed += name != nullptr ? std::string(" SIG") + name : " signal " + std::to_string(now.first);
            sigaction(now.first, &earlier->second, nullptr);
        }
    }
    return changed;
}

}  // namespace

void ProcessSeamsListener::OnTestStart(const ::testing::TestInfo&)
{
    ResetProcessStateForTesting();
    m_heldAtStart = HeldSingletons();
    m_environmentAtStart = Environment();
    m_signalActionsAtStart = SignalActions();
}

void ProcessSeamsListener::OnTestEnd(const ::testing::TestInfo& test)
{
    // Counted against the test that just ended (the result printer hears of
    // the end after this listener), and only against the test that left a
    // change behind, not every test after it.
    const std::string held = HeldSingletons();
    if (held != m_heldAtStart) {
        ADD_FAILURE() << "Singletons held after the test:" << held << "; before it:" << m_heldAtStart;
    }
    const std::string changed = RestoreEnvironment(m_environmentAtStart);
    if (!changed.empty()) {
        ADD_FAILURE() << "Environment variables left changed by the test:" << changed;
    }
    ResetProcessStateForTesting();
    // After the reset, which puts back what install_sighdlr changed: what
    // is left was set by hand and not put back. Named here, since the test
    // that next meets the handler cannot tell where it came from.
    const std::string handlers = RestoreSignalActions(m_signalActionsAtStart);
    if (!handlers.empty()) {
        ADD_FAILURE() << "Signal actions left changed by " << test.test_suite_name() << "." << test.name() << ":"
                      << handlers;
    }
}

}  // namespace testseams
