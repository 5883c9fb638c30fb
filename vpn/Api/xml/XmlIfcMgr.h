#pragma once
// The event sink that reads a document into a flat list of XmlElement, in
// the order of their start tags; nesting is not kept. The connection manager
// reads gateway forms through it. Belongs to one thread at a time.

#include <list>
#include <string>

#include "Common/Xml/XmlElement.h"
#include "Common/Xml/XmlMgr.h"

class XmlIfcMgr : public XmlMgr {
public:
    XmlIfcMgr() = default;
    ~XmlIfcMgr() override;
    XmlIfcMgr(const XmlIfcMgr&) = delete;
    XmlIfcMgr& operator=(const XmlIfcMgr&) = delete;

    // A new list entry, made current.
    void addElement(const std::string& name) override;
    void setNewElement(const std::string& name);
    // No current element until the next start tag: the parent does not
    // become current again, so an element keeps only the text before its
    // first child or end.
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // The elements are owned by this object.
    std::list<XmlElement*>& getElementList() { return m_elements; }
    void deleteXmlElements();

private:
    std::list<XmlElement*> m_elements;
    XmlElement* m_pCurrent = nullptr;
};
