#pragma once
// A sandboxed message catalogue for the tests of this directory: the
// storage-path seam points the install root into a temporary directory, the
// system locale is de_CH, and the default catalogue is bound to that root's
// "l10n" directory (the reset around every test leaves no earlier binding).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Utility/StoragePath.h"
#include "Common/i18n/MsgCatalog.h"
#include "support/MoCatalog.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTempDir.h"

class CatalogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        CStoragePath::CreateSingletonInstance(m_storage, "");
        m_env.Set("LC_ALL", "de_CH.UTF-8");
        MsgCatalog::initMsgCatalog();
    }
    void TearDown() override
    {
        if (m_storage != nullptr) {
            m_storage->releaseInstance();
        }
    }
    // Binds the default catalogue again, so the next lookup maps its file anew.
    static void Rebind()
    {
        MsgCatalog::initCatalog();
        MsgCatalog::setCatalog(MsgCatalog::sm_defaultCatalog);
    }
    std::string L10nDir() const { return m_root.path() + "/opt/velmora/keystrand/l10n"; }
    std::string MoPath(const std::string& locale) const
    {
        return mocatalog::MoPath(L10nDir(), locale, MsgCatalog::sm_defaultCatalog);
    }
    void WriteCatalogue(const std::string& locale, const std::vector<mocatalog::Entry>& entries,
                        const std::string& charset = "UTF-8")
    {
        ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText(entries, charset), MoPath(locale)));
    }

    ScopedTempDir m_root;
    ScopedEnv m_env;
    CStoragePath* m_storage = nullptr;
};
