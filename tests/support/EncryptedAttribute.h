#pragma once
// One attribute as CTestDataCrypt stores it in an encrypted message, for
// expected payloads: the clear type and length, the encrypted value.

#include <string>

namespace msgbytes {

// clearHex is the value before encryption, as hex.
std::string EncryptedAttribute(unsigned short type, const std::string& clearHex);

}  // namespace msgbytes
