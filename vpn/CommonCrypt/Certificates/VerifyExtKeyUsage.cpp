/*
 * Checks a comma-separated list of required extended key usages against the usage OIDs of a
 * certificate. parseEKUs cuts the text and has getEKUObjFromStr turn each element into a dotted
 * OID, which compareEKU then seeks among the certificate's. Verify goes through compareEKUs to ask
 * for the whole list, while VerifyMatchOne stops at the first hit. The only shared data is the
 * constant name table.
 */
#include "CommonCrypt/Certificates/VerifyExtKeyUsage.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/TokenParser.h"
#include "include/ResultCodes.h"

// The array size is written out here, so it has to change with the rows; a row left unfilled would
// have a null name, which getEKUObjFromStr compares with a std::string. Names match with case.
const CVerifyExtKeyUsage::NameToOid CVerifyExtKeyUsage::sm_NameToOidTable[11] = {
    {"serverAuth", "1.3.6.1.5.5.7.3.1"},      {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"codeSign", "1.3.6.1.5.5.7.3.3"},        {"emailProtect", "1.3.6.1.5.5.7.3.4"},
    {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"},  {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},
    {"ipsecUser", "1.3.6.1.5.5.7.3.7"},       {"timeStamp", "1.3.6.1.5.5.7.3.8"},
    {"OCSPSign", "1.3.6.1.5.5.7.3.9"},        {"dvcs", "1.3.6.1.5.5.7.3.10"},
    {"ikeIntermediate", "1.3.6.1.5.5.8.2.2"},
};

// A dot marks the element as an OID, which is taken over unchanged, so usages outside the table
// can be required too. A name is looked up instead: "clientAuth" becomes "1.3.6.1.5.5.7.3.2".
long CVerifyExtKeyUsage::getEKUObjFromStr(std::string element, std::string& oid)
{
    oid.clear();
    if (element.empty()) {
        APPLOG_DEBUG('E', "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (element.find('.') != std::string::npos) {
        oid = element;
        return 0;
    }
    for (const NameToOid& row : sm_NameToOidTable) {
        if (element == row.name) {
            oid = row.oid;
            break;
        }
    }
    return 0;
}

// Replaces the contents of oids, keeping the order of the text and any duplicates.
long CVerifyExtKeyUsage::parseEKUs(std::string text, std::list<std::string>& oids)
{
    oids.clear();
    if (text.empty()) {
        APPLOG_DEBUG('E', "Extended Key usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    TTokenParser<char> parser(text);
    std::string element;
    bool more = true;
    while (more) {
        more = parser.NextToken(element, ",");
        if (!more) {
            parser.RestOfStr(element);
        }
        if (element.empty()) {
            // Goes on to the loop condition, so stray commas are harmless: "clientAuth,,dvcs,"
            // gives two OIDs, and the empty last element ends the loop.
            continue;
        }
        std::string oid;
        long result = getEKUObjFromStr(element, oid);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CVerifyExtKeyUsage::getEKUObjFromStr", result);
            return result;
        }
        oids.push_back(oid);
    }
    return 0;
}

// Compares OIDs as plain strings, so the certificate's list must use the same dotted form as the
// table.
bool CVerifyExtKeyUsage::compareEKU(const std::string& oid, const std::list<std::string>& certUsages)
{
    for (const std::string& certOid : certUsages) {
        if (certOid.empty()) {
            APPLOG_DEBUG('W', "Cert EKU object is empty");
            continue;
        }
        if (certOid == oid) {
            return true;
        }
    }
    return false;
}

// Stops at the first required OID the certificate lacks. Usages that the certificate has beyond
// the required ones do not matter.
bool CVerifyExtKeyUsage::compareEKUs(const std::list<std::string>& required,
                                     const std::list<std::string>& certUsages)
{
    for (const std::string& oid : required) {
        if (oid.empty()) {
            APPLOG_DEBUG('W', "Test EKU object is empty");
            continue;
        }
        if (!compareEKU(oid, certUsages)) {
            APPLOG_DEBUG('W', "EKU not found in certificate: %s", oid.c_str());
            return false;
        }
    }
    return true;
}

long CVerifyExtKeyUsage::Verify(std::string requiredUsage, const std::list<std::string>& certUsages)
{
    if (requiredUsage.empty()) {
        APPLOG_DEBUG('E', "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A certificate that lists no usages gets a code of its own, so callers can tell it from one
    // whose usages do not fit.
    if (certUsages.empty()) {
        APPLOG_DEBUG('W', "No extended key usage");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    std::list<std::string> required;
    long result = parseEKUs(requiredUsage, required);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CVerifyExtKeyUsage::parseEKUs", result);
        return result;
    }
    if (!compareEKUs(required, certUsages)) {
        APPLOG_DEBUG('W', "Extended key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
    }
    return 0;
}

// Accepts alternatives: with "serverAuth,ikeIntermediate", a certificate holding only
// 1.3.6.1.5.5.8.2.2 passes here but fails in Verify. The checks before the comparison and their
// codes are the same in both.
long CVerifyExtKeyUsage::VerifyMatchOne(std::string requiredUsage, const std::list<std::string>& certUsages)
{
    if (requiredUsage.empty()) {
        APPLOG_DEBUG('E', "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certUsages.empty()) {
        APPLOG_DEBUG('W', "No extended key usage");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    std::list<std::string> required;
    long result = parseEKUs(requiredUsage, required);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CVerifyExtKeyUsage::parseEKUs", result);
        return result;
    }
    for (const std::string& oid : required) {
        if (oid.empty()) {
            APPLOG_DEBUG('W', "Test EKU object is empty");
            continue;
        }
        if (compareEKU(oid, certUsages)) {
            return 0;
        }
    }
    // Logs the requirement as the caller wrote it, names included, rather than the OIDs it was
    // turned into.
    APPLOG_DEBUG('W', "Unable to find any of the following extended key usages in the certificate: %s",
                 requiredUsage.c_str());
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}
