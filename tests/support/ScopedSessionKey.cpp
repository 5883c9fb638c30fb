/*
 * Makes the manager, generates a key and activates it, stopping at the first step that fails.
 */
#include "support/ScopedSessionKey.h"

#include "CommonCrypt/SingletonObfuscationMgr.h"

ScopedSessionKey::ScopedSessionKey() : m_result(0), m_pManager(nullptr)
{
    m_result = CSingletonObfuscationMgr::createSingletonInstance(m_pManager, nullptr, 0, false);
    if (m_result != 0) {
        return;
    }
    uint32_t reference = 0;
    m_result = m_pManager->GenerateSymmetricKey(reference);
    if (m_result == 0) {
        m_result = m_pManager->SetActiveSymmetricKey(reference);
    }
}

ScopedSessionKey::~ScopedSessionKey()
{
    // Tests the pointer, not m_result, so a failed key step still gives the manager back.
    if (m_pManager != nullptr) {
        m_pManager->releaseInstance();
    }
}
