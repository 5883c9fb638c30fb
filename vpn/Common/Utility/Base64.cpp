#include "Common/Utility/Base64.h"

#include <string>

#include "Common/Utility/BitStream.h"

const char lBase64::BCTable[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
unsigned char lBase64::CBTable[256];
const char* const lBase64::Pad[4] = {"", "", "==", "="};
lBase64::Init lBase64::init;

lBase64::Init::Init()
{
    for (int i = 0; i < 256; ++i) {
        CBTable[i] = 0;
    }
    for (int i = 0; i < 64; ++i) {
        CBTable[static_cast<unsigned char>(BCTable[i])] = static_cast<unsigned char>(i);
    }
    CBTable[static_cast<unsigned char>('=')] = 0;
}

void lBase64::Encode(std::istream& in, std::ostream& out, int lineLength)
{
    lIBitStream bits(in);
    unsigned long written = 0;
    char group = 0;
    int n;
    while ((n = bits.GetBits(6, group)) == 6) {
        out.put(BCTable[static_cast<unsigned char>(group) & 0x3F]);
        ++written;
        if (lineLength > 0 && written % static_cast<unsigned long>(lineLength) == 0) {
            out.put(out.widen('\n'));
            out.flush();
        }
    }
    if (n > 0) {
        // The last 1 to 5 bits, zero-filled to a character; no line break
        // after it.
        out.put(BCTable[(static_cast<unsigned char>(group) << (6 - n)) & 0x3F]);
        ++written;
    }
    out << Pad[written % 4];
}

bool lBase64::Decode(std::istream& in, std::ostream& out)
{
    // Built apart and written only when the whole text is valid, so that a
    // corrupt text never yields partial output.
    std::string decoded;
    unsigned int accumulator = 0;
    int pendingBits = 0;
    for (std::istream::int_type c = in.get(); c != std::istream::traits_type::eof(); c = in.get()) {
        unsigned char ch = static_cast<unsigned char>(c);
        if (ch == '\n' || ch == '\r' || ch == ' ' || ch == '\t') {
            continue;
        }
        if (ch == '=') {
            // Padding closes the group: the bits short of a byte are filler.
            pendingBits = 0;
            accumulator = 0;
            continue;
        }
        // A byte outside the alphabet is refused instead of being read as
        // six zero bits; 'A' is the one character whose value is 0.
        if (CBTable[ch] == 0 && ch != 'A') {
            out.setstate(std::ios::failbit);
            return false;
        }
        accumulator = ((accumulator << 6) | CBTable[ch]) & 0x3FFF;
        pendingBits += 6;
        if (pendingBits >= 8) {
            pendingBits -= 8;
            decoded.push_back(static_cast<char>((accumulator >> pendingBits) & 0xFF));
        }
    }
    // Fewer than 8 bits left over are the zero fill of the last character.
    out.write(decoded.data(), static_cast<std::streamsize>(decoded.size()));
    return true;
}
