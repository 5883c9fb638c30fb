// The transport's policy hooks over the real preference manager: the local
// policy copied from the machine's policy file, and Always On read from the
// profile's "AutomaticVPNPolicy" and "AlwaysOn".

#include <gtest/gtest.h>

#include <string>

#include "Api/PreferenceMgr.h"
#include "Common/IP/Transport.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/PreferenceFixture.h"

namespace {

// Stubs the request methods with fixed results, so that a transport can be built without a network
// library, and opens the inherited policy pointer to the tests.
class PolicyTransport : public CTransport {
public:
    long SendRequest() override { return CTRANSPORT_ERROR_NOT_IMPLEMENTED; }
    long Disconnect() override { return 0; }
    long SetGwpassCookie(const std::string&) override { return 0; }
    long OnRequestHeaderRemoved() override { return 0; }
    LocalQZPolicyInfo& Policy() { return *m_pLocalPolicy; }
};

class TransportPolicyTest : public testprefs::PreferenceFixture {};

TEST_F(TransportPolicyTest, LocalPolicyComesFromThePreferenceManager)
{
    PolicyTransport transport;
    {
        // No manager exists yet: the call must report and log that, and Always On must simply read
        // as false.
        ScopedLogCapture log;
        EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, transport.InitializePolicyInfo());
        EXPECT_FALSE(transport.IsAlwaysOnEnabled());
        EXPECT_TRUE(log.logger().Contains("PreferenceMgr::acquireInstance"));
    }

    // Written before Create(), so that the new manager finds the file. The same transport that
    // failed above must now succeed.
    WriteLocalPolicy("<BypassDownloader>true</BypassDownloader><FipsMode>true</FipsMode>");
    Create();
    ASSERT_EQ(0, transport.InitializePolicyInfo());
    EXPECT_TRUE(transport.Policy().BypassDownloader());
    EXPECT_TRUE(transport.Policy().UseFIPSMode());
    // The manager's acquisition was given back.
    Release();
    // Release() drops the fixture's hold. Had InitializePolicyInfo() kept one of its own, the
    // instance would still be there and this would not be null.
    EXPECT_EQ(nullptr, PreferenceMgr::acquireInstance());
}

TEST_F(TransportPolicyTest, AlwaysOnNeedsBothPreferences)
{
    struct Case {
        const char* what;
        std::string clientInit;
        bool enabled;
    } cases[] = {
        {"neither", "", false},
        {"policy without Always On", "<AutomaticVPNPolicy>true</AutomaticVPNPolicy>", false},
        {"Always On inside a disabled policy",
         "<AutomaticVPNPolicy>false<AlwaysOn>true</AlwaysOn></AutomaticVPNPolicy>", false},
        {"both", "<AutomaticVPNPolicy>true<AlwaysOn>true</AlwaysOn></AutomaticVPNPolicy>", true},
    };
    // The profile is written before Create(), and Release() ends that manager before the next
    // case, so no preference carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteProfile(c.clientInit);
        Create();
        PolicyTransport transport;
        EXPECT_EQ(c.enabled, transport.IsAlwaysOnEnabled());
        Release();
    }
}

}  // namespace
