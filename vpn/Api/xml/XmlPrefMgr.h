#pragma once
// Reads a preference file into its UserPreferences: remembered values go to
// their setters, controllable preferences (with their parents) to the
// object's current container; the headend-selection cache is skipped (the
// owner cuts it from the raw text). Text keeps its line breaks; whitespace-only text
// between elements is layout and ignored. Runs under the object's lock.

#include <list>
#include <map>
#include <string>

#include "Common/Xml/XmlMgr.h"

class UserPreferences;

class XmlPrefMgr : public XmlMgr {
public:
    explicit XmlPrefMgr(UserPreferences& preferences);
    ~XmlPrefMgr() override = default;
    XmlPrefMgr(const XmlPrefMgr&) = delete;
    XmlPrefMgr& operator=(const XmlPrefMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    // Hands the innermost open controllable element (with its text so far)
    // to the container, once.
    void flushControllable(bool beforeChild);

    UserPreferences& m_preferences;
    std::string m_currentElement;
    std::map<std::string, std::string> m_attributes;
    std::list<std::string> m_elementStack;
    std::list<bool> m_added;  // per m_elementStack entry: already handed over
    std::list<std::string> m_thumbprints;
    bool m_inControllable;
    bool m_inHeadendCache;
    bool m_inMultiThumbprints;
    unsigned int m_cacheDepth;  // elements open inside HeadendSelectionCache
    std::map<std::string, std::string> m_texts;
};
