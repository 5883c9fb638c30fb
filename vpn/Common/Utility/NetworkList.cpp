/*
 * Keeps networks in a list and answers set-like questions about it: membership, equality, and
 * replacement with a report of what dropped out. Two notions of sameness run through the code. The
 * containment tests, equality and ReplaceWith compare address and mask as stored, while removal
 * and the subnet tests compare address bits under a mask. Text input is parsed first and then
 * takes the same path as ready-made addresses. The byte-wise comparisons take their length from
 * one address, so callers check that the families match before using them.
 */
#include "Common/Utility/NetworkList.h"

#include <cstring>
#include <memory>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddrList.h"
#include "Common/Utility/IPAddrUtil.h"
#include "include/ResultCodes.h"

namespace {

size_t byteCount(const CIPAddr& address) { return address.isIPv6() ? 16 : 4; }

bool everyByteIs(const CIPAddr& address, uint8_t value)
{
    const uint8_t* bytes = address.getAddressBytes();
    for (size_t i = 0; i < byteCount(address); ++i) {
        if (bytes[i] != value) {
            return false;
        }
    }
    return true;
}

bool sameFamily(const NETWORK& network) { return network.address.isIPv6() == network.mask.isIPv6(); }

// Reads as many bytes of b as a has, so both must be of one family.
bool masksEqual(const CIPAddr& a, const CIPAddr& b)
{
    return memcmp(a.getAddressBytes(), b.getAddressBytes(), byteCount(a)) == 0;
}

// Do the two addresses agree on every bit the mask sets?
bool agreeUnderMask(const CIPAddr& a, const CIPAddr& b, const CIPAddr& mask)
{
    const uint8_t* x = a.getAddressBytes();
    const uint8_t* y = b.getAddressBytes();
    const uint8_t* m = mask.getAddressBytes();
    for (size_t i = 0; i < byteCount(a); ++i) {
        if (((x[i] ^ y[i]) & m[i]) != 0) {
            return false;
        }
    }
    return true;
}

// The text forms of an address and its mask; a failure is logged.
long parseNetwork(const char* address, const char* mask, CIPAddr& parsedAddress, CIPAddr& parsedMask)
{
    long rc = parsedAddress.setIPAddress(address);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", rc, "address %s",
                               address != nullptr ? address : "(null)");
        return rc;
    }
    rc = parsedMask.setIPAddress(mask);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", rc, "mask %s",
                               mask != nullptr ? mask : "(null)");
    }
    return rc;
}

}  // namespace

CNetworkList::CNetworkList(const CNetworkList& other) { *this = other; }

CNetworkList& CNetworkList::operator=(const CNetworkList& other)
{
    // Without this check a self-assignment would empty the list before copying from it.
    if (this == &other) {
        return *this;
    }
    ResetNetworkList();
    for (const auto& network : other.m_networks) {
        // Each record is cloned, so the two lists never share a NETWORK.
        m_networks.push_back(std::make_unique<NETWORK>(*network));
    }
    return *this;
}

CNetworkList::~CNetworkList() { ResetNetworkList(); }

// Order plays no part in equality, since containment is tested both ways rather than position by
// position.
bool CNetworkList::operator==(const CNetworkList& other) const
{
    return m_networks.size() == other.m_networks.size() && ContainsNetworkList(other) &&
           other.ContainsNetworkList(*this);
}

bool CNetworkList::networksEqual(const NETWORK& a, const NETWORK& b)
{
    return a.address == b.address && a.mask == b.mask;
}

bool CNetworkList::isLocalLanMarker(const CIPAddr& address, const CIPAddr& mask)
{
    return address.isIPv6() == mask.isIPv6() && everyByteIs(address, 0) && everyByteIs(mask, 0xFF);
}

long CNetworkList::AddNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    if (address.isIPv6() != mask.isIPv6()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    // The marker only asks for a behaviour; it is never merged.
    if (isLocalLanMarker(address, mask)) {
        m_networks.push_back(std::unique_ptr<NETWORK>(new NETWORK{address, mask}));
        return 0;
    }
    for (const auto& listed : m_networks) {
        if (isLocalLanMarker(listed->address, listed->mask) || !(listed->address == address)) {
            continue;
        }
        NETWORK candidate{address, mask};
        if (IsSubnet(*listed, candidate)) {
            listed->mask = mask;
        }
        return NETWORKLIST_ERROR_ALREADY_IN_LIST;
    }
    m_networks.push_back(std::unique_ptr<NETWORK>(new NETWORK{address, mask}));
    return 0;
}

long CNetworkList::AddNetwork(const char* address, const char* mask)
{
    CIPAddr parsedAddress;
    CIPAddr parsedMask;
    long rc = parseNetwork(address, mask, parsedAddress, parsedMask);
    if (rc != 0) {
        return rc;
    }
    rc = AddNetwork(parsedAddress, parsedMask);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNetworkList::AddNetwork", rc);
    }
    return rc;
}

// An address that cannot be converted, or is already listed, does not stop the rest, so a result
// of 0 does not prove that each one was added. Another failure ends the loop and leaves the
// earlier additions in place.
long CNetworkList::AddAddressList(const CIPAddrList& addresses)
{
    for (const CIPAddr& address : addresses.GetAddresses()) {
        NETWORK network;
        long rc = CIPAddrUtil::ConvertAddressToNetwork(address, network);
        if (rc != 0) {
            CIPAddr copy(address);
            APPLOG_RETURN_CODE_MSG('E', "CIPAddrUtil::ConvertAddressToNetwork", rc,
                                   "failed to convert address %s", copy.getIPAddrStr());
            continue;
        }
        rc = AddNetwork(network.address, network.mask);
        if (rc == NETWORKLIST_ERROR_ALREADY_IN_LIST) {
            continue;
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CNetworkList::AddNetwork", rc);
            return rc;
        }
    }
    return 0;
}

