#pragma once
// One attribute of an attribute list, and its wire encoding:
//
//   0  2  type word, big-endian; bit 15 set marks a basic value
//   2  2  big-endian: the value length L, or the 16-bit basic value itself
//   4  L  value bytes (length-form attributes only)
//
// Values may carry credentials: every value buffer is zeroed before it is
// released (Clear, every re-set, destruction).

#include <cstdint>
#include <memory>

class CSingleTLV {
public:
    static constexpr unsigned int HEADER_SIZE = 4;
    static constexpr uint16_t BASIC_VALUE_FLAG = 0x8000;
    static constexpr uint16_t MAX_TYPE = 0x7FFF;

    CSingleTLV();
    virtual ~CSingleTLV();
    CSingleTLV(const CSingleTLV&) = delete;
    CSingleTLV& operator=(const CSingleTLV&) = delete;

    // Parses one attribute from the start of buffer. length in: bytes
    // available; out: bytes consumed. Never reads beyond length bytes.
    long SetBuffer(const unsigned char* buffer, unsigned int& length);

    // Encoded size: 4 for a basic value, 4 + L otherwise.
    unsigned int GetSize() const;

    // Writes the encoding. length in: room; out: bytes written, or the bytes
    // needed with TLV_ERROR_INSUFFICIENT_BUFFER.
    long GetBuffer(unsigned char* buffer, unsigned int& length) const;

    // Both forms release the previous value first. A type above 0x7FFF is
    // refused (TLV_ERROR_INVALID_TYPE): its type word would read back as
    // another attribute.
    long SetAttribute(unsigned short type, unsigned short value);
    long SetAttribute(unsigned short type, unsigned short length, const unsigned char* data);

    bool IsBasicValue() const { return m_bBasic; }
    long GetType(unsigned short& type) const;

    // Basic values only (TLV_ERROR_NOT_TV_FIELD otherwise).
    long GetAttribute(unsigned short& type, unsigned short& value) const;
    // Length-form only (TLV_ERROR_NOT_TLV_FIELD otherwise). length in: room;
    // a room below L gives length = L and TLV_ERROR_INSUFFICIENT_BUFFER with
    // nothing copied and type untouched. A null buffer counts as room 0.
    long GetAttribute(unsigned short& type, unsigned short& length, unsigned char* buffer) const;
    // Length-form only; the pointer stays valid until the attribute changes
    // or dies. Null when L is 0.
    long GetAttribute(unsigned short& type, unsigned short& length, const unsigned char** pointer) const;

    // Releases the value (zeroed): type 0, not basic, length 0.
    void Clear();

private:
    void releaseValue();

    std::unique_ptr<unsigned char[]> m_pValue;  // null for a basic value and when L is 0
    uint16_t m_type;  // bit 15 never set
    bool m_bBasic;
    uint16_t m_lengthOrValue;  // L, or the basic value
};
