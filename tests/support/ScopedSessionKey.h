#pragma once
// A process-wide IPC session key for the life of a test, so that messages
// can be built and parsed with the real value encryptor
// (CDataCrypt::CreateDataCrypt): the session-key manager with a key pair of
// its own and one active symmetric key, released again at the end.

#include <cstdint>

class CSingletonObfuscationMgr;

class ScopedSessionKey {
public:
    ScopedSessionKey();
    ~ScopedSessionKey();
    ScopedSessionKey(const ScopedSessionKey&) = delete;
    ScopedSessionKey& operator=(const ScopedSessionKey&) = delete;

    // 0 once the key is in place; the failing step's code otherwise.
    long result() const { return m_result; }

private:
    long m_result;
    CSingletonObfuscationMgr* m_pManager;  // our acquisition
};
