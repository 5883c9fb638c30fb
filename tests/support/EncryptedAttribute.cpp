/*
 * Decodes the clear hex, encrypts those bytes and encodes the result as hex again before it is
 * wrapped as an attribute.
 */
#include "support/EncryptedAttribute.h"

#include "support/FrameBytes.h"
#include "support/MessageBytes.h"
#include "support/TestDataCrypt.h"

namespace msgbytes {

std::string EncryptedAttribute(unsigned short type, const std::string& clearHex)
{
    return AttributeHex(type, hextext::ToHex(CTestDataCrypt::Encrypt(framebytes::Hex(clearHex))));
}

}  // namespace msgbytes
