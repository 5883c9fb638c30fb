/*
 * Parses a distinguished-name rule text into rules and tests a certificate against them.
 * CVerifyDistName::Verify parses, checks and frees, in that order. parseDNFilter cuts the text at
 * commas: an element with a condition sign starts a rule, and one without adds a value to the rule
 * before it. checkFilters wants each rule to pass, CheckRule is content with one value, and
 * testRule compares one value with the certificate's entries for the attribute. The rule list
 * holds raw owning pointers, so whoever calls parseDNFilter must call clearFilters, also after an
 * error.
 */
#include "CommonCrypt/Certificates/VerifyDistName.h"

#include <openssl/objects.h>

#include <cstring>
#include <memory>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/TokenParser.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "include/ResultCodes.h"

namespace {

// The first four values are indexes into sm_sFilterConditions, because parseRule stores the loop
// index as the condition. Change both together. COND_NONE is one past the last index.
enum
{
    COND_NOT_CONTAINS = 0,
    COND_NOT_EQUAL = 1,
    COND_EQUAL = 2,
    COND_CONTAINS = 3,
    COND_NONE = 4,
};

bool SameNameIgnoringCase(const std::string& a, const char* b)
{
    return CStringUtils::toLower(a) == CStringUtils::toLower(b);
}

}  // namespace

// Must have exactly sm_nNameToNID rows: with fewer, the remaining rows would have a null name,
// which parseRule passes to strlen. SP and ST are two spellings of the same attribute. The last
// column makes testRule read the issuer name instead of the subject name.
const CVerifyDNRuleContext::NameToNID CVerifyDNRuleContext::sm_NameToNIDTable[sm_nNameToNID] = {
    {"CN", NID_commonName, 0},
    {"SN", NID_surname, 0},
    {"GN", NID_givenName, 0},
    {"N", NID_pkcs9_unstructuredName, 0},
    {"I", NID_initials, 0},
    {"GENQ", NID_generationQualifier, 0},
    {"DNQ", NID_dnQualifier, 0},
    {"C", NID_countryName, 0},
    {"L", NID_localityName, 0},
    {"SP", NID_stateOrProvinceName, 0},
    {"ST", NID_stateOrProvinceName, 0},
    {"O", NID_organizationName, 0},
    {"OU", NID_organizationalUnitName, 0},
    {"T", NID_title, 0},
    {"EA", NID_pkcs9_emailAddress, 0},
    {"DC", NID_domainComponent, 0},
    {"ISSUER-CN", NID_commonName, 1},
    {"ISSUER-SN", NID_surname, 1},
    {"ISSUER-GN", NID_givenName, 1},
    {"ISSUER-N", NID_pkcs9_unstructuredName, 1},
    {"ISSUER-I", NID_initials, 1},
    {"ISSUER-GENQ", NID_generationQualifier, 1},
    {"ISSUER-DNQ", NID_dnQualifier, 1},
    {"ISSUER-C", NID_countryName, 1},
    {"ISSUER-L", NID_localityName, 1},
    {"ISSUER-SP", NID_stateOrProvinceName, 1},
    {"ISSUER-ST", NID_stateOrProvinceName, 1},
    {"ISSUER-O", NID_organizationName, 1},
    {"ISSUER-OU", NID_organizationalUnitName, 1},
    {"ISSUER-T", NID_title, 1},
    {"ISSUER-EA", NID_pkcs9_emailAddress, 1},
    {"ISSUER-DC", NID_domainComponent, 1},
};

// "!*" has to come before "!" and "*", because parseRule takes the first sign it finds. "OU!*Eng"
// contains all three, and with "*" in front it would be read as a plain "contains" rule.
const char* const CVerifyDNRuleContext::sm_sFilterConditions[sm_nFilterConditions] = {"!*", "!", "=", "*"};

// Starts with no attribute and no condition, so testRule turns down each value until parseRule has
// succeeded in naming an attribute. A nonzero result means the object should be discarded.
CVerifyDNRuleContext::CVerifyDNRuleContext(long& result, const std::string& element)
    : m_nameIndex(-1), m_condition(COND_NONE)
{
    if (element.empty()) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    result = parseRule(element);
}

CVerifyDNRuleContext::~CVerifyDNRuleContext() = default;

