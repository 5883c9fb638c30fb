#pragma once
// A temporary install root and home directory with the storage-path
// singleton pointed at them, writers for the profile, preference and local
// policy files a preference manager reads, and the manager singleton itself,
// released at the end of the test together with the certificate objects'
// shared helper that a test made over this root.

#include <gtest/gtest.h>

#include <string>

#include "Api/PreferenceMgr.h"
#include "support/ScopedTempDir.h"

class CStoragePath;

namespace testprefs {

// A profile document with the given "ClientInitialization" content and
// server list content.
std::string Profile(const std::string& clientInit, const std::string& hosts = "");

class PreferenceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the manager singleton into m_mgr (asserting success).
    void Create(bool privileged = false, IPreferenceUpdateCB* callback = nullptr, bool defer = false);
    // Drops m_mgr's acquisition; the last one deletes the singleton.
    void Release();

    void WriteProfile(const std::string& clientInit, const std::string& hosts = "",
                      const std::string& name = "p.xml");
    // Preference files holding only the given controllable preferences.
    void WriteUserFile(const std::string& controllable);
    void WriteGlobalFile(const std::string& controllable);
    void WriteLocalPolicy(const std::string& settings);
    std::string GlobalFilePath() const;

    ScopedTempDir m_root;
    CStoragePath* m_storage = nullptr;
    std::string m_home;  // "/"-terminated
    std::string m_profileDir;  // "/"-terminated
    PreferenceMgr* m_mgr = nullptr;
};

}  // namespace testprefs
