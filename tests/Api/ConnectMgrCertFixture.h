#pragma once
// What the tests of the connection manager's certificate and single-sign-on
// operations share: a client that records what reaches it and answers the
// questions as the test says, attached in non-event mode to the stand-in
// agent (so every callback runs inside the call that produced it), a
// temporary install root with the user's certificate files, and a way into
// the manager's record of the attempt.

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/xml/AggAuth.h"
#include "Common/TLV/StateTlv.h"
#include "SilentClient.h"
#include "peers/StandInAgent.h"
#include "support/Namespace.h"
#include "support/PreferenceFixture.h"
#include "support/ScopedTempDir.h"

namespace certsso {

// Records every notice, screen and certificate question, and answers the
// questions with the answers set beforehand.
class AnsweringClient : public clientstub::UnlockedClient {
public:
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.push_back(state);
    }
    void NoticeCB(const std::string& text, MessageType type, bool) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_notices.push_back(std::to_string(type) + ":" + text);
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_prompts.push_back(prompt);
        }
        if (m_answerPrompts) {
            setBannerResponse(true);
        }
    }
    void CertBlockedCB(const std::string& host) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_blocked.push_back(host);
        }
        setCertBlockedResponse(m_changeBlockSetting);
    }
    void CertWarningCB(const std::string& host, const std::list<std::string>& reasons,
                       bool importAllowed) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_warnings.push_back({host, reasons, importAllowed});
        }
        setCertWarningResponse(m_accept, m_import);
    }

    struct Warning {
        std::string host;
        std::list<std::string> reasons;
        bool importAllowed;
    };

    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_notices;
    }
    std::vector<ConnectPromptInfo> Prompts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_prompts;
    }
    std::vector<Warning> Warnings()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_warnings;
    }
    std::vector<VPNState> States()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_states;
    }
    std::vector<std::string> Blocked()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_blocked;
    }

    // The answers given to the questions.
    bool m_accept = false;
    bool m_import = false;
    bool m_changeBlockSetting = false;
    bool m_answerPrompts = true;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
    std::vector<ConnectPromptInfo> m_prompts;
    std::vector<Warning> m_warnings;
    std::vector<std::string> m_blocked;
    std::vector<VPNState> m_states;
};

// A temporary install root and home with the preference manager the client
// makes over them. Write the profile, preferences and certificate files
// first, then run the test's body with an attached client in a private
// network namespace (the agent's fixed port).
class ConnectMgrCertTest : public testprefs::PreferenceFixture {
protected:
    // A client certificate and its key (PEM files) in the user's or the
    // machine's certificate-file store.
    void PutClientCert(bool machine, const std::string& name, const std::string& certPath,
                       const std::string& keyPath)
    {
        const std::string dir =
            (machine ? m_root.path() + "/opt/" : m_home) + ".velmora/certificates/client/";
        ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "private'").c_str()));
        ASSERT_TRUE(WriteFileBytes(dir + name + ".pem", ReadFileBytes(certPath)));
        ASSERT_TRUE(WriteFileBytes(dir + "private/" + name + ".key", ReadFileBytes(keyPath)));
    }

    // Loads the profile written as "p.xml", as the connect road does for
    // its host; call it once the client exists.
    static void LoadProfile()
    {
        PreferenceMgr* mgr = PreferenceMgr::acquireInstance();
        ASSERT_NE(nullptr, mgr);
        EXPECT_EQ(0, mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER));
        mgr->releaseInstance(nullptr);
    }

    // script: the agent's further steps after the client attached.
    void WithClient(const std::function<void(AnsweringClient&, ConnectMgr&)>& body,
                    const std::function<void(peers::StandInAgent&)>& script = nullptr)
    {
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            if (script) {
                script(agent);
            }
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            {
                AnsweringClient client;
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ConnectMgr* mgr = client.getConnectMgr();
                ASSERT_NE(nullptr, mgr);
                body(client, *mgr);
                client.detach();
            }
            agent.Finish();
        });
    }
};

}  // namespace certsso
