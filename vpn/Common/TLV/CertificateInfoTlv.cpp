/*
 * Keeps the description of one certificate as a list of optional attributes and moves the whole
 * list between blocks or through a byte vector. Each field has a setter that appends, a getter
 * that filters its result through mapNoMoreData, and a presence test. Copying goes through the
 * byte form: Assign serialises the source and parses those bytes into this block. No field is kept
 * outside the attribute list, so Serialize and the presence tests reflect whatever the setters,
 * Assign or Deserialize left there.
 */
#include "Common/TLV/CertificateInfoTlv.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CCertificateInfoTlv::CCertificateInfoTlv() {}

// The block is still empty when Assign runs, so an empty source yields an empty object with
// CERTIFICATEINFO_ERROR_NO_DATA in result. Test result before using the copy.
CCertificateInfoTlv::CCertificateInfoTlv(long& result, const CCertificateInfoTlv& source)
{
    result = Assign(source);
}

CCertificateInfoTlv::~CCertificateInfoTlv() {}

// Counts TLV_ERROR_NO_MORE_DATA from a read as success and passes other codes through, so
// TLV_ERROR_NO_ATTRIBUTE still reaches the caller.
long CCertificateInfoTlv::mapNoMoreData(long rc) { return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc; }

long CCertificateInfoTlv::Assign(const CCertificateInfoTlv& source)
{
    // The source is written to a local vector before SetTLV touches this block. That order keeps
    // the old contents when the source cannot be serialised, and it lets a block be assigned to
    // itself.
    std::vector<unsigned char> data;
    long rc = source.Serialize(data);
    if (rc != 0) {
        return rc;
    }
    rc = SetTLV(data.data(), static_cast<unsigned int>(data.size()));
    if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
        APPLOG_RETURN_CODE('E', "CTLV::SetTLV", rc);
        return rc;
    }
    return 0;
}

long CCertificateInfoTlv::Serialize(std::vector<unsigned char>& data) const
{
    data.clear();
    // Null with size 0 is a size query. For 40 bytes of attributes the first GetTLV gives
    // TLV_ERROR_INSUFFICIENT_BUFFER and sets size to 40; the second fills the resized vector.
    unsigned int size = 0;
    long rc = GetTLV(nullptr, size);
    if (rc == 0) {
        // Only an empty list has nothing to write.
        APPLOG_RETURN_CODE_MSG('W', "CTLV::GetTLV", CERTIFICATEINFO_ERROR_NO_DATA,
                               "Data to serialize is empty");
        return CERTIFICATEINFO_ERROR_NO_DATA;
    }
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
        return rc;
    }
    data.resize(size);
    rc = GetTLV(data.data(), size);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
        // Drops the buffer sized above, so that a failed call cannot hand back bytes that look
        // like a serialised block.
        data.clear();
        return rc;
    }
    return 0;
}

long CCertificateInfoTlv::Deserialize(const std::vector<unsigned char>& data)
{
    // Empty input succeeds and keeps the old attributes. When reusing a block, call Clear first if
    // no bytes must mean no certificate.
    if (data.empty()) {
        return 0;
    }
    // Unlike in Assign, TLV_ERROR_NO_MORE_DATA is logged and returned here like any other failure.
    long rc = SetTLV(data.data(), static_cast<unsigned int>(data.size()));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::SetTLV", rc);
    }
    return rc;
}

// The qualifier is needed: an unqualified call would find this method again and recurse without
// end.
void CCertificateInfoTlv::Clear() { CTLV::Clear(); }

bool CCertificateInfoTlv::IsSmartcardInfoPopulated() const
{
    // Looks at presence, not content: an empty reader name counts, and the ATTR_FROM_SMARTCARD
    // flag is not consulted. Three of the four give false.
    return HasContainerName() && HasProviderName() && HasProviderType() && HasReaderName();
}

// After setting "A" and then "B", GetThumbprint still gives "A", because the new value is appended
// behind the old one. To replace a value, Clear the block and set its fields again.
long CCertificateInfoTlv::SetThumbprint(const std::string& value) { return SetData(ATTR_THUMBPRINT, value); }

long CCertificateInfoTlv::GetThumbprint(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_THUMBPRINT, value));
}

bool CCertificateInfoTlv::HasThumbprint() const { return HasAttribute(ATTR_THUMBPRINT); }

// Setter and getter both use unsigned int, while the provider type uses uint64_t on both sides.
// Change the type of a pair together, or the written and read sizes may differ.
long CCertificateInfoTlv::SetCertStore(unsigned int value) { return setFixedData(ATTR_CERT_STORE, value); }

long CCertificateInfoTlv::GetCertStore(unsigned int& value)
{
    return mapNoMoreData(getFixedData(ATTR_CERT_STORE, value));
}

bool CCertificateInfoTlv::HasCertStore() const { return HasAttribute(ATTR_CERT_STORE); }

// Independent of SetCertBase64: neither setter fills the other's attribute, so a reader must test
// for the form it needs.
long CCertificateInfoTlv::SetCertPKCS7(const std::vector<unsigned char>& value)
{
    return SetData(ATTR_CERT_PKCS7, value);
}

long CCertificateInfoTlv::GetCertPKCS7(std::vector<unsigned char>& value)
{
    return mapNoMoreData(getVariableData(ATTR_CERT_PKCS7, value));
}

bool CCertificateInfoTlv::HasCertPKCS7() const { return HasAttribute(ATTR_CERT_PKCS7); }

