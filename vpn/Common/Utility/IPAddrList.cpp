/*
 * Keeps addresses in the order they were added and treats them as a set when comparing. Adding,
 * searching and removing all rest on CIPAddr's operator==, so that operator alone decides what
 * counts as a duplicate. Removals close the gaps and leave the remaining addresses in their order,
 * which GetAddrListString then prints.
 */
#include "Common/Utility/IPAddrList.h"

#include <algorithm>

#include "include/ResultCodes.h"

CIPAddrList& CIPAddrList::operator=(const CIPAddrList& other)
{
    if (this != &other) {
        m_addresses = other.m_addresses;
    }
    return *this;
}

bool CIPAddrList::operator==(const CIPAddrList& other) const
{
    // Order is ignored: {A, B} equals {B, A}. Containment is checked both ways because one way
    // could pass with a repeated entry: {A, A} lies within {A, B}, but B is missing from the
    // first.
    return m_addresses.size() == other.m_addresses.size() && Contains(other) && other.Contains(*this);
}

long CIPAddrList::AddAddress(const CIPAddr& address)
{
    if (Contains(address)) {
        // The list stays unchanged, and the caller learns of the duplicate only from this result.
        return IPADDRLIST_ERROR_ALREADY_IN_LIST;
    }
    m_addresses.push_back(address);
    return 0;
}

bool CIPAddrList::Contains(const CIPAddr& address) const
{
    return std::any_of(m_addresses.begin(), m_addresses.end(),
                       [&address](const CIPAddr& listed) { return listed == address; });
}

bool CIPAddrList::Contains(const CIPAddrList& other) const
{
    // An empty other list counts as contained, even in an empty list.
    return std::all_of(other.m_addresses.begin(), other.m_addresses.end(),
                       [this](const CIPAddr& address) { return Contains(address); });
}

void CIPAddrList::RemoveAddress(const CIPAddr& address)
{
    m_addresses.erase(std::remove_if(m_addresses.begin(), m_addresses.end(),
                                     [&address](const CIPAddr& listed) { return listed == address; }),
                      m_addresses.end());
}

void CIPAddrList::RemoveAddressList(const CIPAddrList& other)
{
    // Removing a list from itself needs its own path: remove_if moves entries while the predicate
    // would be searching that same vector.
    if (&other == this) {
        m_addresses.clear();
        return;
    }
    m_addresses.erase(std::remove_if(m_addresses.begin(), m_addresses.end(),
                                     [&other](const CIPAddr& listed) { return other.Contains(listed); }),
                      m_addresses.end());
}

void CIPAddrList::ClearMatching(ADDR_FAMILY family)
{
    switch (family) {
        case ADDR_FAMILY_ANY:
            m_addresses.clear();
            break;
        case ADDR_FAMILY_IPV4:
        case ADDR_FAMILY_IPV6: {
            bool removeIPv6 = family == ADDR_FAMILY_IPV6;
            m_addresses.erase(
                std::remove_if(m_addresses.begin(), m_addresses.end(),
                               [removeIPv6](const CIPAddr& listed) { return listed.isIPv6() == removeIPv6; }),
                m_addresses.end());
            break;
        }
        // ADDR_FAMILY_NONE ends here and removes nothing.
        default:
            break;
    }
}

size_t CIPAddrList::CountMatching(ADDR_FAMILY family) const
{
    if (family == ADDR_FAMILY_ANY) {
        return m_addresses.size();
    }
    bool countIPv6 = family == ADDR_FAMILY_IPV6;
    return static_cast<size_t>(
        std::count_if(m_addresses.begin(), m_addresses.end(),
                      [countIPv6](const CIPAddr& listed) { return listed.isIPv6() == countIPv6; }));
}

std::string CIPAddrList::GetAddrListString() const
{
    std::string text;
    for (const CIPAddr& listed : m_addresses) {
        if (!text.empty()) {
            text += ", ";
        }
        // getIPAddrStr caches its text, so ask a copy.
        CIPAddr copy(listed);
        text += copy.getIPAddrStr();
    }
    return text;
}
