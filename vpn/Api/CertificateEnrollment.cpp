/*
 * Turns a stream of profile events into enrollment settings. An element's name is remembered when
 * it opens, its attributes and then its value are stored by that name, and the value event forgets
 * the name again. Whether "CertificateSCEP" is open decides which element names are accepted. A
 * number that fails its check is logged and leaves the earlier setting, or the default, in place.
 */
#include "Api/CertificateEnrollment.h"

#include <cerrno>
#include <cstdlib>

#include "Api/PreferenceBase.h"
#include "Common/Logging/AppLog.h"

const std::string CertificateEnrollment::ExpiryThreshold = "CertificateExpirationThreshold";
const std::string CertificateEnrollment::AutomaticHost = "AutomaticSCEPHost";
const std::string CertificateEnrollment::CAURL = "CAURL";
const std::string CertificateEnrollment::PromptForChallengePW = "PromptForChallengePW";
const std::string CertificateEnrollment::CAThumbprint = "Thumbprint";
const std::string CertificateEnrollment::CertImportStore = "CertificateImportStore";
const std::string CertificateEnrollment::CertImportStoreLinux = "CertificateImportStoreLinux";
const std::string CertificateEnrollment::CertSCEP = "CertificateSCEP";
const std::string CertificateEnrollment::CADomain = "CADomain";
const std::string CertificateEnrollment::KeySize = "KeySize";
const std::string CertificateEnrollment::DisplayGetCertButton = "DisplayGetCertButton";
const std::string CertificateEnrollment::CertAccessControl = "CertificateAccessControl";

namespace {

const long MaxExpirationThreshold = 180;

// A decimal number at the start of the text (leading blanks skipped, the
// rest ignored); false when there is none or it overflows.
bool ReadLeadingNumber(const std::string& text, long& number)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    number = std::strtol(start, &end, 10);
    return end != start && errno == 0;
}

}  // namespace

// The table maps profile element names to the attribute names used in the subject list, and also
// serves as the list of accepted subject elements.
CertificateEnrollment::CertificateEnrollment()
    : m_subjectAttributeNames{{"Name_CN", "CN"},         {"Department_OU", "OU"}, {"Company_O", "O"},
                              {"State_ST", "ST"},        {"State_SP", "SP"},      {"Country_C", "C"},
                              {"Email_EA", "EA"},        {"Domain_DC", "DC"},     {"SurName_SN", "SN"},
                              {"GivenName_GN", "GN"},    {"UnstructName_N", "N"}, {"Initials_I", "I"},
                              {"Qualifier_GEN", "GENQ"}, {"Qualifier_DN", "DNQ"}, {"City_L", "L"},
                              {"Title_T", "T"}},
      m_importStore(PreferenceBase::AllStores)
{}

void CertificateEnrollment::setActiveElement(const std::string& name)
{
    m_currentElement = name;
    if (name == CertSCEP) {
        m_insideSCEP = true;
        // Stays true after the element closes, so an empty "CertificateSCEP" also counts as having
        // data.
        m_hasSCEPData = true;
    }
}

void CertificateEnrollment::setEndElement(const std::string& name)
{
    if (name == CertSCEP) {
        m_insideSCEP = false;
    }
}

// Must be called between the opening of "CAURL" and its value event, since the value event clears
// the name tested here.
void CertificateEnrollment::setAttribute(const std::string& name, const std::string& value)
{
    if (m_currentElement != CAURL) {
        APPLOG_DEBUG('E', "Unexpected attribute (name: %s) (value: %s) received.", name.c_str(),
                     value.c_str());
        return;
    }
    if (name == PromptForChallengePW) {
        m_promptForChallengePW = value == "true";
    } else if (name == CAThumbprint) {
        m_caThumbprint = value;
    } else {
        APPLOG_DEBUG('E', "Unrecognized attribute name (%s).", name.c_str());
    }
}

void CertificateEnrollment::setActiveElementValue(const std::string& value)
{
    // Text that arrives after an element's value was taken, such as blanks between elements, has
    // no name to go with and is dropped.
    if (m_currentElement.empty()) {
        return;
    }
    long number = 0;
    if (!m_insideSCEP) {
        if (m_currentElement == ExpiryThreshold) {
            // Both limits are allowed: "0" and "180" are stored, "181" is refused with a warning.
            if (ReadLeadingNumber(value, number) && number >= 0 && number <= MaxExpirationThreshold) {
                m_expirationThreshold = static_cast<int32_t>(number);
            } else {
                APPLOG_DEBUG(
                    'W',
                    "Invalid CertificateEnrollment CertificateExpirationThreshold=\"%s\" specified in "
                    "profile. Value from 0 to %d expected.",
                    value.c_str(), static_cast<int>(MaxExpirationThreshold));
            }
        } else if (m_currentElement == AutomaticHost) {
            m_automaticHost = value;
        } else if (m_currentElement == CAURL) {
            m_caUrl = value;
        }
    } else if (m_currentElement == CADomain) {
        m_caDomain = value;
    } else if (m_currentElement == KeySize) {
        // "2048" is stored; "3072" is a number but not an accepted size, so the key size keeps its
        // value, 1024 unless set earlier.
        if (ReadLeadingNumber(value, number) && (number == 1024 || number == 2048 || number == 4096)) {
            m_keySize = static_cast<int32_t>(number);
        } else {
            APPLOG_DEBUG(
                'W',
                "Invalid CertificateSCEP KeySize=\"%s\" specified in profile. Value 1024, 2048, 4096 "
                "expected.",
                value.c_str());
        }
    } else if (m_currentElement == DisplayGetCertButton) {
        m_displayGetCertButton = value == "true";
    } else if (m_subjectAttributeNames.count(m_currentElement) != 0) {
        // Repeated elements add up: two "Department_OU" values a and b give "OU=a" and "OU=b". The
        // count() test above keeps operator[] from inserting unknown names into the table.
        m_subjectAttributes.push_back(m_subjectAttributeNames[m_currentElement] + "=" + value);
    } else if (m_currentElement == CertAccessControl) {
        m_certAccessControl = value == "true";
    }
    m_currentElement.clear();
}
