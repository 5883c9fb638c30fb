#pragma once
// A description of one client certificate, good enough for the agent, the
// downloader or the gateway dialogue to find and use it: thumbprint, store,
// the certificate itself, smart-card details, an authentication signature.
// It travels serialised, whole, as the value of one attribute of a message.
//
// Every attribute is length-form: texts are their bytes without NUL, numbers
// host order, flags one byte 1 or 0. Attributes may come in any order;
// getters read the first occurrence, setters append. Attribute 8 is unused.

#include <cstdint>
#include <string>
#include <vector>

#include "Common/TLV/SmartTLV.h"

class CCertificateInfoTlv : public CSmartTLV {
public:
    enum
    {
        ATTR_THUMBPRINT = 1,
        ATTR_CERT_STORE = 2,
        ATTR_CERT_PKCS7 = 3,
        ATTR_CONTAINER_NAME = 4,
        ATTR_PROVIDER_NAME = 5,
        ATTR_PROVIDER_TYPE = 6,
        ATTR_FROM_SMARTCARD = 7,
        ATTR_READER_NAME = 9,
        ATTR_CERT_STORE_MULTI_CERT_AUTH = 10,
        ATTR_CERT_BASE64 = 11,
        ATTR_CERT_FORMAT = 12,
        ATTR_CERT_AUTH_SIGNATURE_BASE64 = 13,
        ATTR_CERT_AUTH_SIGNATURE_HASH_ALG = 14,
        ATTR_CERT_EXCHANGED_VIA_PROTOCOL = 15,
        ATTR_KSP_NAME = 16,
    };

    CCertificateInfoTlv();
    // An empty block, then Assign from source; a failure is reported in result.
    CCertificateInfoTlv(long& result, const CCertificateInfoTlv& source);
    ~CCertificateInfoTlv() override;
    CCertificateInfoTlv(const CCertificateInfoTlv&) = delete;
    CCertificateInfoTlv& operator=(const CCertificateInfoTlv&) = delete;

    // Replaces this block by a copy of source. An empty source gives
    // CERTIFICATEINFO_ERROR_NO_DATA and leaves this block unchanged.
    long Assign(const CCertificateInfoTlv& source);
    // The serialised attribute list; an empty block gives
    // CERTIFICATEINFO_ERROR_NO_DATA and an empty vector.
    long Serialize(std::vector<unsigned char>& data) const;
    // Replaces the contents by the parsed bytes. An empty vector leaves the
    // block unchanged; damaged bytes leave it empty.
    long Deserialize(const std::vector<unsigned char>& data);

    // Getters of an absent attribute give TLV_ERROR_NO_ATTRIBUTE; Has* tell
    // whether the attribute is present (empty or not).
    long SetThumbprint(const std::string& value);
    long GetThumbprint(std::string& value);
    bool HasThumbprint() const;
    long SetCertStore(unsigned int value);
    long GetCertStore(unsigned int& value);
    bool HasCertStore() const;
    long SetCertPKCS7(const std::vector<unsigned char>& value);
    long GetCertPKCS7(std::vector<unsigned char>& value);
    bool HasCertPKCS7() const;
    long SetContainerName(const std::string& value);
    long GetContainerName(std::string& value);
    bool HasContainerName() const;
    long SetProviderName(const std::string& value);
    long GetProviderName(std::string& value);
    bool HasProviderName() const;
    long SetProviderType(uint64_t value);
    long GetProviderType(uint64_t& value);
    bool HasProviderType() const;
    long SetFromSmartcard(bool value);
    long GetFromSmartcard(bool& value);
    bool HasFromSmartcard() const;
    long SetReaderName(const std::string& value);
    long GetReaderName(std::string& value);
    bool HasReaderName() const;
    long SetCertStoreMultiCertAuth(const std::string& value);
    long GetCertStoreMultiCertAuth(std::string& value);
    bool HasCertStoreMultiCertAuth() const;
    long SetCertBase64(const std::string& value);
    long GetCertBase64(std::string& value);
    bool HasCertBase64() const;
    long SetCertFormat(const std::string& value);
    long GetCertFormat(std::string& value);
    bool HasCertFormat() const;
    long SetCertAuthSignatureBase64(const std::string& value);
    long GetCertAuthSignatureBase64(std::string& value);
    bool HasCertAuthSignatureBase64() const;
    long SetCertAuthSignatureHashAlg(const std::string& value);
    long GetCertAuthSignatureHashAlg(std::string& value);
    bool HasCertAuthSignatureHashAlg() const;
    long SetCertExchangedViaProtocol(bool value);
    long GetCertExchangedViaProtocol(bool& value);
    bool HasCertExchangedViaProtocol() const;
    long SetKSPName(const std::string& value);
    long GetKSPName(std::string& value);
    bool HasKSPName() const;

    // Removes every attribute.
    void Clear();
    // True when container, provider name, provider type and reader are all present.
    bool IsSmartcardInfoPopulated() const;

private:
    static long mapNoMoreData(long rc);
};
