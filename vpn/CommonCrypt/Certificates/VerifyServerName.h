#pragma once
// Decides whether a server certificate was issued for the host the client
// talks to: the server name against the certificate's alternative names, or
// its common names when the extension offers nothing to compare. This is the
// gateway's TLS name check. Stateless; any thread may call it.

#include <list>
#include <string>

#include "CommonCrypt/Certificates/SubjectAltName.h"

class CVerifyServerName {
public:
    // 0 on a match, CERTIFICATE_ERROR_VERIFY_NAME_FAILED when nothing
    // matches, CERTIFICATE_ERROR_BAD_PARAMETER for an empty server name or
    // when there is nothing at all to compare with.
    static long VerifyCertName(const std::string& serverName, const CSubjectAltName& altNames,
                               const std::list<std::string>& commonNames);

    // certName holds a '*'. 0 on a match; CERTIFICATE_ERROR_VERIFY_NAME_FAILED
    // for an unacceptable pattern or no match; CERTIFICATE_ERROR_BAD_PARAMETER
    // when certName is empty or holds no '*'.
    static long compareWildcardCertName(const std::string& serverName, const std::string& certName);

private:
    static long verifyAddressName(const std::string& serverName, const CSubjectAltName& altNames);
    static void logNameFailure(const std::string& serverName, const std::list<std::string>& candidates,
                               bool fromCommonNames);
};
