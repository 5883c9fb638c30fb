/*
 * Builds an element tree from parser events and answers lookups on it. A parser calls addElement,
 * addAttribute, setElementValue and endElement in document order; m_pCurrent is the open node and
 * m_ancestors the way back to the root. The root owns the whole tree through m_pRoot, so both of
 * these hold plain pointers that are valid only while that tree lives. Lookups, dump and
 * comparison work on m_pRoot alone and treat a missing root as an empty tree.
 */
#include "Common/Xml/XmlHierarchicalMgr.h"

#include "Common/Logging/AppLog.h"
#include "Common/Xml/XmlParser.h"

// Events arrive while this constructor is still running, so virtual calls land in this class's
// overrides, not in those of a derived class.
XmlHierarchicalMgr::XmlHierarchicalMgr(long& result, const std::string& source, bool unused, bool isText)
{
    XmlParser parser(this);
    result = isText ? parser.parseXml(source, unused) : parser.parseFile(source, unused);
}

XmlHierarchicalMgr::~XmlHierarchicalMgr() = default;

XmlHierarchicalElement* XmlHierarchicalMgr::getChild(const std::string& name,
                                                     const std::string& attributeName,
                                                     const std::string& attributeValue) const
{
    return m_pRoot != nullptr ? m_pRoot->findChildElement(name, attributeName, attributeValue) : nullptr;
}

XmlHierarchicalElement* XmlHierarchicalMgr::getDescendant(const std::string& name,
                                                          const std::string& attributeName,
                                                          const std::string& attributeValue) const
{
    return m_pRoot != nullptr ? m_pRoot->getDescendant(name, attributeName, attributeValue) : nullptr;
}

std::string XmlHierarchicalMgr::getDescendantValue(const std::string& name) const
{
    return m_pRoot != nullptr ? m_pRoot->getDescendantValue(name) : std::string();
}

std::string& XmlHierarchicalMgr::dump(std::string& out) const
{
    out.clear();
    if (m_pRoot != nullptr) {
        m_pRoot->dump(out);
    }
    return out;
}

XmlHierarchicalMgr& XmlHierarchicalMgr::operator=(const XmlHierarchicalMgr& other)
{
    if (this == &other) {
        return *this;
    }
    if (other.m_pRoot == nullptr) {
        m_pRoot.reset();
        return *this;
    }
    if (m_pRoot == nullptr) {
        m_pRoot = std::make_unique<XmlHierarchicalElement>(std::string());
    }
    *m_pRoot = *other.m_pRoot;
    return *this;
}

bool XmlHierarchicalMgr::operator==(const XmlHierarchicalMgr& other) const
{
    // At least one side has no tree here, so comparing the pointers gives true just when both are
    // null.
    if (m_pRoot == nullptr || other.m_pRoot == nullptr) {
        return m_pRoot == other.m_pRoot;
    }
    return *m_pRoot == *other.m_pRoot;
}

void XmlHierarchicalMgr::addElement(const std::string& name)
{
    auto element = std::make_unique<XmlHierarchicalElement>(name);
    XmlHierarchicalElement* added = element.get();
    if (m_pCurrent != nullptr) {
        m_pCurrent->addChildElement(element.release());  // the parent owns it from here
        m_ancestors.push(m_pCurrent);
    } else {
        // A second document into the same manager: the old tree goes.
        m_pRoot = std::move(element);
    }
    m_pCurrent = added;
}

void XmlHierarchicalMgr::endElement(const std::string& /*name*/)
{
    // The stack is empty when the root itself ends. For a root a holding b: starting b pushes a,
    // ending b pops a back, and ending a finds nothing to pop and sets null, so the next
    // addElement starts a new root.
    if (m_ancestors.empty()) {
        m_pCurrent = nullptr;
        return;
    }
    m_pCurrent = m_ancestors.top();
    m_ancestors.pop();
}

void XmlHierarchicalMgr::setElementValue(const std::string& text)
{
    if (m_pCurrent == nullptr) {
        if (!IsXmlWhiteSpace(text)) {
            APPLOG_DEBUG('E', "Called when no element is set");
        }
        return;
    }
    m_pCurrent->setElementValue(text);
}

void XmlHierarchicalMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_pCurrent == nullptr) {
        if (!IsXmlWhiteSpace(name) || !IsXmlWhiteSpace(value)) {
            APPLOG_DEBUG('E', "Called when no element is set");
        }
        return;
    }
    m_pCurrent->addNVPair(name, value);
}
