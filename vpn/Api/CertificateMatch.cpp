/*
 * Collects a profile's rules for choosing a client certificate and renders them as compact
 * comma-separated strings. Parser events fill three key lists and a list of distinguished-name
 * rules; m_currentElement says where the next value belongs and m_currentRule which rule is being
 * filled. Key names are checked against tables as they arrive, and the getFormatted methods
 * translate them through the same tables on output. Rule settings are kept as raw text and
 * interpreted only when formatted.
 */
#include "Api/CertificateMatch.h"

#include <algorithm>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

const std::string DistinguishedName::DistinguishedNm = "DistinguishedName";
const std::string DistinguishedName::DistinguishedNmDef = "DistinguishedNameDefinition";
const std::string DistinguishedName::Wildcard = "Wildcard";
const std::string DistinguishedName::MatchCase = "MatchCase";
const std::string DistinguishedName::Oper = "Operator";
const std::string DistinguishedName::DefinitionName = "Name";
const std::string DistinguishedName::DefinitionPattern = "Pattern";
const std::string DistinguishedName::Enabled = "Enabled";
const std::string DistinguishedName::Disabled = "Disabled";
const std::string DistinguishedName::Equal = "Equal";
const std::string DistinguishedName::NotEqual = "NotEqual";

const std::string CertificateMatch::MatchKey = "MatchKey";
const std::string CertificateMatch::ExtendedMatchKey = "ExtendedMatchKey";
const std::string CertificateMatch::CustomExtendedMatchKey = "CustomExtendedMatchKey";
const std::string CertificateMatch::MatchOnlyCertsWithEKU = "MatchOnlyCertsWithEKU";
const std::string CertificateMatch::MatchOnlyCertsWithKU = "MatchOnlyCertsWithKU";

// A rule with no attributes demands an equal, case-sensitive match without wildcard. Each of the
// 16 names is accepted in two forms, for example "CN" for the subject and "ISSUER-CN" for the
// issuer.
DistinguishedName::DistinguishedName() : m_operator(Equal), m_wildcard(Disabled), m_matchCase(Enabled)
{
    static const char* const subjectNames[] = {"CN", "DC", "SN", "GN", "N", "I",  "GENQ", "DNQ",
                                               "C",  "L",  "SP", "ST", "O", "OU", "T",    "EA"};
    for (const char* name : subjectNames) {
        m_validNames.push_back(name);
    }
    for (const char* name : subjectNames) {
        m_validNames.push_back(std::string("ISSUER-") + name);
    }
}

bool DistinguishedName::isDNValid(const std::string& name) const
{
    if (std::find(m_validNames.begin(), m_validNames.end(), name) != m_validNames.end()) {
        return true;
    }
    // The finished message goes through "%s", so a percent sign in a profile's name is not taken
    // for a format directive.
    APPLOG_DEBUG('W', "%s", ("Unrecognized distinguished name <" + name + "> found.  Using anyway.").c_str());
    return false;
}

