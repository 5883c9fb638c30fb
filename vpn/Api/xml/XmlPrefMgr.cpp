/*
 * Turns parser events into calls on the UserPreferences object. Start tags choose a mode (plain,
 * controllable, thumbprint list or skipped cache) and text collects in m_texts under the element's
 * name. A plain value is delivered at its end tag, whereas a controllable element is delivered at
 * its first child or its end, whichever comes first, so parents reach the container before their
 * children. m_elementStack and m_added grow and shrink together.
 */
#include "Api/xml/XmlPrefMgr.h"

#include <iterator>
#include <utility>

#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {

bool WhitespaceOnly(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

XmlPrefMgr::XmlPrefMgr(UserPreferences& preferences)
    : m_preferences(preferences),
      m_inControllable(false),
      m_inHeadendCache(false),
      m_inMultiThumbprints(false),
      m_cacheDepth(0)
{}

void XmlPrefMgr::addElement(const std::string& name)
{
    // Tested before any name, so a known name inside the cache has no effect. For a cache with one
    // child, the depth goes 0, 1 at the child's start, 0 at its end; the next end tag is then the
    // cache's own.
    if (m_inHeadendCache) {
        ++m_cacheDepth;
        return;
    }
    if (name == UserPreferences::ControllablePreferences) {
        m_inControllable = true;
        return;
    }
    if (name == UserPreferences::HeadendSelectionCache) {
        m_inHeadendCache = true;
        m_cacheDepth = 0;
        return;
    }
    if (name == UserPreferences::MultiClientCertThumbprints) {
        m_inMultiThumbprints = true;
        m_thumbprints.clear();
        return;
    }
    if (m_inControllable) {
        // The parent's text ends where its first child starts.
        flushControllable(true);
        m_elementStack.push_back(name);
        m_added.push_back(false);
        m_attributes.clear();
    }
    m_currentElement = name;
    // Drops text left by an earlier element of this name. The flush above must come first: a child
    // named like its parent shares the parent's text slot.
    m_texts[name].clear();
}

void XmlPrefMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_inControllable) {
        // insert keeps the first value if a name comes twice.
        m_attributes.insert(std::make_pair(name, value));
        return;
    }
    APPLOG_DEBUG('W', "Unknown attribute: name=\"%s\"  value=\"%s\"", name.c_str(), value.c_str());
}

void XmlPrefMgr::setElementValue(const std::string& text)
{
    if (m_inHeadendCache) {
        // The owner cuts the cache from the raw text after the parse.
        return;
    }
    if (m_currentElement.empty()) {
        return;
    }
    if (m_inControllable && (m_elementStack.empty() || m_added.back())) {
        // Layout between controllable elements.
        return;
    }
    m_texts[m_currentElement] += text;
}

void XmlPrefMgr::flushControllable(bool beforeChild)
{
    // Elements with children were handed over when the first child started, so the call at their
    // end tag stops here.
    if (m_elementStack.empty() || m_added.back()) {
        return;
    }
    m_added.back() = true;
    std::string value = m_texts[m_elementStack.back()];
    // Only one line break is cut: "yes\n" before a child becomes "yes", while "yes\n\n" keeps one.
    if (beforeChild && !value.empty() && value.back() == '\n') {
        // The writer puts a line break before every start tag.
        value.pop_back();
    }
    if (WhitespaceOnly(value)) {
        value.clear();
    }
    std::string parent;
    // With the stack A, B the element is B and its parent A; with A alone the parent stays empty.
    if (m_elementStack.size() >= 2) {
        parent = *std::prev(m_elementStack.end(), 2);
    }
    m_preferences.setControllablePreference(m_elementStack.back(), value, m_attributes, parent);
}

void XmlPrefMgr::endElement(const std::string& name)
{
    if (m_inHeadendCache) {
        if (m_cacheDepth > 0) {
            --m_cacheDepth;
            return;
        }
        m_inHeadendCache = false;
        return;
    }

    // A copy, because the entry in m_texts is erased before the value is delivered.
    std::string text;
    std::map<std::string, std::string>::iterator found = m_texts.find(name);
    if (found != m_texts.end()) {
        text = found->second;
    }
    if (WhitespaceOnly(text)) {
        text.clear();
    }

    if (name == UserPreferences::KeystrandPreferences) {
        return;
    }
    if (name == UserPreferences::ControllablePreferences) {
        m_inControllable = false;
        return;
    }
    if (m_inControllable) {
        // Must run before the pop and before the attributes are cleared, since it reads the
        // stack's last name, its text and m_attributes.
        flushControllable(false);
        if (!m_elementStack.empty()) {
            m_texts.erase(m_elementStack.back());
            m_elementStack.pop_back();
            m_added.pop_back();
        }
        if (!m_elementStack.empty()) {
            m_currentElement = m_elementStack.back();
        }
        m_attributes.clear();
        return;
    }
    m_texts.erase(name);
    if (m_inMultiThumbprints) {
        // Entries gather until the list's own end tag and are then set in one call, so an empty
        // list is delivered too. Empty entries are skipped.
        if (name == UserPreferences::MultiClientCertThumbprints) {
            m_inMultiThumbprints = false;
            m_preferences.setMultiClientCertThumbprints(m_thumbprints);
            m_thumbprints.clear();
        } else if (m_currentElement == UserPreferences::MultiClientCertThumbprintEntry && !text.empty()) {
            m_thumbprints.push_back(text);
        }
        return;
    }

    // The setter is chosen by the element started last. Unlike a thumbprint entry, an empty value
    // is still passed on, so an empty element sets an empty preference.
    const std::string& element = m_currentElement;
    if (element == UserPreferences::DefaultUser) {
        m_preferences.setDefaultUser(text);
    } else if (element == UserPreferences::DefaultSecondUser) {
        // Two element names lead to the same setter; if a file holds both, the later one is the
        // last to be set.
        m_preferences.setDefaultSecondUser(text);
    } else if (element == UserPreferences::DefaultHostName || element == UserPreferences::DefaultHost) {
        m_preferences.setDefaultHostName(text);
    } else if (element == UserPreferences::DefaultHostAddress) {
        m_preferences.setDefaultHostAddress(text);
    } else if (element == UserPreferences::DefaultGroup) {
        m_preferences.setDefaultGroup(text);
    } else if (element == UserPreferences::ProxyHost) {
        m_preferences.setProxyHost(text);
    } else if (element == UserPreferences::ProxyPort) {
        m_preferences.setProxyPort(text);
    } else if (element == UserPreferences::SDITokenTypeName) {
        m_preferences.setSDITokenType(m_preferences.convertSDITokenType(text));
    } else if (element == UserPreferences::ClientCertThumbprint) {
        m_preferences.setClientCertThumbprint(text);
    } else if (element == UserPreferences::ServerCertThumbprint) {
        m_preferences.setServerCertThumbprint(text);
    } else {
        // An unknown name is only logged, and the parse goes on with the next element.
        APPLOG_RETURN_CODE_MSG('E', "UserPreferences::endElement", GLOBAL_ERROR_UNEXPECTED,
                               "Attempt to set undefined preference <%s>.", element.c_str());
    }
}
