#pragma once
// One XML element without children: name, text and attributes. The flat
// element list of XmlIfcMgr is made of these.

#include <string>

#include "Common/Xml/NVAttributes.h"

class XmlElement {
public:
    explicit XmlElement(const std::string& name);
    virtual ~XmlElement();
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    // Adds with the user-override flag on.
    void addNVPair(const std::string& name, const std::string& value);
    void setElementValue(const std::string& text);
    void appendElementValue(const std::string& text);

    std::string getElementName() const { return m_name; }
    std::string getElementValue() const { return m_value; }
    NVAttributes& getElementAttributes() { return m_attributes; }

private:
    std::string m_name;
    std::string m_value;
    NVAttributes m_attributes;
};
