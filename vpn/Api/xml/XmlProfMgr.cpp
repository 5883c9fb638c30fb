#include "Api/xml/XmlProfMgr.h"

#include <cstring>

#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"

namespace {

const std::string kClientInitialization = "ClientInitialization";
const std::string kHostEntry = "HostEntry";
const std::string kBackupServerList = "BackupServerList";
const std::string kLoadBalancingServerList = "LoadBalancingServerList";
const std::string kCertificatePinList = "CertificatePinList";
const std::string kMobileHostEntryInfo = "MobileHostEntryInfo";
const std::string kAlwaysConnectDomainList = "AlwaysConnectDomainList";
const std::string kNeverConnectDomainList = "NeverConnectDomainList";
const std::string kConnectIfNeededDomainList = "ConnectIfNeededDomainList";

bool IsTrailingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\n' || c == '\r';
}

}  // namespace

XmlProfMgr::XmlProfMgr() : m_settings(new HostInitSettings()) {}

XmlProfMgr::~XmlProfMgr() = default;

XmlProfMgr::Section XmlProfMgr::sectionOf(const std::string& name)
{
    // Runs at every start and end tag: the length alone rules out every
    // other name of a usual host entry, and leaves at most two candidates.
    auto is = [&name](const std::string& known) {
        return memcmp(known.data(), name.data(), name.size()) == 0;
    };
    switch (name.size()) {
        case 9:
            return is(kHostEntry) ? Section::HostEntry : Section::Other;
        case 16:
            return is(kBackupServerList) ? Section::BackupServerList : Section::Other;
        case 18:
            return is(kCertificatePinList) ? Section::CertificatePinList : Section::Other;
        case 19:
            return is(kMobileHostEntryInfo) ? Section::MobileHostEntryInfo : Section::Other;
        case 20:
            return is(kClientInitialization) ? Section::ClientInitialization : Section::Other;
        case 22:
            return is(kNeverConnectDomainList) ? Section::NeverConnectDomainList : Section::Other;
        case 23:
            return is(kLoadBalancingServerList)   ? Section::LoadBalancingServerList
                   : is(kAlwaysConnectDomainList) ? Section::AlwaysConnectDomainList
                                                  : Section::Other;
        case 25:
            return is(kConnectIfNeededDomainList) ? Section::ConnectIfNeededDomainList : Section::Other;
        default:
            return Section::Other;
    }
}

void XmlProfMgr::setNewElement(const std::string& name)
{
    m_startedSection = sectionOf(name);
    switch (m_startedSection) {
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
    if (m_startedSection == Section::Other) {
        if (m_inHostEntry) {
            setHostEntryActiveElement(name);
        } else if (m_inClientInit) {
            setHostInitActiveElement(name);
        }
    }
    m_currentText = openText(name);
    m_texts[m_currentText].text.clear();
}

size_t XmlProfMgr::openText(const std::string& name)
{
    // The entry that holds the name, open or not, else the first closed
    // one: the children of every host entry are the same few names again.
    // A name is never held by two entries.
    size_t closed = kNoText;
    for (size_t entry = 0; entry < m_texts.size(); ++entry) {
        ElementText& candidate = m_texts[entry];
        if (candidate.name == name) {
            candidate.open = true;
            return entry;
        }
        if (!candidate.open && closed == kNoText) {
            closed = entry;
        }
    }
    if (closed == kNoText) {
        closed = m_texts.size();
        m_texts.emplace_back();
    }
    m_texts[closed].name = name;
    m_texts[closed].open = true;
    return closed;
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
    // Most often the element ending is the one started last, whose entry
    // is the open one of its name.
    size_t entry =
        m_currentText != kNoText && m_texts[m_currentText].name == name ? m_currentText : findText(name);
    m_currentText = kNoText;
    // The entry is closed and its text read where it lies, cut in place:
    // the entry's buffer is emptied before any later element collects in
    // it. Without an entry the value is empty.
    const std::string* value = nullptr;
    if (entry != kNoText) {
        m_texts[entry].open = false;
        std::string& text = m_texts[entry].text;
        // The text up to its first NUL without trailing white space, as
        // CStringUtils::removeTrailingWhitespaces(text, false) gives it.
        size_t length = strlen(text.c_str());
        while (length > 0 && IsTrailingSpace(text[length - 1])) {
            --length;
        }
        text.resize(length);
        value = length > 0 ? &text : nullptr;
    }
    // Announced again: a child may have changed the target's active element.
    // An empty value is delivered nowhere.
    if (m_inHostEntry) {
        if (value != nullptr) {
            setHostEntryActiveElement(name);
            m_currentHost->setActiveElementValue(*value);
        }
    } else if (m_inClientInit) {
        if (value != nullptr) {
            setHostInitActiveElement(name);
            m_settings->setActiveElementValue(*value);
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
        active = kBackupServerList;
    } else if (m_inLoadBalancingServerList) {
        active = kLoadBalancingServerList;
    } else if (m_inCertificatePinList) {
        active = kCertificatePinList;
    } else if (m_inMobileHostEntryInfo && m_inAlwaysConnectDomainList) {
        active = kAlwaysConnectDomainList;
    } else if (m_inMobileHostEntryInfo && m_inNeverConnectDomainList) {
        active = kNeverConnectDomainList;
    } else if (m_inMobileHostEntryInfo && m_inConnectIfNeededDomainList) {
        active = kConnectIfNeededDomainList;
    } else if (active != name) {
        // Most often the start tag set it already.
        active = name;
    }
}

void XmlProfMgr::setHostInitActiveElement(const std::string& name)
{
    if (m_inBackupServerList) {
        m_settings->setActiveElement(kBackupServerList);
    } else if (m_inLoadBalancingServerList) {
        m_settings->setActiveElement(kLoadBalancingServerList);
    } else if (m_inCertificatePinList) {
        m_settings->setActiveElement(kCertificatePinList);
    } else {
        m_settings->setActiveElement(name);
    }
}
