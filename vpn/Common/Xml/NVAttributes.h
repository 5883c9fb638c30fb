#pragma once
// The name/value store of the system: the attributes of XML element objects
// and the named settings of the preference holders. Next to each value it
// keeps a per-name user-override flag. Values are wiped whenever they are
// replaced, cleared or destroyed: preference values include credentials.
// No lock: the owner serialises access.

#include <list>
#include <map>
#include <string>

class NVAttributes {
public:
    NVAttributes() = default;
    ~NVAttributes();
    NVAttributes(const NVAttributes& other);
    NVAttributes& operator=(const NVAttributes& other);

    // Adds with the user-override flag on.
    void addNVPair(const std::string& name, const std::string& value);
    // The old value is wiped first; the value is taken up to its first NUL.
    // Only the first flag recorded for a name is kept.
    void addNVPair(const std::string& name, const std::string& value, bool userOverride);

    // A copy of the value; empty when the name is absent.
    std::string getAttributeValue(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;
    // False when no flag is recorded for the name.
    bool userOverrideAllowed(const std::string& name) const;
    unsigned int numAttributes() const;
    // Appends every name in ascending byte order; the list is not emptied.
    void getAttributeList(std::list<std::string>& names) const;
    void clear();

    bool operator==(const NVAttributes& other) const;
    bool operator!=(const NVAttributes& other) const { return !(*this == other); }

private:
    std::map<std::string, std::string> m_values;
    std::map<std::string, bool> m_userOverride;
};
