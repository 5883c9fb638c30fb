/*
 * Holds one element's name, text and attributes, and wipes the old text before replacing or
 * releasing it.
 */
#include "Common/Xml/XmlElement.h"

#include "Common/Utility/SecureString.h"

XmlElement::XmlElement(const std::string& name) : m_name(name) {}

XmlElement::~XmlElement()
{
    // Gateway form values may be credentials.
    SecureString<std::string>::Reset(m_value);
}

void XmlElement::addNVPair(const std::string& name, const std::string& value)
{
    m_attributes.addNVPair(name, value, true);
}

void XmlElement::setElementValue(const std::string& text)
{
    SecureString<std::string>::Reset(m_value);
    m_value = text;
}

// The longer text is built in a SecureString because growing m_value directly could reallocate and
// leave the old characters behind.
void XmlElement::appendElementValue(const std::string& text)
{
    SecureString<std::string> grown(m_value);
    grown += text;
    SecureString<std::string>::Reset(m_value);
    m_value = static_cast<std::string&>(grown);
}
