#pragma once
// The reader of one VPN profile file: turns the XML events into the file's
// client-initialisation settings and its list of host entries. Knows only
// the outer structure (the two sections and the list elements in them); the
// sections' contents are the targets' business. Used once, on the thread
// that loads the profiles.

#include <cstddef>
#include <string>
#include <vector>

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
    std::vector<HostProfile*>& getHostList() { return m_hosts; }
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

    // The text collected for one element name while an element of that name
    // is open.
    struct ElementText {
        std::string name;
        std::string text;
        bool open = false;
    };
    static constexpr size_t kNoText = static_cast<size_t>(-1);
    // The open entry of the name, or kNoText.
    size_t findText(const std::string& name) const;
    // The entry in which the text of a started element of the name collects.
    size_t openText(const std::string& name);

    std::vector<HostProfile*> m_hosts;
    // Text collected per open element name, at most one open entry per name,
    // so there are never more entries than elements open at once. A closed
    // entry keeps its buffers for the next name that needs one: a document
    // of thousands of host entries collects its texts in a handful of
    // buffers.
    std::vector<ElementText> m_texts;
    // The entry of the element started last, or kNoText after an end tag:
    // text that follows an end tag is never delivered, so it is dropped.
    size_t m_currentText = kNoText;
    // What setNewElement found the element it was given to be.
    Section m_startedSection = Section::Other;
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
