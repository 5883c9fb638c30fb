/*
 * Encodes, decodes and stores one attribute, keeping a private copy of its value bytes. m_bBasic
 * decides how the shared 16-bit field is read: as the value itself, or as the size of the buffer
 * in m_pValue. The parser and both setters go through Clear before storing anything, so the old
 * bytes are wiped while their length is still known. The getters change no state, and one of them
 * lends out the internal pointer instead of copying.
 */
#include "Common/TLV/SingleTLV.h"

#include <cstring>
#include <new>
#include <utility>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

namespace {

// Works byte by byte, so p needs no alignment and the host's byte order doesn't matter.
uint16_t readBE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void writeBE16(unsigned char* p, uint16_t value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

CSingleTLV::CSingleTLV() : m_type(0), m_bBasic(false), m_lengthOrValue(0) {}

CSingleTLV::~CSingleTLV() { releaseValue(); }

// Takes the wipe size from m_lengthOrValue, so it must run before that field is overwritten.
void CSingleTLV::releaseValue()
{
    if (m_pValue) {
        SecureWipe(m_pValue.get(), m_lengthOrValue);
        m_pValue.reset();
    }
}

void CSingleTLV::Clear()
{
    releaseValue();
    m_type = 0;
    m_bBasic = false;
    m_lengthOrValue = 0;
}

// Clears first, so a failed parse leaves an empty attribute, and buffer must not point into this
// object's own value.
long CSingleTLV::SetBuffer(const unsigned char* buffer, unsigned int& length)
{
    Clear();

    if (buffer == nullptr || length == 0) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    if (length < HEADER_SIZE) {
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }

    uint16_t typeWord = readBE16(buffer);
    uint16_t second = readBE16(buffer + 2);
    // Bytes 80 07 1F 90 give type 7 and basic value 8080, with 4 bytes consumed.
    if ((typeWord & BASIC_VALUE_FLAG) != 0) {
        m_type = typeWord & MAX_TYPE;
        m_bBasic = true;
        m_lengthOrValue = second;
        length = HEADER_SIZE;
        return 0;
    }

    // The subtraction can't wrap, because length is at least 4 here. With length 10, a value
    // length of 6 fits and 7 is refused.
    if (second > length - HEADER_SIZE) {
        return TLV_ERROR_UNEXPECTED;
    }
    if (second != 0) {
        m_pValue.reset(new (std::nothrow) unsigned char[second]);
        if (!m_pValue) {
            APPLOG_RETURN_CODE('E', "new", TLV_ERROR_MEMALLOC_FAILED);
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        memcpy(m_pValue.get(), buffer + HEADER_SIZE, second);
    }
    // Set only once the copy exists, so a failed allocation never leaves a length without a
    // buffer.
    m_type = typeWord;
    m_lengthOrValue = second;
    length = HEADER_SIZE + second;
    return 0;
}

// The largest result is 4 + 65535 = 65539, which is too big for 16 bits.
unsigned int CSingleTLV::GetSize() const { return m_bBasic ? HEADER_SIZE : HEADER_SIZE + m_lengthOrValue; }

long CSingleTLV::GetBuffer(unsigned char* buffer, unsigned int& length) const
{
    unsigned int size = GetSize();
    // Null with length 0 passes as a size query. It always ends in the next check, since the size
    // is at least 4.
    if (buffer == nullptr && length != 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (length < size) {
        length = size;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }

    writeBE16(buffer, m_bBasic ? static_cast<uint16_t>(m_type | BASIC_VALUE_FLAG) : m_type);
    writeBE16(buffer + 2, m_lengthOrValue);
    if (!m_bBasic && m_lengthOrValue != 0) {
        memcpy(buffer + HEADER_SIZE, m_pValue.get(), m_lengthOrValue);
    }
    length = size;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short value)
{
    if (type > MAX_TYPE) {
        return TLV_ERROR_INVALID_TYPE;
    }
    Clear();
    m_type = type;
    m_bBasic = true;
    m_lengthOrValue = value;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short length, const unsigned char* data)
{
    if (length != 0 && data == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    if (type > MAX_TYPE) {
        return TLV_ERROR_INVALID_TYPE;
    }

    // Copied before Clear, so data may point into the current value, and a failed allocation
    // leaves the old attribute intact.
    std::unique_ptr<unsigned char[]> copy;
    if (length != 0) {
        copy.reset(new (std::nothrow) unsigned char[length]);
        if (!copy) {
            APPLOG_RETURN_CODE('E', "new", TLV_ERROR_MEMALLOC_FAILED);
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        memcpy(copy.get(), data, length);
    }

    // Also resets m_bBasic, which isn't set again below.
    Clear();
    m_pValue = std::move(copy);
    m_type = type;
    m_lengthOrValue = length;
    return 0;
}

long CSingleTLV::GetType(unsigned short& type) const
{
    type = m_type;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& value) const
{
    if (!m_bBasic) {
        return TLV_ERROR_NOT_TV_FIELD;
    }
    type = m_type;
    value = m_lengthOrValue;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length, unsigned char* buffer) const
{
    if (m_bBasic) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    // A null buffer still succeeds when the stored length is 0.
    unsigned short room = (buffer == nullptr) ? 0 : length;
    if (room < m_lengthOrValue) {
        length = m_lengthOrValue;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (m_lengthOrValue != 0) {
        memcpy(buffer, m_pValue.get(), m_lengthOrValue);
    }
    type = m_type;
    length = m_lengthOrValue;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length,
                              const unsigned char** pointer) const
{
    if (m_bBasic) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    if (pointer == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    type = m_type;
    length = m_lengthOrValue;
    *pointer = m_pValue.get();
    return 0;
}
