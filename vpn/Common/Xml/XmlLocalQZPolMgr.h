#pragma once
// Reads, writes and generates the machine's local policy file,
// "KeystrandLocalPolicy.xml" in the install root. The file is looked for
// only there (an absolute path, re-rooted only by the storage-path test
// seam), never relative to the working directory. Without the file every
// setting has its default.
//
// Also a process-wide, acquisition-counted singleton for whoever creates
// one; the preference manager keeps a private reader instead. A reader's
// values are not locked: its owner serialises loading and copying.

#include <list>
#include <map>
#include <string>

#include "Common/Utility/ManualLock.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/Xml/XmlMgr.h"

// One setting of the policy map.
struct LocalPolicySetting {
    std::string elementName;
    bool inUpdatePolicy;  // false: a top-level element
    std::list<std::string> allowedValues;  // empty: any value
};

class XmlLocalQZPolMgr : public XmlMgr {
public:
    // Under the instance lock: out is set to null; makes the singleton with
    // a count of 1 when there is none (without loading the file), else
    // XMLLOCALQZPOLMGR_ERROR_ALREADY_INITIALIZED.
    static long createSingletonInstance(XmlLocalQZPolMgr*& instance);
    // The singleton with one more holder, or null.
    static XmlLocalQZPolMgr* acquireInstance();
    // One holder less for the singleton (deleted at zero); any other
    // instance is deleted at once.
    void releaseInstance();
    static unsigned int GetAcquisitionCount();

    // Defaults; the file is not read.
    XmlLocalQZPolMgr();
    ~XmlLocalQZPolMgr() override = default;
    XmlLocalQZPolMgr(const XmlLocalQZPolMgr&) = delete;
    XmlLocalQZPolMgr& operator=(const XmlLocalQZPolMgr&) = delete;

    // Resets the values, then reads the file when it exists: 0, or
    // GLOBAL_ERROR_UNEXPECTED when it cannot be read or is not well formed
    // (settings read before the error stay in effect).
    long LoadLocalKeystrandPolicy();
    LocalQZPolicyInfo GetLocalPolicyInfo() const { return m_info; }
    void ResetLocalPolicyInfo() { m_info.Reset(); }

    static bool LocalPolicyFileExists();
    // The install root with its trailing "/".
    static std::string getLocalSecurityPolicyDir();
    static std::string getLocalSecurityPolicyPath();

    // Writes the file from element-name-to-value maps of the top level and of
    // "UpdatePolicy". True when the file was written.
    bool writeLocalPolicy(const std::map<std::string, std::string>& topLevel,
                          const std::map<std::string, std::string>& updatePolicy) const;
    // Writes the file from "abbreviation=value" arguments; without overwrite
    // an existing file is left alone (and true returned).
    bool GenerateLocalPolicy(char** arguments, int count, bool overwrite);
    std::map<std::string, LocalPolicySetting> GetPolicyTransTable() const { return m_policyMap; }
    // Any value for a setting without allowed values; otherwise the value
    // must match one ignoring case and is rewritten as the table spells it.
    bool valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    void initializePolicyMap();
    // Applies the whole text of the current element.
    void applyPendingText();
    void applySetting(const std::string& element, const std::string& text);
    void applyCaching(const std::string& text);

    // The element whose text is expected, and its text so far: libxml2
    // delivers text in pieces, and a setting is judged on its whole text.
    std::string m_currentElement;
    std::string m_pendingText;
    bool m_hasPendingText = false;
    bool m_inAuthorizedServerList = false;
    bool m_inUpdatePolicy = false;
    LocalQZPolicyInfo m_info;
    // Short key to setting.
    std::map<std::string, LocalPolicySetting> m_policyMap;

    static XmlLocalQZPolMgr* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
};
