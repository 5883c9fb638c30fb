// Certificate-info blocks as they arrive inside messages: the block parses
// as an attribute list, every getter reads it, and a block that parses
// serialises back to its own bytes and copies faithfully.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/TLV/CertificateInfoTlv.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    std::vector<unsigned char> bytes(data, data + size);
    CCertificateInfoTlv info;
    if (info.Deserialize(bytes) != 0) {
        return 0;
    }
    std::string text;
    unsigned int u32 = 0;
    uint64_t u64 = 0;
    bool flag = false;
    std::vector<unsigned char> blob;
    info.GetThumbprint(text);
    info.GetCertStore(u32);
    info.GetCertPKCS7(blob);
    info.GetContainerName(text);
    info.GetProviderName(text);
    info.GetProviderType(u64);
    info.GetFromSmartcard(flag);
    info.GetReaderName(text);
    info.GetCertStoreMultiCertAuth(text);
    info.GetCertBase64(text);
    info.GetCertFormat(text);
    info.GetCertAuthSignatureBase64(text);
    info.GetCertAuthSignatureHashAlg(text);
    info.GetCertExchangedViaProtocol(flag);
    info.GetKSPName(text);
    info.IsSmartcardInfoPopulated();

    std::vector<unsigned char> again;
    long rc = info.Serialize(again);
    if (bytes.empty()) {
        return 0;  // an empty block is "no data" to every writer
    }
    if (rc != 0 || again != bytes) {
        abort();
    }
    long result = 0;
    CCertificateInfoTlv copy(result, info);
    std::vector<unsigned char> copied;
    if (result != 0 || copy.Serialize(copied) != 0 || copied != again) {
        abort();
    }
    return 0;
}
