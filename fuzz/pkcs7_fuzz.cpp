// PKCS#7 chains received from the gateway and the agent: every accessor on
// what opens, and a chain rebuilt from its members reads back the same.

#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

#include "CommonCrypt/Certificates/CertPKCS7.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    long result = 0;
    CCertPKCS7 holder(result, std::vector<unsigned char>(data, data + size));
    if (result != 0) {
        return 0;
    }
    std::vector<unsigned char> der;
    holder.GetPKCS7(der);
    STACK_OF(X509)* own = nullptr;
    holder.GetX509Stack(own);
    STACK_OF(X509)* copies = nullptr;
    if (holder.GetX509StackAlloc(copies) == 0) {
        sk_X509_pop_free(copies, X509_free);
    }
    std::list<std::vector<unsigned char>> certs;
    if (holder.GetDERCertList(certs) != 0) {
        return 0;
    }
    CCertPKCS7 rebuilt(result);
    for (const std::vector<unsigned char>& cert : certs) {
        if (rebuilt.AddCertToPKCS7(static_cast<uint32_t>(cert.size()), cert.data()) != 0) {
            return 0;
        }
    }
    std::list<std::vector<unsigned char>> again;
    if (rebuilt.GetDERCertList(again) != 0 || again != certs) {
        abort();
    }
    return 0;
}
