#pragma once
// Fills a CSubjectAltName from an OpenSSL certificate's subjectAltName
// extension. Stateless; any thread may call it.

#include <openssl/x509.h>

#include "CommonCrypt/Certificates/SubjectAltName.h"

template <typename T>
class CSubjectAltNameParser;

template <>
class CSubjectAltNameParser<x509_st> {
public:
    // 0 also when the certificate has no extension (the record is then
    // empty). A malformed entry is logged and skipped, never fatal.
    static long ParseContext(CSubjectAltName& names, const x509_st* certificate);
};
