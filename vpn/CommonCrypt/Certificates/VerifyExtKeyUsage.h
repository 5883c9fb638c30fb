#pragma once
// Tests a certificate's extended key usages (dotted identifier texts) against
// a rule text of comma-separated purpose names or identifiers: all of them
// (Verify) or at least one (VerifyMatchOne). Stateless; the name table is
// constant, so any thread may call these.

#include <list>
#include <string>

class CVerifyExtKeyUsage {
public:
    struct NameToOid {
        const char* name;
        const char* oid;
    };
    static const NameToOid sm_NameToOidTable[11];

    // 0 when every listed purpose is present; BAD_PARAMETER for an empty
    // text, VERIFY_ENHKEYUSAGE_NOT_FOUND for an empty certificate list,
    // VERIFY_ENHKEYUSAGE_FAILED when one is missing.
    static long Verify(std::string requiredUsage, const std::list<std::string>& certUsages);
    // As Verify, but one present purpose is enough.
    static long VerifyMatchOne(std::string requiredUsage, const std::list<std::string>& certUsages);

    // The identifiers a rule text names, in order; a name not in the table
    // gives an empty identifier, an empty element none.
    static long parseEKUs(std::string text, std::list<std::string>& oids);
    static long getEKUObjFromStr(std::string element, std::string& oid);
    static bool compareEKUs(const std::list<std::string>& required, const std::list<std::string>& certUsages);
    static bool compareEKU(const std::string& oid, const std::list<std::string>& certUsages);
};
