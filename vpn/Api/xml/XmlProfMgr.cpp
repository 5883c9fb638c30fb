#include "Api/xml/XmlProfMgr.h"

#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Common/Utility/StringUtils.h"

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

void XmlProfMgr::setNewElement(const std::string& name)
{
    m_currentElement = name;
    if (name == ClientInitialization) {
        m_inClientInit = true;
    } else if (name == BackupServerList) {
        m_inBackupServerList = true;
    } else if (name == LoadBalancingServerList) {
        m_inLoadBalancingServerList = true;
    } else if (name == CertificatePinList) {
        m_inCertificatePinList = true;
    } else if (name == MobileHostEntryInfo) {
        m_inMobileHostEntryInfo = true;
    } else if (name == AlwaysConnectDomainList) {
        m_inAlwaysConnectDomainList = true;
    } else if (name == NeverConnectDomainList) {
        m_inNeverConnectDomainList = true;
    } else if (name == ConnectIfNeededDomainList) {
        m_inConnectIfNeededDomainList = true;
    } else if (name == HostEntry) {
        m_inHostEntry = true;
        m_currentHost = new HostProfile(true);
        m_hosts.push_back(m_currentHost);
    }
}

void XmlProfMgr::addElement(const std::string& name)
{
    bool structural =
        name == ClientInitialization || name == BackupServerList || name == LoadBalancingServerList ||
        name == CertificatePinList || name == MobileHostEntryInfo || name == AlwaysConnectDomainList ||
        name == NeverConnectDomainList || name == ConnectIfNeededDomainList || name == HostEntry;
    setNewElement(name);
    // Announced now so that the element's attributes, which follow, land
    // under its name.
    if (!structural) {
        if (m_inHostEntry) {
            setHostEntryActiveElement(name);
        } else if (m_inClientInit) {
            setHostInitActiveElement(name);
        }
    }
    m_texts[name].clear();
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

void XmlProfMgr::setElementValue(const std::string& text) { m_texts[m_currentElement] += text; }

void XmlProfMgr::endElement(const std::string& name)
{
    m_currentElement.clear();
    std::string text;
    auto found = m_texts.find(name);
    if (found != m_texts.end()) {
        text = found->second;
        m_texts.erase(found);
    }
    std::string value = CStringUtils::removeTrailingWhitespaces(text, false);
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

    if (name == HostEntry) {
        m_inHostEntry = false;
    } else if (name == ClientInitialization) {
        m_inClientInit = false;
    } else if (name == BackupServerList) {
        m_inBackupServerList = false;
    } else if (name == LoadBalancingServerList) {
        m_inLoadBalancingServerList = false;
    } else if (name == CertificatePinList) {
        m_inCertificatePinList = false;
    } else if (name == MobileHostEntryInfo) {
        m_inMobileHostEntryInfo = false;
    } else if (name == AlwaysConnectDomainList) {
        m_inAlwaysConnectDomainList = false;
    } else if (name == NeverConnectDomainList) {
        m_inNeverConnectDomainList = false;
    } else if (name == ConnectIfNeededDomainList) {
        m_inConnectIfNeededDomainList = false;
    } else if (m_inClientInit) {
        m_settings->setEndElement(name);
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
