/*
 * Keeps an X.509 name as DER bytes and converts it from and to OpenSSL's form. The constructors
 * report through result, which callers must check; after a failure the name is empty and the
 * getters refuse.
 */
#include "CommonCrypt/Certificates/CertDistName.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "include/ResultCodes.h"

CCertDistName::CCertDistName(long& result, const unsigned char* der, unsigned int length)
{
    result = setName(der, length);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertDistName::setName", result);
    }
}

CCertDistName::CCertDistName(long& result, const std::vector<unsigned char>& der)
    : CCertDistName(result, der.data(), static_cast<unsigned int>(der.size()))
{}

CCertDistName::CCertDistName(long& result, const X509_NAME* name)
{
    if (name == nullptr) {
        result = CERTSTORE_ERROR_BAD_PARAMETER;
        return;
    }
    unsigned char* encoded = nullptr;
    // Given a null pointer, i2d_X509_NAME allocates the buffer itself, so the smart pointer takes
    // it before the checks and frees it on every path.
    int length = i2d_X509_NAME(name, &encoded);
    OpensslBytesPtr der(encoded);
    if (length <= 0 || der == nullptr) {
        APPLOG_RETURN_CODE('E', "i2d_X509_NAME", CERTSTORE_ERROR_NULL_POINTER);
        result = CERTSTORE_ERROR_NULL_POINTER;
        return;
    }
    m_der.assign(der.get(), der.get() + length);
    result = 0;
}

CCertDistName::~CCertDistName() = default;

long CCertDistName::setName(const unsigned char* der, unsigned int length)
{
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    m_der.assign(der, der + length);
    return 0;
}

long CCertDistName::GetDER(std::vector<unsigned char>& der) const
{
    if (m_der.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    der = m_der;
    return 0;
}

long CCertDistName::GetName(X509_NAME*& name) const
{
    if (m_der.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // setName stores bytes unparsed, so malformed DER first shows here. d2i_X509_NAME advances the
    // pointer it is given, hence the cursor.
    const unsigned char* cursor = m_der.data();
    X509_NAME* decoded = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(m_der.size()));
    if (decoded == nullptr) {
        APPLOG_DEBUG('E', "X509_NAME_new failed");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    name = decoded;
    return 0;
}

bool CCertDistName::operator==(const CCertDistName& other) const
{
    // Compares encodings byte for byte; two empty names are unequal.
    return !m_der.empty() && m_der == other.m_der;
}