long CNetworkList::RemoveNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    if (address.isIPv6() != mask.isIPv6()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    NETWORK given{address, mask};
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        if (IsSameNet(**it, given)) {
            it = m_networks.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

long CNetworkList::RemoveNetwork(const char* address, const char* mask)
{
    CIPAddr parsedAddress;
    CIPAddr parsedMask;
    long rc = parseNetwork(address, mask, parsedAddress, parsedMask);
    if (rc != 0) {
        return rc;
    }
    rc = RemoveNetwork(parsedAddress, parsedMask);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNetworkList::RemoveNetwork", rc);
    }
    return rc;
}

void CNetworkList::ResetNetworkList() { m_networks.clear(); }

void CNetworkList::ClearMatching(ADDR_FAMILY family)
{
    // An unknown value has to stop here: the test in the loop would treat it as "not IPv6" and
    // remove the IPv4 networks.
    if (family != ADDR_FAMILY_ANY && family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return;
    }
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        bool remove = family == ADDR_FAMILY_ANY || (*it)->address.isIPv6() == (family == ADDR_FAMILY_IPV6);
        if (remove) {
            it = m_networks.erase(it);
        } else {
            ++it;
        }
    }
}

size_t CNetworkList::CountMatching(ADDR_FAMILY family) const
{
    bool countIPv6 = family == ADDR_FAMILY_IPV6;
    size_t count = 0;
    for (const auto& network : m_networks) {
        if (network->address.isIPv6() == countIPv6) {
            ++count;
        }
    }
    return count;
}

bool CNetworkList::ContainsNetwork(const NETWORK& network) const
{
    for (const auto& listed : m_networks) {
        if (networksEqual(*listed, network)) {
            return true;
        }
    }
    return false;
}

bool CNetworkList::ContainsNetworkList(const CNetworkList& other) const
{
    for (const auto& network : other.m_networks) {
        if (!ContainsNetwork(*network)) {
            return false;
        }
    }
    return true;
}

bool CNetworkList::ContainsLocalLanSplitExcludeNetwork() const
{
    for (const auto& listed : m_networks) {
        if (listed->address.isIPv6() != listed->mask.isIPv6() || !everyByteIs(listed->address, 0)) {
            continue;
        }
        unsigned int fullLength = listed->mask.isIPv6() ? 128 : 32;
        if (listed->mask.getPrefixLength() == fullLength) {
            return true;
        }
    }
    return false;
}

// The pointer stays valid while other entries come and go, but dies with its own record.
// AddNetwork may still widen the mask behind it.
const NETWORK* CNetworkList::GetNetworkFromList(uint32_t index) const
{
    uint32_t position = 0;
    for (const auto& listed : m_networks) {
        if (position++ == index) {
            return listed.get();
        }
    }
    return nullptr;
}

// removedList must be a separate object, because it is emptied before the other two lists are
// read. With A, B listed and B, C in newList, A moves to removedList, the old B is deleted, and
// this list ends as B, C. Passing the list itself as newList changes nothing and reports nothing
// removed.
void CNetworkList::ReplaceWith(CNetworkList& newList, CNetworkList& removedList)
{
    removedList.ResetNetworkList();
    if (this == &newList) {
        return;
    }
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        if (!newList.ContainsNetwork(**it)) {
            removedList.m_networks.push_back(std::move(*it));
            // The record has already moved to removedList, so this erases just the empty pointer
            // left behind.
            it = m_networks.erase(it);
        } else {
            ++it;
        }
    }
    ResetNetworkList();
    // Splicing hands over the list nodes without copying a record, which is what leaves newList
    // empty.
    m_networks.splice(m_networks.end(), newList.m_networks);
}

std::string CNetworkList::ToString() const
{
    std::string text;
    for (const auto& listed : m_networks) {
        if (!text.empty()) {
            text += ", ";
        }
        CIPAddr address(listed->address);
        text += address.getIPAddrStr();
        unsigned int prefix = listed->mask.getPrefixLength();
        unsigned int fullLength = listed->mask.isIPv6() ? 128 : 32;
        if (prefix < fullLength) {
            text += "/" + std::to_string(prefix);
        }
    }
    return text;
}

bool CNetworkList::IsSameNet(const NETWORK& a, const NETWORK& b)
{
    if (!sameFamily(a) || !sameFamily(b) || a.address.isIPv6() != b.address.isIPv6()) {
        return false;
    }
    if (!masksEqual(a.mask, b.mask)) {
        return false;
    }
    // With equal masks, agreeing under one mask is the same as comparing
    // both masked addresses.
    return agreeUnderMask(a.address, b.address, a.mask);
}

bool CNetworkList::IsSubnet(const NETWORK& a, const NETWORK& b)
{
    if (!sameFamily(a) || !sameFamily(b) || a.address.isIPv6() != b.address.isIPv6()) {
        return false;
    }
    if (everyByteIs(b.mask, 0) && !everyByteIs(b.address, 0)) {
        return false;
    }
    if (masksEqual(a.mask, b.mask)) {
        return false;
    }
    const uint8_t* aMask = a.mask.getAddressBytes();
    const uint8_t* bMask = b.mask.getAddressBytes();
    for (size_t i = 0; i < byteCount(a.mask); ++i) {
        if ((bMask[i] & ~aMask[i]) != 0) {
            return false;
        }
    }
    return agreeUnderMask(a.address, b.address, b.mask);
}

bool CNetworkList::IsSupernet(const NETWORK& a, const NETWORK& b) { return IsSubnet(b, a); }
