#pragma once
// Bit-level reading and writing over standard streams, most significant bit
// first.

#include <cstdint>
#include <istream>
#include <ostream>

class lBitStream {
public:
    // The mask of the n low bits at index n, for n from 0 to 8.
    static const uint8_t m_BitMask[9];
    static const int m_CharSize;  // bits per character
};

// Final: the virtual operations are never overridden and the destructor is
// not virtual, so no derived class may be deleted through a base pointer.
class lIBitStream final : public lBitStream {
public:
    // The stream is read, never owned; it must outlive this object.
    explicit lIBitStream(std::istream& in);

    // True when the stream has no further character and no bits are buffered.
    virtual bool EndOfStream() const;
    // Delivers the next count (1 to 8) bits of the input in the low bits of
    // bits; returns count while the input lasts, then the number of bits
    // left, then 0.
    virtual int GetBits(int count, char& bits);

    // Moves k bits from the look-ahead byte into the free low bits of the
    // current byte.
    void LeftShift(int k);

private:
    // Reads one character into the empty look-ahead byte; false at the end.
    bool FillLookAhead();

    std::istream& m_in;
    // Valid bits of both bytes sit at their high end.
    uint8_t m_current;
    uint8_t m_lookAhead;
    int m_validBits;  // valid bits of m_current
    int m_bufferedBits;  // valid bits of m_current and m_lookAhead together
};

// Final for the same reason as lIBitStream.
class lOBitStream final : public lBitStream {
public:
    // The stream is written, never owned; it must outlive this object.
    explicit lOBitStream(std::ostream& out);

    // Writes the byte being assembled when bits are pending (unfilled low
    // bits 0) and starts a new one.
    virtual void Flush();
    // Appends the count (1 to 8) low bits of bits; a full byte is written
    // once further bits arrive, or by Flush.
    virtual void PutBits(char bits, int count);

private:
    std::ostream& m_out;
    uint8_t m_byte;
    int m_bitCount;
};
