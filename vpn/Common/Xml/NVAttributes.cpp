/*
 * Keeps values and their override flags in two maps under the same names. Replacing, clearing,
 * assigning and destroying all wipe the old values first, since freeing a string does not erase
 * its characters.
 */
#include "Common/Xml/NVAttributes.h"

#include "Common/Utility/SecureString.h"

NVAttributes::~NVAttributes() { clear(); }

NVAttributes::NVAttributes(const NVAttributes& other)
    : m_values(other.m_values), m_userOverride(other.m_userOverride)
{}

// Without the self-assignment test, clear would empty the source before it was copied.
NVAttributes& NVAttributes::operator=(const NVAttributes& other)
{
    if (this != &other) {
        clear();
        m_values = other.m_values;
        m_userOverride = other.m_userOverride;
    }
    return *this;
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value)
{
    addNVPair(name, value, true);
}

// emplace leaves an existing flag alone: adding a name with false and later with true replaces the
// value but keeps false. Only clear or assignment removes a recorded flag.
void NVAttributes::addNVPair(const std::string& name, const std::string& value, bool userOverride)
{
    std::string& stored = m_values[name];
    SecureString<std::string>::Reset(stored);
    stored.assign(value.c_str());
    m_userOverride.emplace(name, userOverride);
}

// An absent name and an empty value look alike here; hasAttribute tells them apart.
std::string NVAttributes::getAttributeValue(const std::string& name) const
{
    auto found = m_values.find(name);
    return found == m_values.end() ? std::string() : std::string(found->second.c_str());
}

bool NVAttributes::hasAttribute(const std::string& name) const { return m_values.count(name) != 0; }

bool NVAttributes::userOverrideAllowed(const std::string& name) const
{
    auto found = m_userOverride.find(name);
    return found != m_userOverride.end() && found->second;
}

unsigned int NVAttributes::numAttributes() const { return static_cast<unsigned int>(m_values.size()); }

void NVAttributes::getAttributeList(std::list<std::string>& names) const
{
    for (const auto& entry : m_values) {
        names.push_back(entry.first);
    }
}

void NVAttributes::clear()
{
    for (auto& entry : m_values) {
        SecureString<std::string>::Reset(entry.second);
    }
    m_values.clear();
    m_userOverride.clear();
}

// Equal values with different override flags compare as unequal.
bool NVAttributes::operator==(const NVAttributes& other) const
{
    return m_values == other.m_values && m_userOverride == other.m_userOverride;
}
