// The preference files and the profiles the manager hands out are used only
// under its lock: a load on one thread, which replaces the files (and, for
// another scope, the profiles), waits for every caller that reads or writes
// them on another (the sanitizer builds report a use of a replaced one).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfcBaseTestAccess.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/PromptEntry.h"
#include "Api/SCEPIfc.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/Utility/ManualLock.h"
#include "support/HandingOffLock.h"

namespace {

using PreferenceFileHoldTest = certsso::ConnectMgrCertTest;

struct Caller {
    const char* name;
    std::function<void()> use;
};

// Runs each caller in a loop on a thread of its own while another thread
// loads again and again (load is given the number of the load). Every
// caller has its turns while the loads go on: the loader stops only when
// each caller has run a number of times.
void RunWhileLoading(const std::vector<Caller>& callers, const std::function<void(int)>& load)
{
    constexpr int kTurns = 40;
    std::atomic<bool> loading{true};
    std::vector<std::atomic<int>> turns(callers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < callers.size(); ++i) {
        threads.emplace_back([&, i] {
            while (loading.load() || turns[i].load() < kTurns) {
                callers[i].use();
                ++turns[i];
            }
        });
    }
    std::thread loader([&] {
        auto everyCallerRan = [&] {
            for (const std::atomic<int>& count : turns) {
                if (count.load() < kTurns) {
                    return false;
                }
            }
            return true;
        };
        for (int loads = 0; loads < kTurns || !everyCallerRan(); ++loads) {
            load(loads);
        }
        loading = false;
    });
    loader.join();
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < callers.size(); ++i) {
        EXPECT_GE(turns[i].load(), kTurns) << callers[i].name;
    }
}

// Each caller reads and writes settings of the user's file in a loop while
// another thread loads the preferences again and again.
TEST_F(PreferenceFileHoldTest, ALoadWaitsForEveryCallerThatUsesAFile)
{
    WriteProfile(
        "<CertificateEnrollment><AutomaticSCEPHost>gw.example.com/Staff</AutomaticSCEPHost>"
        "<CertificateSCEP><Name_CN>Jane</Name_CN></CertificateSCEP></CertificateEnrollment>",
        "<HostEntry><HostName>gw</HostName><HostAddress>gw.example.com</HostAddress>"
        "<UserGroup>Staff</UserGroup></HostEntry>");
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        LoadProfile();
        CertSsoTestAccess::SetConnectHost(mgr, "gw");
        CertSsoTestAccess::CertAuthHasFailed(mgr) = true;
        HostProfile entry = ProfileMgr::hostProfileOf("gw");

        const std::vector<Caller> callers = {
            {"connect road",
             [&] {
                 if (PreferenceFileHold user = CertSsoTestAccess::getUserPreferences(mgr)) {
                     user->setDefaultUser("jane");
                 }
                 mgr.connectNeedsDelay("gw");
                 client.getDefaultHostName();
             }},
            {"IKEv2 relay",
             [&] {
                 ConnectPromptInfo screen("");
                 mgr.setPromptAttributeEap("", "Username", "Password", "", screen);
                 CertSsoTestAccess::StoreIkev2Preferences(mgr);
             }},
            {"profile sync",
             [&] {
                 CertSsoTestAccess::reloadPreferencesAfterUpdates(mgr, "p.xml", "gw.example.com", entry);
             }},
            {"enrollment",
             [&] {
                 mgr.ShouldAutoSCEPEnroll(false);
                 mgr.ShouldAutoSCEPEnroll(true);
             }},
            {"token prompts",
             [&] {
                 SDIMgr& sdi = CertSsoTestAccess::Sdi(mgr);
                 ConnectPromptInfo screen("");
                 PromptEntry password("password", "Password:", Prompt_Password);
                 std::string message;
                 sdi.ProcessPromptData(false, SDIMgr::sm_tstrMainPageID, SDIMgr::sm_tstrSDIAuthType, nullptr,
                                       &password, message, screen);
                 sdi.ProcessInputData(&password, nullptr, nullptr);
                 sdi.reset(SDIMgr::Reset_All);
             }},
        };

        PreferenceMgr* manager = PreferenceMgr::acquireInstance();
        ASSERT_NE(nullptr, manager);
        RunWhileLoading(callers, [&](int) {
            EXPECT_EQ(0, manager->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER));
        });
        manager->releaseInstance();
    });
}

