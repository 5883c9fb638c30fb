/*
 * Reads and writes groups of 1 to 8 bits that may straddle byte boundaries. The reader keeps two
 * bytes: GetBits takes from the current one, and LeftShift tops it up from the look-ahead byte
 * that FillLookAhead loads. The writer collects bits in one byte and holds it back even when full,
 * so a sequence of PutBits must end with Flush or its last byte is lost.
 */
#include "Common/Utility/BitStream.h"

const uint8_t lBitStream::m_BitMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
const int lBitStream::m_CharSize = 8;

lIBitStream::lIBitStream(std::istream& in)
    : m_in(in), m_current(0), m_lookAhead(0), m_validBits(0), m_bufferedBits(0)
{}

bool lIBitStream::EndOfStream() const
{
    // Buffered bits are tested first, so the stream is peeked at, which may block, only when none
    // are left.
    return m_bufferedBits == 0 && m_in.peek() == std::istream::traits_type::eof();
}

bool lIBitStream::FillLookAhead()
{
    std::istream::int_type c = m_in.get();
    if (c == std::istream::traits_type::eof()) {
        return false;
    }
    m_lookAhead = static_cast<uint8_t>(c);
    m_bufferedBits += m_CharSize;
    return true;
}

void lIBitStream::LeftShift(int k)
{
    int lookAheadBits = m_bufferedBits - m_validBits;
    if (k > lookAheadBits) {
        k = lookAheadBits;
    }
    if (k > m_CharSize - m_validBits) {
        k = m_CharSize - m_validBits;
    }
    if (k <= 0) {
        return;
    }
    // With 3 valid bits and k = 5, a look-ahead of 0xB6 contributes 0xB6 >> 3 = 0x16 to the low
    // five bits. The shift below then leaves its unused bits, 110, at the high end.
    m_current = static_cast<uint8_t>(
        m_current | ((m_lookAhead >> m_validBits) & (m_BitMask[k] << (m_CharSize - m_validBits - k))));
    m_lookAhead = static_cast<uint8_t>(m_lookAhead << k);
    m_validBits += k;
}

int lIBitStream::GetBits(int count, char& bits)
{
    if (count < 1 || count > m_CharSize) {
        return 0;
    }
    // Refill only when the current byte holds fewer bits than asked for.
    while (m_validBits < count) {
        // This can take two rounds: with 1 current and 2 look-ahead bits, a request for 8 first
        // moves the 2, then loads a new byte and moves 5 of its bits.
        if (m_bufferedBits == m_validBits && !FillLookAhead()) {
            break;
        }
        LeftShift(m_CharSize - m_validBits);
    }
    int n = count < m_validBits ? count : m_validBits;
    if (n == 0) {
        return 0;
    }
    bits = static_cast<char>((m_current >> (m_CharSize - n)) & m_BitMask[n]);
    m_current = static_cast<uint8_t>(m_current << n);
    m_validBits -= n;
    m_bufferedBits -= n;
    return n;
}

lOBitStream::lOBitStream(std::ostream& out) : m_out(out), m_byte(0), m_bitCount(0) {}

void lOBitStream::Flush()
{
    if (m_bitCount > 0) {
        m_out.put(static_cast<char>(m_byte));
        m_byte = 0;
        m_bitCount = 0;
    }
}

void lOBitStream::PutBits(char bits, int count)
{
    if (count < 1 || count > m_CharSize) {
        return;
    }
    uint8_t value = static_cast<uint8_t>(bits) & m_BitMask[count];
    for (int i = count - 1; i >= 0; --i) {
        // A full byte waits until the next bit arrives (or Flush).
        if (m_bitCount == m_CharSize) {
            Flush();
        }
        // Bits fill the byte from the top: with 2 already placed, the next one lands on 0x20.
        m_byte = static_cast<uint8_t>(m_byte | (((value >> i) & 1) << (m_CharSize - 1 - m_bitCount)));
        ++m_bitCount;
    }
}