long CCertificateInfoTlv::SetContainerName(const std::string& value)
{
    return SetData(ATTR_CONTAINER_NAME, value);
}

long CCertificateInfoTlv::GetContainerName(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_CONTAINER_NAME, value));
}

bool CCertificateInfoTlv::HasContainerName() const { return HasAttribute(ATTR_CONTAINER_NAME); }

long CCertificateInfoTlv::SetProviderName(const std::string& value)
{
    return SetData(ATTR_PROVIDER_NAME, value);
}

long CCertificateInfoTlv::GetProviderName(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_PROVIDER_NAME, value));
}

bool CCertificateInfoTlv::HasProviderName() const { return HasAttribute(ATTR_PROVIDER_NAME); }

long CCertificateInfoTlv::SetProviderType(uint64_t value) { return setFixedData(ATTR_PROVIDER_TYPE, value); }

long CCertificateInfoTlv::GetProviderType(uint64_t& value)
{
    return mapNoMoreData(getFixedData(ATTR_PROVIDER_TYPE, value));
}

bool CCertificateInfoTlv::HasProviderType() const { return HasAttribute(ATTR_PROVIDER_TYPE); }

long CCertificateInfoTlv::SetFromSmartcard(bool value) { return setFlagData(ATTR_FROM_SMARTCARD, value); }

// A stored false is still present: after SetFromSmartcard(false), HasFromSmartcard is true and
// value comes back false. Check the return code before value to tell that from an absent flag.
long CCertificateInfoTlv::GetFromSmartcard(bool& value)
{
    return mapNoMoreData(getFlagData(ATTR_FROM_SMARTCARD, value));
}

bool CCertificateInfoTlv::HasFromSmartcard() const { return HasAttribute(ATTR_FROM_SMARTCARD); }

long CCertificateInfoTlv::SetReaderName(const std::string& value) { return SetData(ATTR_READER_NAME, value); }

long CCertificateInfoTlv::GetReaderName(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_READER_NAME, value));
}

bool CCertificateInfoTlv::HasReaderName() const { return HasAttribute(ATTR_READER_NAME); }

long CCertificateInfoTlv::SetCertStoreMultiCertAuth(const std::string& value)
{
    return SetData(ATTR_CERT_STORE_MULTI_CERT_AUTH, value);
}

long CCertificateInfoTlv::GetCertStoreMultiCertAuth(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_CERT_STORE_MULTI_CERT_AUTH, value));
}

bool CCertificateInfoTlv::HasCertStoreMultiCertAuth() const
{
    return HasAttribute(ATTR_CERT_STORE_MULTI_CERT_AUTH);
}

long CCertificateInfoTlv::SetCertBase64(const std::string& value) { return SetData(ATTR_CERT_BASE64, value); }

long CCertificateInfoTlv::GetCertBase64(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_CERT_BASE64, value));
}

bool CCertificateInfoTlv::HasCertBase64() const { return HasAttribute(ATTR_CERT_BASE64); }

long CCertificateInfoTlv::SetCertFormat(const std::string& value) { return SetData(ATTR_CERT_FORMAT, value); }

long CCertificateInfoTlv::GetCertFormat(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_CERT_FORMAT, value));
}

bool CCertificateInfoTlv::HasCertFormat() const { return HasAttribute(ATTR_CERT_FORMAT); }

// The signature and its hash algorithm are separate attributes, and nothing here checks that both
// are set. A sender must set the two itself.
long CCertificateInfoTlv::SetCertAuthSignatureBase64(const std::string& value)
{
    return SetData(ATTR_CERT_AUTH_SIGNATURE_BASE64, value);
}

long CCertificateInfoTlv::GetCertAuthSignatureBase64(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_CERT_AUTH_SIGNATURE_BASE64, value));
}

bool CCertificateInfoTlv::HasCertAuthSignatureBase64() const
{
    return HasAttribute(ATTR_CERT_AUTH_SIGNATURE_BASE64);
}

long CCertificateInfoTlv::SetCertAuthSignatureHashAlg(const std::string& value)
{
    return SetData(ATTR_CERT_AUTH_SIGNATURE_HASH_ALG, value);
}

long CCertificateInfoTlv::GetCertAuthSignatureHashAlg(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_CERT_AUTH_SIGNATURE_HASH_ALG, value));
}

bool CCertificateInfoTlv::HasCertAuthSignatureHashAlg() const
{
    return HasAttribute(ATTR_CERT_AUTH_SIGNATURE_HASH_ALG);
}

long CCertificateInfoTlv::SetCertExchangedViaProtocol(bool value)
{
    return setFlagData(ATTR_CERT_EXCHANGED_VIA_PROTOCOL, value);
}

long CCertificateInfoTlv::GetCertExchangedViaProtocol(bool& value)
{
    return mapNoMoreData(getFlagData(ATTR_CERT_EXCHANGED_VIA_PROTOCOL, value));
}

bool CCertificateInfoTlv::HasCertExchangedViaProtocol() const
{
    return HasAttribute(ATTR_CERT_EXCHANGED_VIA_PROTOCOL);
}

// IsSmartcardInfoPopulated does not look at this attribute; it tests ATTR_PROVIDER_NAME.
long CCertificateInfoTlv::SetKSPName(const std::string& value) { return SetData(ATTR_KSP_NAME, value); }

long CCertificateInfoTlv::GetKSPName(std::string& value)
{
    return mapNoMoreData(getVariableData(ATTR_KSP_NAME, value));
}

bool CCertificateInfoTlv::HasKSPName() const { return HasAttribute(ATTR_KSP_NAME); }