// The profiles themselves are replaced by a load of another scope: every
// reader (the enrollment check, the host list and default host, the connect
// road's host settings, the IKEv2 relay's start) reads them only under the
// manager's lock, and the enrollment link keeps its own copy of the
// settings from one turn to the next.
TEST_F(PreferenceFileHoldTest, AScopeChangeWaitsForTheProfileReadersAndLeavesTheEnrollmentCopy)
{
    WriteProfile("<CertificateEnrollment><CertificateSCEP><Name_CN>Jane</Name_CN></CertificateSCEP>"
                 "</CertificateEnrollment>",
                 "<HostEntry><HostName>gw</HostName><HostAddress>gw.example.com</HostAddress></HostEntry>");
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        LoadProfile();
        CertSsoTestAccess::SetConnectHost(mgr, "gw");
        CertSsoTestAccess::CertAuthHasFailed(mgr) = true;
        ASSERT_TRUE(CertSsoTestAccess::needsCertEnrollment(mgr));

        // The agent's request for the enrollment data: the link reads the
        // profile's settings for gw.example.com.
        SCEPIfc* link = client.getSCEPIfc();
        ASSERT_NE(nullptr, link);
        long rc = 0;
        SCEPTlv request(rc, static_cast<IPC_MESSAGE_ID>(27), CIpcResponseInfo::MainCallbackToken());
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, request.SetMessageType(SCEP_TLV_TYPE_INFO_REQUEST));
        ASSERT_EQ(0, request.SetInfoRequestType(SCEP_INFO_REQUEST_ENROLLMENT_DATA));
        ASSERT_EQ(0, request.SetSGHost("gw.example.com"));
        ASSERT_EQ(0, request.SetProfileName("p.xml"));
        CIpcMessage* frame = nullptr;
        ASSERT_EQ(0, request.getIpcMessage(frame));
        ASSERT_NE(nullptr, frame);
        link->ProcessIpcMessage(frame);
        frame->destroyIpcMessage();
        ASSERT_EQ(0, link->validateProfileSCEPData());

        HostProfile entry = ProfileMgr::hostProfileOf("gw");
        const std::vector<Caller> callers = {
            {"enrollment",
             [&] {
                 CertSsoTestAccess::needsCertEnrollment(mgr);
                 EXPECT_EQ(0, link->validateProfileSCEPData());
             }},
            {"hosts",
             [&] {
                 client.getHostNames();
                 client.getHostEntries();
                 client.getMgmtTunnelHostname();
                 client.setDefaultHost("gw.example.com");
                 client.deliverActiveHost("gw.example.com", static_cast<ConnectProtocolType>(0), false);
             }},
            {"connect road",
             [&] { ClientIfcBaseTestAccess::IsHostAllowedByAlwaysOn(client, "gw.example.com"); }},
            // The connect thread's own reads, on one thread as there.
            {"connection manager",
             [&] {
                 CertSsoTestAccess::isConnectHostAGroupURL(mgr);
                 std::string group;
                 std::string groupUrl;
                 CertSsoTestAccess::getGroupInfo(mgr, group, groupUrl, true);
                 mgr.setBackupHostList("gw");
                 mgr.setProtocolSettings("gw");
                 CertSsoTestAccess::setConnectionDataCertificatePins(mgr, entry);
             }},
            // An SSL host: the relay reads its entry and stops before the
            // agent is told.
            {"IKEv2 relay", [&] { CertSsoTestAccess::SendIkev2StartParams(mgr, "gw"); }},
        };
        PreferenceMgr* manager = PreferenceMgr::acquireInstance();
        ASSERT_NE(nullptr, manager);
        // Each load of the other scope makes a new profile manager.
        const VPN_TUNNEL_SCOPE scopes[] = {VPN_TUNNEL_SCOPE_MANAGEMENT, VPN_TUNNEL_SCOPE_USER};
        // The loader waiting on the manager's lock takes it as soon as a
        // reader lets it go, before that reader's next hold: a reader that
        // still used the profiles after its hold meets the load that frees
        // them every turn, not only when the scheduler lets the loader in.
        CManualLock& lock = const_cast<CManualLock&>(manager->memberLock());
        testlock::HandOff(lock, true);
        RunWhileLoading(callers,
                        [&](int loads) { manager->loadPreferences("", "p.xml", true, scopes[loads % 2]); });
        testlock::HandOff(lock, false);
        EXPECT_EQ(0, manager->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER));
        manager->releaseInstance();
        EXPECT_TRUE(CertSsoTestAccess::needsCertEnrollment(mgr));
    });
}

}  // namespace
