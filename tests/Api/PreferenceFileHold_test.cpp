// The preference files the manager hands out are used only under its lock:
// a load on one thread, which replaces the files, waits for every caller
// that reads or writes one on another (the sanitizer builds report a use
// of a replaced file).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectMgrCertFixture.h"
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

namespace {

using PreferenceFileHoldTest = certsso::ConnectMgrCertTest;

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
        HostProfile entry(true);
        {
            PreferenceMgr* manager = PreferenceMgr::acquireInstance();
            ASSERT_NE(nullptr, manager);
            ProfileMgr* profiles = nullptr;
            {
                PreferenceMgr::Hold hold(*manager);
                ASSERT_EQ(0, manager->getProfileMgr(profiles));
                entry = profiles->getHostProfile("gw");
            }
            manager->releaseInstance();
        }

        struct Caller {
            const char* name;
            std::function<void()> use;
        };
        const Caller callers[] = {
            {"connect road",
             [&] {
                 if (PreferenceFileHold user = mgr.getUserPreferences()) {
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
            {"profile sync", [&] { mgr.reloadPreferencesAfterUpdates("p.xml", "gw.example.com", entry); }},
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

        // Every caller has its turns while the loads go on: the loader stops
        // only when each caller has run a number of times.
        constexpr int kTurns = 40;
        std::atomic<bool> loading{true};
        std::vector<std::atomic<int>> turns(std::size(callers));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size(callers); ++i) {
            threads.emplace_back([&, i] {
                while (loading.load() || turns[i].load() < kTurns) {
                    callers[i].use();
                    ++turns[i];
                }
            });
        }
        std::thread loader([&] {
            PreferenceMgr* manager = PreferenceMgr::acquireInstance();
            int loads = 0;
            auto everyCallerRan = [&] {
                for (const std::atomic<int>& count : turns) {
                    if (count.load() < kTurns) {
                        return false;
                    }
                }
                return true;
            };
            while (manager != nullptr && (loads < kTurns || !everyCallerRan())) {
                EXPECT_EQ(0, manager->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER));
                ++loads;
            }
            loading = false;
            if (manager != nullptr) {
                manager->releaseInstance();
            }
        });
        loader.join();
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (size_t i = 0; i < std::size(callers); ++i) {
            EXPECT_GE(turns[i].load(), kTurns) << callers[i].name;
        }
    });
}

// The profiles themselves are replaced by a load of another scope: the
// enrollment check reads them only under the manager's lock, and the
// enrollment link keeps its own copy of the settings from one turn to the
// next.
TEST_F(PreferenceFileHoldTest, AScopeChangeWaitsForTheProfileReadersAndLeavesTheEnrollmentCopy)
{
    WriteProfile("<CertificateEnrollment><CertificateSCEP><Name_CN>Jane</Name_CN></CertificateSCEP>"
                 "</CertificateEnrollment>",
                 "<HostEntry><HostName>gw</HostName><HostAddress>gw.example.com</HostAddress></HostEntry>");
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        LoadProfile();
        CertSsoTestAccess::SetConnectHost(mgr, "gw");
        CertSsoTestAccess::CertAuthHasFailed(mgr) = true;
        ASSERT_TRUE(mgr.needsCertEnrollment());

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

        constexpr int kTurns = 40;
        std::atomic<bool> loading{true};
        std::atomic<int> checks{0};
        std::thread checker([&] {
            while (loading.load() || checks.load() < kTurns) {
                mgr.needsCertEnrollment();
                EXPECT_EQ(0, link->validateProfileSCEPData());
                client.getHostNames();
                client.getHostEntries();
                ++checks;
            }
        });
        PreferenceMgr* manager = PreferenceMgr::acquireInstance();
        ASSERT_NE(nullptr, manager);
        // Each load of the other scope makes a new profile manager.
        const VPN_TUNNEL_SCOPE scopes[] = {VPN_TUNNEL_SCOPE_MANAGEMENT, VPN_TUNNEL_SCOPE_USER};
        for (int loads = 0; loads < kTurns || checks.load() < kTurns; ++loads) {
            manager->loadPreferences("", "p.xml", true, scopes[loads % 2]);
        }
        loading = false;
        checker.join();
        EXPECT_EQ(0, manager->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER));
        manager->releaseInstance();
        EXPECT_TRUE(mgr.needsCertEnrollment());
    });
}

}  // namespace
