#include "Api/xml/XmlProfMgr.h"

#include <cstring>

#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"

namespace {

const std::string ClientInitialization = "ClientInitialization";
const std::string HostEntry = "HostEntry";
const std::string BackupServerList = "BackupServerList";
const std::string LoadBalancingServerList = "LoadBalancingServerList";
const std::string CertificatePinList = "CertificatePinList";
const std::string MobileHostEntryInfo = "MobileHostEntryInfo";
const std::string AlwaysConnectDomainList = "AlwaysConnectDomainList";
const std::string NeverConnectDomainList = "NeverConnectDomainList";
const std::string ConnectIfNeededDomainList = "ConnectIfNeededDomainList";

}  // namespace

XmlProfMgr::XmlProfMgr() : m_settings(new HostInitSettings()) {}

XmlProfMgr::~XmlProfMgr() = default;

XmlProfMgr::Section XmlProfMgr::sectionOf(const std::string& name)
{
    // Runs at every start and end tag: the length rules out most names
    // before a byte is compared.
    static const struct {
        const std::string& text;
        Section section;
    } known[] = {
        {ClientInitialization, Section::ClientInitialization},
        {BackupServerList, Section::BackupServerList},
        {LoadBalancingServerList, Section::LoadBalancingServerList},
        {CertificatePinList, Section::CertificatePinList},
        {MobileHostEntryInfo, Section::MobileHostEntryInfo},
        {AlwaysConnectDomainList, Section::AlwaysConnectDomainList},
        {NeverConnectDomainList, Section::NeverConnectDomainList},
        {ConnectIfNeededDomainList, Section::ConnectIfNeededDomainList},
        {HostEntry, Section::HostEntry},
    };
    for (const auto& entry : known) {
        if (entry.text.size() == name.size() && memcmp(entry.text.data(), name.data(), name.size()) == 0) {
            return entry.section;
        }
    }
    return Section::Other;
}

void XmlProfMgr::setNewElement(const std::string& name)
{
    m_currentElement = name;
    switch (sectionOf(name)) {
        case Section::ClientInitialization:
            m_inClientInit = true;
            break;
        case Section::BackupServerList:
            m_inBackupServerList = true;
            break;
        case Section::LoadBalancingServerList:
            m_inLoadBalancingServerList = true;
            break;
        case Section::CertificatePinList:
            m_inCertificatePinList = true;
            break;
        case Section::MobileHostEntryInfo:
            m_inMobileHostEntryInfo = true;
            break;
        case Section::AlwaysConnectDomainList:
            m_inAlwaysConnectDomainList = true;
            break;
        case Section::NeverConnectDomainList:
            m_inNeverConnectDomainList = true;
            break;
        case Section::ConnectIfNeededDomainList:
            m_inConnectIfNeededDomainList = true;
            break;
        case Section::HostEntry:
            m_inHostEntry = true;
            m_currentHost = new HostProfile(true);
            m_hosts.push_back(m_currentHost);
            break;
        case Section::Other:
            break;
    }
}

void XmlProfMgr::addElement(const std::string& name)
{
    setNewElement(name);
    // Announced now so that the element's attributes, which follow, land
    // under its name.
    if (sectionOf(name) == Section::Other) {
        if (m_inHostEntry) {
            setHostEntryActiveElement(name);
        } else if (m_inClientInit) {
            setHostInitActiveElement(name);
        }
    }
    size_t entry = findText(name);
    if (entry == kNoText) {
        // A closed entry, or a new one, takes the name.
        entry = 0;
        while (entry < m_texts.size() && m_texts[entry].open) {
            ++entry;
        }
        if (entry == m_texts.size()) {
            m_texts.emplace_back();
        }
        m_texts[entry].name = name;
        m_texts[entry].open = true;
    }
    m_texts[entry].text.clear();
    m_currentText = entry;
}

