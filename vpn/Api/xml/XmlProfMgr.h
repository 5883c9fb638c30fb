#pragma once
// The reader of one VPN profile file: turns the XML events into the file's
// client-initialisation settings and its list of host entries. Knows only
// the outer structure (the two sections and the list elements in them); the
// sections' contents are the targets' business. Used once, on the thread
// that loads the profiles.

#include <list>
#include <map>
#include <string>

#include "Common/Xml/XmlMgr.h"

class HostInitSettings;
class HostProfile;

class XmlProfMgr : public XmlMgr {
public:
    XmlProfMgr();
    // Releases only the reader's own list and map: the entries and the
    // settings belong to whoever took them.
    ~XmlProfMgr() override;
    XmlProfMgr(const XmlProfMgr&) = delete;
    XmlProfMgr& operator=(const XmlProfMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // The results; the caller takes ownership of the entries and the
    // settings after the parse.
    std::list<HostProfile*>& getHostList() { return m_hosts; }
    HostInitSettings* getHostInitSettings() const { return m_settings; }

private:
    // The nine element names the reader knows, and Other for the rest.
    enum class Section : unsigned char
    {
        Other,
        ClientInitialization,
        BackupServerList,
        LoadBalancingServerList,
        CertificatePinList,
        MobileHostEntryInfo,
        AlwaysConnectDomainList,
        NeverConnectDomainList,
        ConnectIfNeededDomainList,
        HostEntry
    };
    static Section sectionOf(const std::string& name);

    void setNewElement(const std::string& name);
    void setHostEntryActiveElement(const std::string& name);
    void setHostInitActiveElement(const std::string& name);

    std::list<HostProfile*> m_hosts;
    std::string m_currentElement;
    // Text collected per open element name. An entry is emptied, not
    // erased, when its element ends: an empty entry reads as an absent one,
    // and the next element of that name reuses the node.
    std::map<std::string, std::string> m_texts;
    // The entry of m_currentElement, or null when that is empty: text
    // collected under the empty name is never delivered, so it is dropped.
    std::string* m_currentText = nullptr;
    // The value being delivered at an end tag, kept for its buffer.
    std::string m_value;
    HostProfile* m_currentHost = nullptr;
    bool m_inHostEntry = false;
    bool m_inClientInit = false;
    bool m_inBackupServerList = false;
    bool m_inLoadBalancingServerList = false;
    bool m_inCertificatePinList = false;
    bool m_inMobileHostEntryInfo = false;
    bool m_inAlwaysConnectDomainList = false;
    bool m_inNeverConnectDomainList = false;
    bool m_inConnectIfNeededDomainList = false;
    HostInitSettings* m_settings;
};
