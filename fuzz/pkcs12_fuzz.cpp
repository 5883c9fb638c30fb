// PKCS#12 bundles from the gateway and enrollment: opening, cracking and
// rebuilding without self-signed CA certificates, with the fixed password
// "fuzz" (the seeds use it) and the password held under the session key.

#include <cstdint>
#include <list>
#include <vector>

#include "CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    fuzzsupport::InstallFixedSessionKey();
    long result = 0;
    CCertPKCS12OpenSSL holder(result, std::vector<unsigned char>(data, data + size),
                              CCertPKCS12Base::Password("fuzz"));
    if (result != 0) {
        return 0;
    }
    std::vector<unsigned char> cert, key;
    std::list<std::vector<unsigned char>> cas, roots;
    holder.GetPKCS12Cracked(cert, key, cas, roots);
    if (holder.StripRoot() == 0) {
        std::vector<unsigned char> der;
        holder.GetPKCS12Der(der);
    }
    return 0;
}