// Tells parseDNFilter whether an element opens a new rule ("OU=Eng") or is a further value for the
// current one ("Sales").
bool CVerifyDNRuleContext::HasConditional(const std::string& element)
{
    for (const char* condition : sm_sFilterConditions) {
        if (element.find(condition) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Splits the element at its sign and looks the name up in the table. For "ISSUER-CN=Root CA" the
// sign is "=" (condition 2), the name "ISSUER-CN" gives row 16, and the value is "Root CA".
long CVerifyDNRuleContext::parseRule(const std::string& element)
{
    int condition = COND_NONE;
    for (int i = 0; i < sm_nFilterConditions; ++i) {
        if (element.find(sm_sFilterConditions[i]) != std::string::npos) {
            condition = i;
            break;
        }
    }
    if (condition == COND_NONE) {
        APPLOG_DEBUG('E', "Failed to parse: %s", element.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    TTokenParser<char> parser(element);
    std::string name;
    parser.NextTokenStr(name, sm_sFilterConditions[condition]);
    std::string value;
    parser.RestOfStr(value);

    int index = -1;
    for (int i = 0; i < sm_nNameToNID; ++i) {
        // Whole names are compared, so "C" does not match "CN". The length test comes first and
        // spares lower-casing names that cannot match.
        if (name.size() == strlen(sm_NameToNIDTable[i].name) &&
            SameNameIgnoringCase(name, sm_NameToNIDTable[i].name)) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        APPLOG_DEBUG('E', "Failed to parse: %s", name.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    m_nameIndex = index;
    m_condition = condition;
    // A rule such as "OU=" is rejected here: an empty pattern would be found in any entry by the
    // "contains" test.
    if (value.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    m_values.push_back(value);
    return 0;
}

// The added value shares the rule's attribute and condition, so "OU=Eng,Sales" ends as one OU rule
// with the values "Eng" and "Sales".
long CVerifyDNRuleContext::AddRuleValue(const std::string& value)
{
    if (value.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    m_values.push_back(value);
    return 0;
}

// An attribute can occur several times in a name, so entries are tried in turn. "=" and "*" pass
// at the first entry that matches; "!" and "!*" fail at the first that matches and pass only after
// the loop ends. A certificate without the attribute therefore passes the negative conditions and
// fails the positive ones.
bool CVerifyDNRuleContext::testRule(const X509* cert, const std::string& value) const
{
    if (cert == nullptr || value.empty() || m_nameIndex < 0 || m_nameIndex >= sm_nNameToNID) {
        return false;
    }
    const NameToNID& row = sm_NameToNIDTable[m_nameIndex];
    const X509_NAME* name = row.issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
    if (name == nullptr) {
        APPLOG_RETURN_CODE('E', row.issuer ? "X509_get_issuer_name" : "X509_get_subject_name",
                           CERTIFICATE_ERROR_NULL_POINTER);
        return false;
    }
    // Starts before the first entry. The loop depends on GetDistNameStringByNID moving position
    // forward, and ends when that call returns nonzero.
    int position = -1;
    std::string entry;
    while (COpenSSLCertUtils::GetDistNameStringByNID(name, row.nid, entry, position) == 0) {
        // Copied afresh for each entry because the "^" is stripped from it. A leading "^" asks for
        // a comparison without regard to case: "^Eng" and the entry "ENG" both become "eng".
        // Without it, case counts.
        std::string pattern = value;
        if (!pattern.empty() && pattern[0] == '^') {
            pattern = CStringUtils::toLower(pattern.substr(1));
            entry = CStringUtils::toLower(entry);
        }
        switch (m_condition) {
            case COND_EQUAL:
                if (entry == pattern) {
                    return true;
                }
                break;
            case COND_CONTAINS:
                if (entry.find(pattern) != std::string::npos) {
                    return true;
                }
                break;
            case COND_NOT_EQUAL:
                if (entry == pattern) {
                    return false;
                }
                break;
            case COND_NOT_CONTAINS:
                if (entry.find(pattern) != std::string::npos) {
                    return false;
                }
                break;
            default:
                return false;
        }
    }
    return m_condition == COND_NOT_EQUAL || m_condition == COND_NOT_CONTAINS;
}

long CVerifyDNRuleContext::CheckRule(const X509* cert) const
{
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::string& value : m_values) {
        if (testRule(cert, value)) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
}

// "OU=Eng,Sales,ISSUER-CN=Root CA" gives three elements but two rules: OU with two values,
// ISSUER-CN with one. On an error, the rules parsed so far stay in the list for the caller to
// free.
long CVerifyDistName::parseDNFilter(const char* ruleText, std::list<CVerifyDNRuleContext*>& rules)
{
    if (ruleText == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    TTokenParser<char> parser(ruleText);
    CVerifyDNRuleContext* last = nullptr;
    bool more = true;
    while (more) {
        std::string element;
        more = parser.NextToken(element, ",");
        // No comma is left, so the remainder is the last element; this pass still handles it
        // before the loop ends.
        if (!more) {
            parser.RestOfStr(element);
        }
        // An empty text, a doubled comma or a trailing comma makes the whole text malformed.
        if (element.empty()) {
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
        if (CVerifyDNRuleContext::HasConditional(element)) {
            long result = 0;
            // Held by a smart pointer until the parse is known to have worked, so the early return
            // frees a rejected rule.
            auto rule = std::make_unique<CVerifyDNRuleContext>(result, element);
            if (result != 0) {
                APPLOG_RETURN_CODE('E', "CVerifyDNRuleContext::CVerifyDNRuleContext", result);
                return result;
            }
            last = rule.get();
            rules.push_back(rule.release());  // the list owns it until clearFilters
        } else if (last != nullptr) {
            // The result can be ignored: AddRuleValue refuses only an empty value, and empty
            // elements have already returned above.
            last->AddRuleValue(element);
        }
    }
    // A text without any condition sign, such as "Eng", yields no rule and is an error.
    return last == nullptr ? CERTIFICATE_ERROR_NULL_POINTER : 0;
}

// An empty list is refused, because a loop over no rules would otherwise accept any certificate.
long CVerifyDistName::checkFilters(const std::list<CVerifyDNRuleContext*>& rules, const X509* cert)
{
    if (cert == nullptr || rules.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const CVerifyDNRuleContext* rule : rules) {
        if (rule == nullptr || rule->CheckRule(cert) != 0) {
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
    }
    return 0;
}

void CVerifyDistName::clearFilters(std::list<CVerifyDNRuleContext*>& rules)
{
    for (CVerifyDNRuleContext* rule : rules) {
        delete rule;
    }
    // Drops the deleted pointers, so that a second call finds nothing to delete.
    rules.clear();
}

long CVerifyDistName::Verify(const char* ruleText, const X509* cert)
{
    if (ruleText == nullptr || cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<CVerifyDNRuleContext*> rules;
    long result = parseDNFilter(ruleText, rules);
    if (result != 0) {
        if (result != CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) {
            APPLOG_RETURN_CODE('E', "CVerifyDistName::parseDNFilter", result);
        }
        // Parsing may have stored rules before it failed, so they are freed on this path as well.
        clearFilters(rules);
        return result;
    }
    result = checkFilters(rules, cert);
    clearFilters(rules);
    return result;
}
