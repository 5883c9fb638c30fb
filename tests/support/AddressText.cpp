#include "support/AddressText.h"

#include <gtest/gtest.h>

namespace testaddr {

CIPAddr parse(const char* text)
{
    long rc = -1;
    CIPAddr address(rc, text);
    EXPECT_EQ(0, rc) << text;
    return address;
}

CIPAddr loopback() { return parse("127.0.0.1"); }

std::string textOf(const CIPAddr& address)
{
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}

}  // namespace testaddr
