/*
 * Collects parser events into owned XmlElement objects: a start tag appends one, and attributes
 * and text go to it until the next start or end tag.
 */
#include "Api/xml/XmlIfcMgr.h"

#include "Common/Logging/AppLog.h"

XmlIfcMgr::~XmlIfcMgr() { deleteXmlElements(); }

void XmlIfcMgr::addElement(const std::string& name)
{
    m_pCurrent = new XmlElement(name);
    m_elements.push_back(m_pCurrent);
}

void XmlIfcMgr::setNewElement(const std::string& name) { addElement(name); }

void XmlIfcMgr::endElement(const std::string& /*name*/) { m_pCurrent = nullptr; }

void XmlIfcMgr::setElementValue(const std::string& text)
{
    if (m_pCurrent == nullptr) {
        // Layout between tags is expected here and dropped silently; only real text is worth a log
        // line.
        if (!IsXmlWhiteSpace(text)) {
            APPLOG_DEBUG('E', "Called when no element is set");
        }
        return;
    }
    // Appended, so text arriving in several pieces is joined.
    m_pCurrent->appendElementValue(text);
}

void XmlIfcMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_pCurrent == nullptr) {
        if (!IsXmlWhiteSpace(name) || !IsXmlWhiteSpace(value)) {
            APPLOG_DEBUG('E', "Called when no element is set");
        }
        return;
    }
    m_pCurrent->addNVPair(name, value);
}

void XmlIfcMgr::deleteXmlElements()
{
    for (XmlElement* element : m_elements) {
        delete element;
    }
    // Clearing both makes a second call harmless, such as the destructor's after an explicit one.
    m_elements.clear();
    m_pCurrent = nullptr;
}
