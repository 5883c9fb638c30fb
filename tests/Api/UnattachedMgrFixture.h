#pragma once
// A connection manager of a client object that is never attached to an
// agent, for the tests of what the manager does with the gateway's replies
// and the user's answers on its own. English texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>

#include "Api/ClientIfcBase.h"
#include "SilentClient.h"
#include "Api/ConnectMgr.h"
#include "Api/GermanCatalogFixture.h"
#include "Api/UserPreferences.h"

namespace connmgrtest {

// The client object: its connection manager is all the tests use.
using FormClient = clientstub::UnlockedClient;

class UnattachedMgrFixture : public GermanCatalogFixture {
protected:
    void SetUp() override
    {
        GermanCatalogFixture::SetUp();
        std::string home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "'").c_str()));
        m_client.reset(new FormClient);
        m_mgr = m_client->getConnectMgr();
        ASSERT_NE(nullptr, m_mgr);
    }
    void TearDown() override
    {
        m_client.reset();
        GermanCatalogFixture::TearDown();
    }

    std::unique_ptr<FormClient> m_client;
    ConnectMgr* m_mgr = nullptr;
};

}  // namespace connmgrtest
