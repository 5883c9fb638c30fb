/*
 * Checks which preferences the management tunnel forces to fixed values, first by calling
 * CMgmtTunnelUtil directly with a value and a flag, then by loading a PreferenceMgr in the
 * management scope. During the load, MgmtTunnelCB answers the manager with the same two functions,
 * so both tests rest on one set of rules. The profile and the user file contradict those rules,
 * and the values read back show which side wins.
 */
#include "Api/MgmtTunnelUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "Api/PreferenceMgr.h"
#include "support/PreferenceFixture.h"

namespace {

TEST(MgmtTunnelUtilTest, OverridesOnlyMandatoryPreferencesThatDiffer)
{
    struct Case {
        PreferenceId id;
        const char* value;
        const char* result;
        bool overridden;
    } cases[] = {
        {AutoReconnect, "true", "true", false},       {AutoReconnect, "false", "true", true},
        {AutoReconnect, "True", "true", true},  // compared exactly
        {CertificateStoreMac, "All", "System", true}, {UserEnforcement, "SameUserOnly", "AnyUser", true},
        {ServiceDisable, "true", "true", false},      {LocalLanAccess, "true", "true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PreferenceBase::getPreferenceNameFromId(c.id) + "=" + c.value);
        std::string value = c.value;
        // Starts as the opposite of the expected flag, so the call must write it in both cases:
        // for AutoReconnect at "true" it goes in as true and must come back false.
        bool overridden = !c.overridden;
        CMgmtTunnelUtil::OverridePreferenceValue(c.id, value, overridden);
        EXPECT_EQ(value, c.result);
        EXPECT_EQ(overridden, c.overridden);
        // This depends on the id, not on the value: AutoReconnect already at "true" is left
        // unchanged, yet still counts as overridable.
        EXPECT_EQ(CMgmtTunnelUtil::IsPreferenceOverridable(c.id),
                  c.id != ServiceDisable && c.id != LocalLanAccess);
    }
}

// What the API front's callback does for the management tunnel.
class MgmtTunnelCB : public IPreferenceUpdateCB {
public:
    void OnLoadPreferencesComplete() override {}
    bool IsPreferenceOverridable(PreferenceId id) override
    {
        return CMgmtTunnelUtil::IsPreferenceOverridable(id);
    }
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) override
    {
        CMgmtTunnelUtil::OverridePreferenceValue(id, value, changed);
    }
};

class MgmtTunnelLoadTest : public testprefs::PreferenceFixture {};

TEST_F(MgmtTunnelLoadTest, ManagementTunnelPreferencesIgnoreProfileAndFiles)
{
    WriteProfile(
        "<AutoConnectOnStart UserControllable=\"true\">true</AutoConnectOnStart>"
        "<AutoReconnect>false</AutoReconnect><LocalLanAccess>true</LocalLanAccess>",
        "", "mgmttun/VpnMgmtTunProfile.xml");
    WriteUserFile("<AutoConnectOnStart>true</AutoConnectOnStart>");
    MgmtTunnelCB callback;
    PreferenceMgr* mgr = nullptr;
    ASSERT_EQ(
        PreferenceMgr::createSingletonInstance(mgr, false, &callback, VPN_TUNNEL_SCOPE_MANAGEMENT, false), 0);
    m_mgr = mgr;
    EXPECT_EQ(m_mgr->getCurrentProfile(), "VpnMgmtTunProfile.xml");
    // AutoConnectOnStart and AutoReconnect come back as the opposite of what was written, while
    // LocalLanAccess keeps the profile's "true" because it is not overridable.
    const struct {
        PreferenceId id;
        const char* value;
    } expected[] = {{AutoConnectOnStart, "false"},
                    {AutoReconnect, "true"},
                    {CertificateStoreMac, "System"},
                    {BlockUntrustedServers, "true"},
                    {LocalLanAccess, "true"}};
    for (const auto& e : expected) {
        std::string value;
        EXPECT_EQ(m_mgr->getPreferenceValue(e.id, value), 0);
        EXPECT_EQ(value, e.value) << PreferenceBase::getPreferenceNameFromId(e.id);
    }
}

}  // namespace
