#pragma once
// A profile's client-certificate match criteria ("CertificateMatch"): key
// usages, extended key usages, custom usage identifiers, the two "only
// certificates with the extension" flags and the distinguished-name rules.
// Filled from the profile reader's events, then turned into the three filter
// texts the certificate selector applies. No lock: filled and read by the
// thread that owns the profile settings.

#include <list>
#include <map>
#include <memory>
#include <string>

// One distinguished-name rule ("DistinguishedNameDefinition").
class DistinguishedName {
public:
    static const std::string DistinguishedNm;
    static const std::string DistinguishedNmDef;
    static const std::string Wildcard;
    static const std::string MatchCase;
    static const std::string Oper;
    static const std::string DefinitionName;
    static const std::string DefinitionPattern;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Equal;
    static const std::string NotEqual;

    DistinguishedName();
    virtual ~DistinguishedName() = default;

    // Whether the name is one a rule may test; an unknown one is logged.
    bool isDNValid(const std::string& name) const;

    std::string m_operator;
    std::string m_wildcard;
    std::string m_matchCase;
    std::string m_name;
    std::string m_pattern;
    std::list<std::string> m_validNames;
};

class CertificateMatch {
public:
    static const std::string MatchKey;
    static const std::string ExtendedMatchKey;
    static const std::string CustomExtendedMatchKey;
    static const std::string MatchOnlyCertsWithEKU;
    static const std::string MatchOnlyCertsWithKU;

    CertificateMatch();
    virtual ~CertificateMatch();
    CertificateMatch(const CertificateMatch&) = delete;
    CertificateMatch& operator=(const CertificateMatch&) = delete;

    // Profile events forwarded while "CertificateMatch" is open.
    void setActiveElement(const std::string& name);
    void setAttribute(const std::string& name, const std::string& value);
    void setActiveElementValue(const std::string& value);
    void setEndElement(const std::string& name);

    bool isMatchKeyValid(const std::string& name) const;
    bool isExtMatchKeyValid(const std::string& name) const;
    std::string getMatchKeyValue(const std::string& name) const;
    std::string getExtendedMatchKeyValue(const std::string& name) const;
    static std::string getKeyValue(const std::map<std::string, std::string>& table, const std::string& name);

    // The names joined by ","; with a table, each name is replaced by its
    // value (an unknown name is logged and written as it is).
    static std::string getFormattedKey(const std::list<std::string>& names,
                                       const std::map<std::string, std::string>& table);
    static std::string getFormattedKey(const std::list<std::string>& names);

    std::string getFormattedMatchKey() const;
    std::string getFormattedExtendedMatchKey() const;
    std::string getFormattedDistinguishedName() const;
    bool isMatchOnlyCertsWithEKU() const { return m_matchOnlyCertsWithEKU; }
    bool isMatchOnlyCertsWithKU() const { return m_matchOnlyCertsWithKU; }

    // A readable listing for the log.
    std::string dump() const;

private:
    bool insideRule() const { return m_insideDistinguishedName && m_currentRule != nullptr; }

    std::string m_currentElement;
    std::list<std::string> m_keyUsages;
    std::list<std::string> m_extendedKeyUsages;
    std::list<std::string> m_customExtendedKeyUsages;
    // In profile order.
    std::list<std::unique_ptr<DistinguishedName>> m_rules;
    bool m_insideDistinguishedName = false;
    bool m_matchOnlyCertsWithEKU = false;
    bool m_matchOnlyCertsWithKU = false;
    // The rule being read; one of m_rules, not owned.
    DistinguishedName* m_currentRule = nullptr;
    std::map<std::string, std::string> m_keyUsageTable;
    std::map<std::string, std::string> m_extendedKeyUsageTable;
};