// The key-usage digits run opposite to the X.509 bit numbers: Digital_Signature is bit 0 there and
// "8" here. The extended names map to their object identifiers.
CertificateMatch::CertificateMatch()
    : m_keyUsageTable{{"Decipher_Only", "0"},    {"Encipher_Only", "1"},   {"CRL_Sign", "2"},
                      {"Key_Cert_Sign", "3"},    {"Key_Agreement", "4"},   {"Data_Encipherment", "5"},
                      {"Key_Encipherment", "6"}, {"Non_Repudiation", "7"}, {"Digital_Signature", "8"}},
      m_extendedKeyUsageTable{{"ServerAuth", "1.3.6.1.5.5.7.3.1"},     {"ClientAuth", "1.3.6.1.5.5.7.3.2"},
                              {"CodeSign", "1.3.6.1.5.5.7.3.3"},       {"EmailProtect", "1.3.6.1.5.5.7.3.4"},
                              {"IPSecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"IPSecTunnel", "1.3.6.1.5.5.7.3.6"},
                              {"IPSecUser", "1.3.6.1.5.5.7.3.7"},      {"TimeStamp", "1.3.6.1.5.5.7.3.8"},
                              {"OCSPSign", "1.3.6.1.5.5.7.3.9"},       {"DVCS", "1.3.6.1.5.5.7.3.10"},
                              {"IKEIntermediate", "1.3.6.1.5.5.8.2.2"}}
{}

CertificateMatch::~CertificateMatch() = default;

void CertificateMatch::setActiveElement(const std::string& name)
{
    m_currentElement = name;
    if (name == DistinguishedName::DistinguishedNm) {
        m_insideDistinguishedName = true;
    } else if (name == DistinguishedName::DistinguishedNmDef) {
        m_rules.push_back(std::make_unique<DistinguishedName>());
        // m_rules owns the rule and this is a plain pointer to it. It stays valid when the list
        // grows, because the rule is a separate heap object that does not move with its
        // unique_ptr.
        m_currentRule = m_rules.back().get();
    }
}

// Attributes count only while the definition itself is the current element; once its "Name" or
// "Pattern" child opens they are refused. The values are not checked here, so a misspelt one is
// stored and takes effect in getFormattedDistinguishedName().
void CertificateMatch::setAttribute(const std::string& name, const std::string& value)
{
    if (!insideRule() || m_currentElement != DistinguishedName::DistinguishedNmDef) {
        APPLOG_RETURN_CODE_MSG('E', "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                               "Unexpected attribute (name: %s) (value: %s) received.", name.c_str(),
                               value.c_str());
        return;
    }
    if (name == DistinguishedName::Wildcard) {
        m_currentRule->m_wildcard = value;
    } else if (name == DistinguishedName::Oper) {
        m_currentRule->m_operator = value;
    } else if (name == DistinguishedName::MatchCase) {
        m_currentRule->m_matchCase = value;
    } else {
        APPLOG_RETURN_CODE_MSG('E', "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                               "Unrecognized attribute name (%s).", name.c_str());
    }
}

// Consumes the value for the element opened last and then forgets the name, so further text before
// the next element is ignored. Inside a rule only "Name" and "Pattern" are looked at; the match
// keys are read outside one.
void CertificateMatch::setActiveElementValue(const std::string& value)
{
    if (m_currentElement.empty()) {
        return;
    }
    if (insideRule()) {
        if (m_currentElement == DistinguishedName::DefinitionName) {
            // An unknown name is still used: the certificate store decides.
            m_currentRule->isDNValid(value);
            m_currentRule->m_name = value;
        } else if (m_currentElement == DistinguishedName::DefinitionPattern) {
            m_currentRule->m_pattern = value;
        }
    } else if (m_currentElement == MatchKey) {
        // An unknown name is dropped here, so the stored list holds only names that the table can
        // translate.
        if (isMatchKeyValid(value)) {
            m_keyUsages.push_back(value);
        }
    } else if (m_currentElement == ExtendedMatchKey) {
        if (isExtMatchKeyValid(value)) {
            m_extendedKeyUsages.push_back(value);
        }
    } else if (m_currentElement == CustomExtendedMatchKey) {
        // Taken without a check, since custom keys have no table; they reach the output exactly as
        // written in the profile.
        m_customExtendedKeyUsages.push_back(value);
    } else if (m_currentElement == MatchOnlyCertsWithEKU) {
        m_matchOnlyCertsWithEKU = value == "true";
    } else if (m_currentElement == MatchOnlyCertsWithKU) {
        m_matchOnlyCertsWithKU = value == "true";
    }
    m_currentElement.clear();
}

// Only the end of the whole "DistinguishedName" block matters: the finished rules stay in m_rules,
// and clearing the pointer keeps later values from reaching the last one.
void CertificateMatch::setEndElement(const std::string& name)
{
    if (name != DistinguishedName::DistinguishedNm) {
        return;
    }
    m_insideDistinguishedName = false;
    m_currentRule = nullptr;
}

bool CertificateMatch::isMatchKeyValid(const std::string& name) const
{
    if (m_keyUsageTable.count(name) != 0) {
        return true;
    }
    APPLOG_RETURN_CODE_MSG('E', "CertificateMatch::isMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                           "Unrecognized certificate match key <%s> found.  Ignoring.", name.c_str());
    return false;
}

bool CertificateMatch::isExtMatchKeyValid(const std::string& name) const
{
    if (m_extendedKeyUsageTable.count(name) != 0) {
        return true;
    }
    APPLOG_RETURN_CODE_MSG('E', "CertificateMatch::isExtMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                           "Unrecognized certificate extended match key <%s> found.  Dropping.",
                           name.c_str());
    return false;
}

std::string CertificateMatch::getMatchKeyValue(const std::string& name) const
{
    return getKeyValue(m_keyUsageTable, name);
}

std::string CertificateMatch::getExtendedMatchKeyValue(const std::string& name) const
{
    return getKeyValue(m_extendedKeyUsageTable, name);
}

// Gives an empty string for an unknown name. It uses find() because the table is const and
// operator[] would insert missing names.
std::string CertificateMatch::getKeyValue(const std::map<std::string, std::string>& table,
                                          const std::string& name)
{
    auto found = table.find(name);
    return found == table.end() ? std::string() : found->second;
}

// Joins the translated names with commas: Key_Cert_Sign and Digital_Signature with the key-usage
// table give "3,8". An empty table means no translation, and the names are joined as they are. A
// name absent from a table that has entries is logged and still passed through untranslated.
std::string CertificateMatch::getFormattedKey(const std::list<std::string>& names,
                                              const std::map<std::string, std::string>& table)
{
    std::string text;
    for (const std::string& name : names) {
        std::string item = name;
        if (!table.empty()) {
            auto found = table.find(name);
            if (found != table.end()) {
                item = found->second;
            } else {
                APPLOG_RETURN_CODE_MSG(
                    'E', "CertificateMatch::getFormattedKey", GLOBAL_ERROR_UNEXPECTED,
                    "The cert match tag <%s> is not recognized. Validate profile using KeystrandProfile.xsd",
                    name.c_str());
            }
        }
        if (!text.empty()) {
            text += ",";
        }
        text += item;
    }
    return text;
}

std::string CertificateMatch::getFormattedKey(const std::list<std::string>& names)
{
    return getFormattedKey(names, std::map<std::string, std::string>());
}

std::string CertificateMatch::getFormattedMatchKey() const
{
    return getFormattedKey(m_keyUsages, m_keyUsageTable);
}

// Named keys come first, then custom ones, with a comma only when both parts have text: ClientAuth
// with a custom "1.2.3" gives "1.3.6.1.5.5.7.3.2,1.2.3".
std::string CertificateMatch::getFormattedExtendedMatchKey() const
{
    std::string text = getFormattedKey(m_extendedKeyUsages, m_extendedKeyUsageTable);
    std::string custom = getFormattedKey(m_customExtendedKeyUsages);
    if (!text.empty() && !custom.empty()) {
        text += ",";
    }
    return text + custom;
}

// Writes each complete rule as name, operator, optional "^" and pattern. A default rule for CN
// with pattern abc gives "CN=abc"; with operator NotEqual, wildcard Enabled and MatchCase Disabled
// it gives "CN!*^abc".
std::string CertificateMatch::getFormattedDistinguishedName() const
{
    std::string text;
    for (const std::unique_ptr<DistinguishedName>& rule : m_rules) {
        // Incomplete rules are skipped before the comma is added, so they leave no empty entry
        // between two others.
        if (rule->m_name.empty() || rule->m_pattern.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += ",";
        }
        // Only the exact words count: an operator other than "Equal" is treated as not equal, and
        // a wildcard setting other than "Enabled" as off.
        bool equal = rule->m_operator == DistinguishedName::Equal;
        bool wildcard = rule->m_wildcard == DistinguishedName::Enabled;
        text += rule->m_name;
        text += equal ? (wildcard ? "*" : "=") : (wildcard ? "!*" : "!");
        // "^" marks a match that ignores case. Here the test is reversed, so any setting other
        // than "Enabled" adds it.
        if (rule->m_matchCase != DistinguishedName::Enabled) {
            text += "^";
        }
        text += rule->m_pattern;
    }
    return text;
}

// Readable text for people rather than for matching: profile names are shown beside their
// translated values, and rule settings appear as stored, before interpretation.
std::string CertificateMatch::dump() const
{
    std::string text = "\nMatch Key:";
    for (const std::string& name : m_keyUsages) {
        text += "\n\t" + name + "\t(" + getMatchKeyValue(name) + ")";
    }
    text += "\nExtended Match Key:";
    for (const std::string& name : m_extendedKeyUsages) {
        text += "\n\t" + name + "\t(" + getExtendedMatchKeyValue(name) + ")";
    }
    text += "\nCustom Match Key:";
    for (const std::string& value : m_customExtendedKeyUsages) {
        text += "\n\t" + value;
    }
    text += "\nDistinguished Name Matching:";
    for (const std::unique_ptr<DistinguishedName>& rule : m_rules) {
        // Added before the completeness test, so an incomplete rule still shows up as an empty
        // indented line.
        text += "\n\t";
        if (rule->m_name.empty() || rule->m_pattern.empty()) {
            continue;
        }
        text += "Wildcard : " + rule->m_wildcard + "\tOperator : " + rule->m_operator +
                "MatchCase : " + rule->m_matchCase + "\n\t" + "Name : " + rule->m_name +
                "\tPattern : " + rule->m_pattern + "\n";
    }
    return text;
}