size_t XmlProfMgr::findText(const std::string& name) const
{
    // The innermost elements are the likeliest to end or to start again.
    for (size_t entry = m_texts.size(); entry-- > 0;) {
        const ElementText& candidate = m_texts[entry];
        if (candidate.open && candidate.name == name) {
            return entry;
        }
    }
    return kNoText;
}

void XmlProfMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_inCertificatePinList) {
        return;
    }
    if (m_inHostEntry) {
        m_currentHost->setAttribute(name, value);
    } else if (m_inClientInit) {
        m_settings->setAttribute(name, value);
    }
}

void XmlProfMgr::setElementValue(const std::string& text)
{
    if (m_currentText != kNoText) {
        m_texts[m_currentText].text.append(text);
    }
}

void XmlProfMgr::endElement(const std::string& name)
{
    m_currentElement.clear();
    m_currentText = kNoText;
    m_value.clear();
    size_t entry = findText(name);
    if (entry != kNoText) {
        // Taken by swapping buffers, so that neither is given up.
        m_value.swap(m_texts[entry].text);
        m_texts[entry].open = false;
    }
    // The text up to its first NUL without trailing white space, as
    // CStringUtils::removeTrailingWhitespaces(text, false) gives it, cut in
    // place.
    m_value.resize(strlen(m_value.c_str()));
    size_t last = m_value.find_last_not_of(" \t\f\v\n\r");
    m_value.resize(last == std::string::npos ? 0 : last + 1);
    const std::string& value = m_value;
    // Announced again: a child may have changed the target's active element.
    if (m_inHostEntry) {
        if (!value.empty()) {
            setHostEntryActiveElement(name);
            m_currentHost->setActiveElementValue(value);
        }
    } else if (m_inClientInit) {
        if (!value.empty()) {
            setHostInitActiveElement(name);
            m_settings->setActiveElementValue(value);
        }
    }

    switch (sectionOf(name)) {
        case Section::HostEntry:
            m_inHostEntry = false;
            break;
        case Section::ClientInitialization:
            m_inClientInit = false;
            break;
        case Section::BackupServerList:
            m_inBackupServerList = false;
            break;
        case Section::LoadBalancingServerList:
            m_inLoadBalancingServerList = false;
            break;
        case Section::CertificatePinList:
            m_inCertificatePinList = false;
            break;
        case Section::MobileHostEntryInfo:
            m_inMobileHostEntryInfo = false;
            break;
        case Section::AlwaysConnectDomainList:
            m_inAlwaysConnectDomainList = false;
            break;
        case Section::NeverConnectDomainList:
            m_inNeverConnectDomainList = false;
            break;
        case Section::ConnectIfNeededDomainList:
            m_inConnectIfNeededDomainList = false;
            break;
        case Section::Other:
            if (m_inClientInit) {
                m_settings->setEndElement(name);
            }
            break;
    }
}

void XmlProfMgr::setHostEntryActiveElement(const std::string& name)
{
    std::string& active = m_currentHost->m_activeElementName;
    if (m_inBackupServerList) {
        active = BackupServerList;
    } else if (m_inLoadBalancingServerList) {
        active = LoadBalancingServerList;
    } else if (m_inCertificatePinList) {
        active = CertificatePinList;
    } else if (m_inMobileHostEntryInfo && m_inAlwaysConnectDomainList) {
        active = AlwaysConnectDomainList;
    } else if (m_inMobileHostEntryInfo && m_inNeverConnectDomainList) {
        active = NeverConnectDomainList;
    } else if (m_inMobileHostEntryInfo && m_inConnectIfNeededDomainList) {
        active = ConnectIfNeededDomainList;
    } else {
        active = name;
    }
}

void XmlProfMgr::setHostInitActiveElement(const std::string& name)
{
    if (m_inBackupServerList) {
        m_settings->setActiveElement(BackupServerList);
    } else if (m_inLoadBalancingServerList) {
        m_settings->setActiveElement(LoadBalancingServerList);
    } else if (m_inCertificatePinList) {
        m_settings->setActiveElement(CertificatePinList);
    } else {
        m_settings->setActiveElement(name);
    }
}
