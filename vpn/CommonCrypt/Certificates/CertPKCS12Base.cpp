/*
 * Keeps a bundle's password between uses and drives the removal of root certificates, while
 * derived classes do the actual PKCS#12 work. Whether m_pDataCrypt exists decides the form of the
 * password buffer, so storing, reading and clearing all branch on it and must agree. StripRoot
 * runs crack, password read and rebuild in that order through the virtual methods.
 */
#include "CommonCrypt/Certificates/CertPKCS12Base.h"

#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "CommonCrypt/Certificates/Certificate.h"
#include "include/ResultCodes.h"

CCertPKCS12Base::CCertPKCS12Base(long& result, DataCryptFactory factory)
    : m_pPassword(nullptr), m_passwordLength(0)
{
    // Without a factory this stays 0 and the password is held plain, which is not an error.
    result = 0;
    if (factory == nullptr) {
        return;
    }
    IDataCrypt* made = nullptr;
    result = factory(made);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "IDataCrypt::PFDataCryptCreate", result);
        return;
    }
    m_pDataCrypt.reset(made);  // the factory hands the encryptor over
}

// The password goes before the encryptor that may have made it.
CCertPKCS12Base::~CCertPKCS12Base() { ClearPassword(); }

void CCertPKCS12Base::Release() { delete this; }

void CCertPKCS12Base::ClearPassword()
{
    if (m_pPassword == nullptr) {
        return;
    }
    if (m_pDataCrypt != nullptr) {
        CryptBuffer sealed(m_pPassword, CCryptBufferFree(*m_pDataCrypt, true));  // released here
    } else {
        SecureWipe(m_pPassword, m_passwordLength);
        delete[] m_pPassword;
    }
    m_pPassword = nullptr;
    m_passwordLength = 0;
}

// The old password goes first, so a failed encryption leaves none stored, and GetPassword then
// returns 0 with an empty string.
long CCertPKCS12Base::SetPassword(const Password& password)
{
    ClearPassword();
    if (m_pDataCrypt != nullptr) {
        unsigned char* buffer = nullptr;
        uint32_t length = 0;
        long result = m_pDataCrypt->EncryptStringAlloc(password.c_str(), buffer, length);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "IDataCrypt::EncryptDataAlloc", result);
            return result;
        }
        m_pPassword = buffer;
        m_passwordLength = length;
        return 0;
    }
    // The terminator is stored too, because GetPassword reads the plain buffer back as a C string:
    // "abc" takes 4 bytes.
    const size_t length = password.length() + 1;
    m_pPassword = new unsigned char[length];
    memcpy(m_pPassword, password.c_str(), length);
    m_passwordLength = static_cast<uint32_t>(length);
    return 0;
}

long CCertPKCS12Base::GetPassword(Password& password)
{
    Password::Reset(password);
    if (m_pPassword == nullptr) {
        return 0;
    }
    if (m_pDataCrypt == nullptr) {
        password = Password(reinterpret_cast<const char*>(m_pPassword));
        return 0;
    }
    char* text = nullptr;
    uint32_t length = 0;
    long result = m_pDataCrypt->DecryptStringAlloc(m_pPassword, m_passwordLength, text, length);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "IDataCrypt::DecryptData", result);
        return result;
    }
    // Hands the decrypted text back to the encryptor that allocated it once the copy below is
    // made.
    CryptText owned(text, CCryptBufferFree(*m_pDataCrypt, true));
    password = Password(owned.get());
    return 0;
}

long CCertPKCS12Base::IsRootCert(const std::vector<unsigned char>& certDer, bool& isRoot)
{
    CCertificate* cert = nullptr;
    long result = CreateCertificate(cert);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12Base::CreateCertificate", result);
        return result;
    }
    // From here on a failure leaves isRoot true, so callers must check the return code before they
    // use it.
    isRoot = true;
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "CCertificate is NULL");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (certDer.empty()) {
        APPLOG_DEBUG('E', "Cert DER is empty");
        ReleaseCertificate(cert);
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    result = cert->Open(static_cast<unsigned int>(certDer.size()), certDer.data());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::Open", result);
        ReleaseCertificate(cert);
        return result;
    }
    eCertType type = CERT_TYPE_NOT_DETERMINED;
    result = cert->GetCertType(type);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetCertType", result);
        ReleaseCertificate(cert);
        return result;
    }
    isRoot = type == CERT_TYPE_ROOT;
    ReleaseCertificate(cert);
    return 0;
}

// Takes the bundle apart and builds it again from the leaf, its key and the remaining CA
// certificates. The clear key DER is wiped on every return path, including a failed crack, which
// may already have filled it.
long CCertPKCS12Base::StripRoot()
{
    std::vector<unsigned char> certDer;
    std::vector<unsigned char> keyDer;
    std::list<std::vector<unsigned char>> caCerts;
    std::list<std::vector<unsigned char>> rootCerts;
    long result = GetPKCS12Cracked(certDer, keyDer, caCerts, rootCerts);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12Base::GetPKCS12Cracked", result);
        SecureWipe(keyDer.data(), keyDer.size());
        return result;
    }
    // Emptying this list is what drops the roots: it is still passed to OpenPKCS12 as the second
    // CA list, but adds nothing.
    rootCerts.clear();
    // A separate copy is needed because a rebuild may replace the stored password while it still
    // reads its argument.
    Password password;
    result = GetPassword(password);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12Base::GetPassword", result);
        SecureWipe(keyDer.data(), keyDer.size());
        return result;
    }
    result = OpenPKCS12(password, certDer, keyDer, caCerts, rootCerts);
    // The private key's clear DER goes no further than this call.
    SecureWipe(keyDer.data(), keyDer.size());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12Base::OpenPKCS12", result);
    }
    return result;
}
