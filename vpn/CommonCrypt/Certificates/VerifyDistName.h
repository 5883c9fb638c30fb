#pragma once
// Distinguished-name rule texts of certificate selection criteria: which
// subject or issuer attributes a certificate must (or must not) carry, e.g.
// "OU=Eng,Sales,ISSUER-CN=Root CA". Rules are joined by AND, the values of
// one rule by OR. Stateless apart from the rules one Verify call owns.

#include <openssl/x509.h>

#include <list>
#include <string>

class CVerifyDNRuleContext {
public:
    struct NameToNID {
        const char* name;
        int nid;
        unsigned char issuer;  // 1: the rule tests the issuer name
    };
    static const int sm_nNameToNID = 32;
    static const NameToNID sm_NameToNIDTable[sm_nNameToNID];
    static const int sm_nFilterConditions = 4;
    // Sought in this order: "!*", "!", "=", "*".
    static const char* const sm_sFilterConditions[sm_nFilterConditions];

    CVerifyDNRuleContext(long& result, const std::string& element);
    virtual ~CVerifyDNRuleContext();

    static bool HasConditional(const std::string& element);
    long parseRule(const std::string& element);
    long AddRuleValue(const std::string& value);
    // 0 when one value passes, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED otherwise.
    long CheckRule(const X509* cert) const;
    bool testRule(const X509* cert, const std::string& value) const;

    int m_nameIndex;
    std::list<std::string> m_values;
    int m_condition;
};

class CVerifyDistName {
public:
    // 0 when every rule passes; CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED for
    // a failed rule or a malformed text.
    static long Verify(const char* ruleText, const X509* cert);
    static long parseDNFilter(const char* ruleText, std::list<CVerifyDNRuleContext*>& rules);
    static long checkFilters(const std::list<CVerifyDNRuleContext*>& rules, const X509* cert);
    static void clearFilters(std::list<CVerifyDNRuleContext*>& rules);
};
