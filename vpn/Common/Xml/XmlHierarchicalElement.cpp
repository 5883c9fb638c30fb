/*
 * Implements a tree of XML elements in which each element owns its children. Copying, comparing,
 * searching by descendant and dumping all recurse through the children, while findChildElement
 * looks one level down. Values are wiped before they are replaced or released, and the temporary
 * attribute list used in copying is wiped as well.
 */
#include "Common/Xml/XmlHierarchicalElement.h"

#include "Common/Utility/SecureString.h"

XmlHierarchicalElement::XmlHierarchicalElement(const std::string& name) : m_name(name) {}

// Starts from empty members and leaves the work to operator=, so the copying rules exist in one
// place.
XmlHierarchicalElement::XmlHierarchicalElement(const XmlHierarchicalElement& other) { *this = other; }

XmlHierarchicalElement::~XmlHierarchicalElement() { Clear(); }

// Appends rather than replaces: "ab" followed by "cd" gives "abcd". Use resetElementValue to start
// afresh.
void XmlHierarchicalElement::setElementValue(const std::string& text)
{
    // Gateway replies carry session tokens: growing must not leave copies.
    SecureString<std::string> grown(m_value);
    grown += text;
    SecureString<std::string>::Reset(m_value);
    m_value = static_cast<std::string&>(grown);
}

// Takes the text only up to its first NUL, whereas setElementValue appends the whole string.
void XmlHierarchicalElement::resetElementValue(const std::string& text)
{
    SecureString<std::string>::Reset(m_value);
    m_value.assign(text.c_str());
}

void XmlHierarchicalElement::addNVPair(const std::string& name, const std::string& value)
{
    m_attributes.addNVPair(name, value, true);
}

// Takes ownership, so the child must come from new, must not be deleted by the caller and must not
// be added twice. A null is ignored.
void XmlHierarchicalElement::addChildElement(XmlHierarchicalElement* child)
{
    if (child != nullptr) {
        m_children.emplace_back(child);
    }
}

XmlHierarchicalElement* XmlHierarchicalElement::findChildElement(const std::string& name,
                                                                 const std::string& attributeName,
                                                                 const std::string& attributeValue) const
{
    for (const std::unique_ptr<XmlHierarchicalElement>& child : m_children) {
        if (child == nullptr || child->m_name != name) {
            continue;
        }
        // An empty attributeName accepts the first child of the right name. The hasAttribute test
        // matters when attributeValue is empty, because getAttributeValue also returns an empty
        // string for a missing attribute.
        if (attributeName.empty() ||
            (child->m_attributes.hasAttribute(attributeName) &&
             child->m_attributes.getAttributeValue(attributeName) == attributeValue)) {
            return child.get();
        }
    }
    return nullptr;
}

std::string XmlHierarchicalElement::getAttribute(const std::string& name) const
{
    return m_attributes.getAttributeValue(name);
}

// Checks all direct children before going deeper, then searches each child's subtree in order. If
// the first child contains an "x" and the second child is itself an "x", the second child is
// returned. The result still belongs to the tree and must not be deleted.
XmlHierarchicalElement* XmlHierarchicalElement::getDescendant(const std::string& name,
                                                              const std::string& attributeName,
                                                              const std::string& attributeValue) const
{
    XmlHierarchicalElement* found = findChildElement(name, attributeName, attributeValue);
    if (found != nullptr) {
        return found;
    }
    for (const std::unique_ptr<XmlHierarchicalElement>& child : m_children) {
        if (child != nullptr &&
            (found = child->getDescendant(name, attributeName, attributeValue)) != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// Returns an empty string both when nothing is found and when the element has no text.
std::string XmlHierarchicalElement::getDescendantValue(const std::string& name) const
{
    XmlHierarchicalElement* found = getDescendant(name, std::string(), std::string());
    return found != nullptr ? found->m_value : std::string();
}

// Appends to the caller's list in name order, not in the order the attributes were added.
void XmlHierarchicalElement::getAttributesList(
    std::list<std::pair<std::string, std::string>>& attributes) const
{
    std::list<std::string> names;
    m_attributes.getAttributeList(names);
    for (const std::string& name : names) {
        attributes.emplace_back(name, m_attributes.getAttributeValue(name));
    }
}

void XmlHierarchicalElement::deleteChildElements() { m_children.clear(); }

// Looks at direct children only, but each one removed takes its whole subtree with it.
void XmlHierarchicalElement::deleteChildElements(const std::list<std::string>& names)
{
    for (auto it = m_children.begin(); it != m_children.end();) {
        bool listed = false;
        for (const std::string& name : names) {
            listed = listed || (*it != nullptr && (*it)->m_name == name);
        }
        if (listed) {
            // erase returns the next position; the old iterator is no longer valid.
            it = m_children.erase(it);
        } else {
            ++it;
        }
    }
}

// Leaves the name and attributes in place, which is why operator= clears the attributes itself.
void XmlHierarchicalElement::Clear()
{
    SecureString<std::string>::Reset(m_value);
    deleteChildElements();
}

XmlHierarchicalElement& XmlHierarchicalElement::operator=(const XmlHierarchicalElement& other)
{
    // Continuing with the same object would wipe the very text and children about to be copied.
    if (this == &other) {
        return *this;
    }
    m_name = other.m_name;
    SecureString<std::string>::Reset(m_value);
    m_value = other.m_value;
    m_attributes.clear();
    std::list<std::pair<std::string, std::string>> attributes;
    other.getAttributesList(attributes);
    for (auto& attribute : attributes) {
        // Attributes are added anew with the override flag on, so the source's own flags are not
        // carried over.
        m_attributes.addNVPair(attribute.first, attribute.second, true);
        // The list would free its copy of the value without erasing it.
        SecureString<std::string>::Reset(attribute.second);
    }
    deleteChildElements();
    for (const std::unique_ptr<XmlHierarchicalElement>& child : other.m_children) {
        if (child != nullptr) {
            // The copy constructor calls this operator again, which copies the subtree level by
            // level.
            m_children.push_back(std::make_unique<XmlHierarchicalElement>(*child));
        }
    }
    return *this;
}

// Order counts: the same children in a different sequence are unequal. The size check also keeps
// the second iterator from running past its end.
bool XmlHierarchicalElement::areChildElementsEqual(const XmlHierarchicalElement& other) const
{
    if (m_children.size() != other.m_children.size()) {
        return false;
    }
    auto theirs = other.m_children.begin();
    for (const std::unique_ptr<XmlHierarchicalElement>& mine : m_children) {
        const std::unique_ptr<XmlHierarchicalElement>& their = *theirs++;
        if (mine == nullptr || their == nullptr) {
            // With at least one side null, the pointers are equal only when both are null.
            if (mine != their) {
                return false;
            }
        } else if (*mine != *their) {
            return false;
        }
    }
    return true;
}

bool XmlHierarchicalElement::operator==(const XmlHierarchicalElement& other) const
{
    return m_name == other.m_name && m_value == other.m_value && m_attributes == other.m_attributes &&
           areChildElementsEqual(other);
}

// Appends to out, writing an element before its children. Depth is not shown, since every level is
// written with the same layout.
void XmlHierarchicalElement::dump(std::string& out) const
{
    out += "\n" + m_name + " : " + m_value + "\n";
    std::list<std::pair<std::string, std::string>> attributes;
    getAttributesList(attributes);
    for (const auto& attribute : attributes) {
        out += "\t- " + attribute.first + " : " + attribute.second + "\n";
    }
    for (const std::unique_ptr<XmlHierarchicalElement>& child : m_children) {
        if (child != nullptr) {
            child->dump(out);
        }
    }
}
