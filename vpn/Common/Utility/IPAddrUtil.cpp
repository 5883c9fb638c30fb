/*
 * Builds masks, NETWORK records and random addresses on top of CIPAddr. ConvertPrefixLengthToMask
 * is the shared step under both ConvertAddressToNetwork forms, while ConvertNetworkToAddress goes
 * the other way. GenerateRandomAddress writes an address as text and lets CIPAddr parse it,
 * drawing on the C library generator that randInit seeds. That generator is the one piece of state
 * here, and it belongs to the whole process.
 */
#include "Common/Utility/IPAddrUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {

constexpr uint32_t kRandSeedSalt = 0xBB40E64EU;

// Random parts avoid the low and high ends of each group or byte, so a
// generated address is never a network, broadcast or all-ones pattern.
constexpr unsigned int kIPv6GroupBase = 0x1FFF;
// The remainder runs from 0 to 0xC000, so a random group lies between 0x1FFF and 0xDFFF.
constexpr unsigned int kIPv6GroupSpan = 0xC001;
constexpr unsigned int kIPv4ByteBase = 31;
// The remainder runs from 0 to 192, so a random byte lies between 31 and 223.
constexpr unsigned int kIPv4ByteSpan = 193;

}  // namespace

long CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY family, uint32_t prefixLength, CIPAddr& mask)
{
    if (family == ADDR_FAMILY_IPV6) {
        in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(prefixLength);
        mask.setIPAddress(bytes.s6_addr, 16);
    } else {
        uint32_t word = CIPAddr::ConvertPrefixLengthToIPv4Mask(prefixLength);
        mask.setIPAddress(&word, 4);
    }
    return 0;
}

long CIPAddrUtil::ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network)
{
    // Only the 16 address bytes are copied for IPv6; the prefix length goes into the mask instead.
    // An IPv4 address gets prefix 32, the mask 255.255.255.255.
    if (address.isIPv6()) {
        network.address.setIPAddress(address.getAddressBytes(), 16);
        ConvertPrefixLengthToMask(ADDR_FAMILY_IPV6, address.getStoredPrefixLength(), network.mask);
    } else {
        network.address = address;
        ConvertPrefixLengthToMask(ADDR_FAMILY_IPV4, 32, network.mask);
    }
    return 0;
}

long CIPAddrUtil::ConvertAddressToNetwork(const char* text, NETWORK& network)
{
    if (text == nullptr) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    std::vector<std::string> pieces = CStringUtils::tokenize(text, '/');

    CIPAddr address;
    long rc = pieces.empty() ? IPADDR_ERROR_BAD_PARAMETER : address.setIPAddress(pieces[0].c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", rc, "invalid address in %s", text);
        return rc;
    }

    const unsigned int fullLength = address.isIPv6() ? 128 : 32;
    unsigned int prefixLength = fullLength;
    if (pieces.size() == 2) {
        int parsed = atoi(pieces[1].c_str());
        if (parsed < 0 || static_cast<unsigned int>(parsed) > fullLength) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        prefixLength = static_cast<unsigned int>(parsed);
    } else if (pieces.size() > 2) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }

    // The caller's record is written after the last check, which is what keeps it unchanged on
    // failure.
    CIPAddr mask;
    ConvertPrefixLengthToMask(address.isIPv6() ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4, prefixLength, mask);
    network.address = address;
    network.mask = mask;
    return 0;
}

long CIPAddrUtil::ConvertNetworkToAddress(const NETWORK& network, CIPAddr& address)
{
    // The output is reset before the network is read, so address must not be the network's own
    // address field. After a family mismatch the caller is left with the defaults.
    address.freeAddressString();
    address.setDefaultValues();
    if (network.address.isIPv6() != network.mask.isIPv6()) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    if (!network.address.isIPv6()) {
        address = network.address;
        address &= network.mask;
        return 0;
    }
    // The text route keeps the address unmasked and carries the prefix.
    CIPAddr networkAddress(network.address);
    std::string text = networkAddress.getIPAddrStr();
    text += "/" + std::to_string(network.mask.getPrefixLength());
    long rc = address.setIPAddress(text.c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", rc, "%s", text.c_str());
    }
    return rc;
}

long CIPAddrUtil::GenerateRandomAddress(const CIPAddr& networkAddress, uint32_t prefixLength,
                                        CIPAddr& address)
{
    address.freeAddressString();
    address.setDefaultValues();
    randInit();

    std::string text;
    char piece[8];
    // These bytes are read after the output was reset, so address and networkAddress must be
    // different objects.
    const uint8_t* bytes = networkAddress.getAddressBytes();
    if (networkAddress.isIPv6()) {
        if (prefixLength % 16 != 0) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        // At most the whole address comes from the network.
        uint32_t fixedGroups = prefixLength / 16 < 8 ? prefixLength / 16 : 8;
        for (uint32_t i = 0; i < 8; ++i) {
            unsigned int group;
            if (i < fixedGroups) {
                // The two bytes are joined high byte first: 0x20 and 0x01 become group 0x2001.
                group = (static_cast<unsigned int>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
            } else {
                group = kIPv6GroupBase + (static_cast<unsigned int>(rand()) & 0xFFFF) % kIPv6GroupSpan;
            }
            snprintf(piece, sizeof(piece), "%04X", group);
            if (i > 0) {
                text += ":";
            }
            text += piece;
        }
    } else {
        if (prefixLength % 8 != 0) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        uint32_t fixedBytes = prefixLength / 8 < 4 ? prefixLength / 8 : 4;
        for (uint32_t i = 0; i < 4; ++i) {
            unsigned int value;
            if (i < fixedBytes) {
                value = bytes[i];
            } else {
                value = kIPv4ByteBase + (static_cast<unsigned int>(rand()) & 0xFFFF) % kIPv4ByteSpan;
            }
            snprintf(piece, sizeof(piece), "%u", value);
            if (i > 0) {
                text += ".";
            }
            text += piece;
        }
    }

    long rc = address.setIPAddress(text.c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", rc, "%s", text.c_str());
    }
    return rc;
}

long CIPAddrUtil::randInit()
{
    // This restarts the sequence for all rand() users in the process, and GenerateRandomAddress
    // does so on every call.
    srand(static_cast<unsigned int>(GetCurrentTimeMillis() ^ kRandSeedSalt));
    return 0;
}

long CIPAddrUtil::randGenerate(uint16_t lower, uint16_t upper, uint16_t& value)
{
    value = 0;
    // An empty range is refused, which also keeps the modulo below from dividing by zero.
    if (upper <= lower) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // The upper bound is exclusive: 10 and 20 give 10 to 19. The sum stays below upper, so the
    // cast loses nothing.
    value = static_cast<uint16_t>(
        lower + ((static_cast<unsigned int>(rand()) & 0xFFFF) % static_cast<unsigned int>(upper - lower)));
    return 0;
}

long CIPAddrUtil::randCleanup() { return 0; }
