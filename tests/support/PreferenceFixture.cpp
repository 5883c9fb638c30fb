/*
 * Points the storage-path singleton at a temporary root, then asks the library itself where its
 * preference, profile and policy files belong, so the writers put them where the code under test
 * looks. SetUp must run first, since the writers use the directories it finds and makes. A test
 * normally writes its files and then calls Create, which reads them through m_mgr. TearDown undoes
 * this in reverse: manager, certificate helper, storage path, prefix.
 */
#include "support/PreferenceFixture.h"

#include <cstdlib>

#include "Api/CertObj.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"

namespace testprefs {

std::string Profile(const std::string& clientInit, const std::string& hosts)
{
    return "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>" + clientInit +
           "</ClientInitialization><ServerList>" + hosts + "</ServerList></Profile>\n";
}

void PreferenceFixture::SetUp()
{
    // The prefix is set before the singleton is made and before the directories are asked for, as
    // the checks below expect both answers under it.
    CStoragePath::SetRootPrefix(m_root.path());
    CStoragePath::CreateSingletonInstance(m_storage, "");
    ASSERT_NE(m_storage, nullptr);
    m_home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
    m_profileDir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
    // Stops the test before mkdir or a writer can touch a real home directory, should a path not
    // start with the temporary root.
    ASSERT_EQ(m_home.compare(0, m_root.path().size(), m_root.path()), 0);
    ASSERT_EQ(m_profileDir.compare(0, m_root.path().size(), m_root.path()), 0);
    // m_profileDir ends in "/", so making its "mgmttun" subfolder with -p makes the profile
    // directory as well.
    ASSERT_EQ(std::system(("mkdir -p '" + m_home + "' '" + m_profileDir + "mgmttun'").c_str()), 0);
}

void PreferenceFixture::TearDown()
{
    // Release clears m_mgr, so the loop ends after one pass, and does nothing when the test has
    // already released the manager.
    while (m_mgr != nullptr) {
        Release();
    }
    // The certificate objects' shared helper holds the stores of this root:
    // the next test makes its own over its root.
    CertObj::ResetCertHelperForTesting();
    m_storage->releaseInstance();
    CStoragePath::SetRootPrefix("");
}

void PreferenceFixture::Create(bool privileged, IPreferenceUpdateCB* callback, bool defer)
{
    // A second Create without a Release would overwrite m_mgr and lose the acquisition it stands
    // for.
    ASSERT_EQ(m_mgr, nullptr);
    ASSERT_EQ(
        PreferenceMgr::createSingletonInstance(m_mgr, privileged, callback, VPN_TUNNEL_SCOPE_USER, defer), 0);
    ASSERT_NE(m_mgr, nullptr);
}

void PreferenceFixture::Release()
{
    if (m_mgr != nullptr) {
        m_mgr->releaseInstance();
        m_mgr = nullptr;
    }
}

void PreferenceFixture::WriteProfile(const std::string& clientInit, const std::string& hosts,
                                     const std::string& name)
{
    ASSERT_TRUE(WriteFileBytes(m_profileDir + name, Profile(clientInit, hosts)));
}

namespace {
std::string PreferenceFile(const std::string& controllable)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n<ControllablePreferences>" +
           controllable + "</ControllablePreferences>\n</KeystrandPreferences>\n";
}
}  // namespace

void PreferenceFixture::WriteUserFile(const std::string& controllable)
{
    ASSERT_TRUE(WriteFileBytes(m_home + ".keystrand", PreferenceFile(controllable)));
}

void PreferenceFixture::WriteGlobalFile(const std::string& controllable)
{
    ASSERT_TRUE(WriteFileBytes(GlobalFilePath(), PreferenceFile(controllable)));
}

std::string PreferenceFixture::GlobalFilePath() const
{
    return CStoragePath::GetInstallRoot() + "/.keystrand_global";
}

void PreferenceFixture::WriteLocalPolicy(const std::string& settings)
{
    ASSERT_TRUE(WriteFileBytes(
        XmlLocalQZPolMgr::getLocalSecurityPolicyPath(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy qzversion=\"5.0\">\n" + settings +
            "\n</KeystrandLocalPolicy>\n"));
}

}  // namespace testprefs
