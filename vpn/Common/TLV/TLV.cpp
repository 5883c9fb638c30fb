#include "Common/TLV/TLV.h"

#include <new>
#include <utility>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {

// Appends one attribute of source to target, both through their virtual
// forms, so that a target with an encryptor stores the value encrypted.
long copyAttribute(const CTLV& source, unsigned int index, CTLV& target)
{
    unsigned short type = 0;
    if (source.IsBasicValue(index)) {
        unsigned short value = 0;
        long rc = source.GetAttribute(index, type, value);
        if (rc != 0) {
            return rc;
        }
        return target.AddAttribute(type, value);
    }
    unsigned short length = 0;
    const unsigned char* pointer = nullptr;
    long rc = source.GetAttribute(index, type, length, &pointer);
    if (rc != 0) {
        return rc;
    }
    return target.AddAttribute(type, length, pointer);
}

}  // namespace

CTLV::CTLV() : m_cursor{false, 0, 0, 0} {}

CTLV::~CTLV() { Clear(); }

void CTLV::Clear()
{
    m_attributes.clear();  // each attribute zeroes its value
    m_cursor.valid = false;
}

void CTLV::append(std::unique_ptr<CSingleTLV> attribute) { m_attributes.push_back(std::move(attribute)); }

const CSingleTLV* CTLV::attributeAt(unsigned int index) const
{
    if (index >= m_attributes.size()) {
        return nullptr;
    }
    return m_attributes[index].get();
}

bool CTLV::findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const
{
    if (type > 0xFFFF) {
        return false;
    }
    // Resume after the remembered match when it is of the same type and not
    // past the occurrence asked for; otherwise start at the head.
    unsigned int seen = 0;
    size_t start = 0;
    if (m_cursor.valid && m_cursor.type == type && m_cursor.occurrence <= occurrence &&
        m_cursor.index < m_attributes.size()) {
        seen = m_cursor.occurrence;
        start = m_cursor.index;
    }
    for (size_t i = start; i < m_attributes.size(); ++i) {
        unsigned short attributeType = 0;
        m_attributes[i]->GetType(attributeType);
        if (attributeType != type) {
            continue;
        }
        if (seen == occurrence) {
            index = static_cast<unsigned int>(i);
            m_cursor = Cursor{true, type, occurrence, index};
            return true;
        }
        ++seen;
    }
    return false;
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        unsigned char* buffer) const
{
    const CSingleTLV* attribute = attributeAt(index);
    if (attribute == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return attribute->GetAttribute(type, length, buffer);
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const
{
    const CSingleTLV* attribute = attributeAt(index);
    if (attribute == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return attribute->GetAttribute(type, value);
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        const unsigned char** pointer) const
{
    const CSingleTLV* attribute = attributeAt(index);
    if (attribute == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return attribute->GetAttribute(type, length, pointer);
}

long CTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* data)
{
    std::unique_ptr<CSingleTLV> attribute(new (std::nothrow) CSingleTLV());
    if (!attribute) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    long rc = attribute->SetAttribute(type, length, data);
    if (rc != 0) {
        return rc;
    }
    append(std::move(attribute));
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    std::unique_ptr<CSingleTLV> attribute(new (std::nothrow) CSingleTLV());
    if (!attribute) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    long rc = attribute->SetAttribute(type, value);
    if (rc != 0) {
        return rc;
    }
    append(std::move(attribute));
    return 0;
}

long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    append(std::unique_ptr<CSingleTLV>(attribute));
    return 0;
}

long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    Clear();

    unsigned int offset = 0;
    while (offset < length) {
        std::unique_ptr<CSingleTLV> attribute(new (std::nothrow) CSingleTLV());
        if (!attribute) {
            Clear();
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        unsigned int consumed = length - offset;
        long rc = attribute->SetBuffer(buffer + offset, consumed);
        if (rc != 0) {
            // No partial list survives a damaged buffer.
            Clear();
            return rc;
        }
        append(std::move(attribute));
        offset += consumed;
    }
    return 0;
}

long CTLV::SetTLV(const CTLV& other)
{
    if (&other == this) {
        return 0;
    }
    Clear();

    for (unsigned int index = 0;; ++index) {
        long rc = copyAttribute(other, index, *this);
        if (rc == TLV_ERROR_NO_MORE_DATA) {
            return 0;
        }
        if (rc != 0) {
            Clear();
            return rc;
        }
    }
}

long CTLV::GetTLV(unsigned char* buffer, unsigned int& length) const
{
    if (buffer == nullptr && length != 0) {
        APPLOG_DEBUG('E', "NULL buffer passed with non-zero buffer length");
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (m_attributes.empty()) {
        length = 0;
        return 0;
    }

    uint64_t total = 0;
    for (const auto& attribute : m_attributes) {
        total += attribute->GetSize();
    }
    if (total > length) {
        // A list never holds 4 GiB; the clamp only keeps the answer defined.
        length = total > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }

    unsigned int offset = 0;
    for (const auto& attribute : m_attributes) {
        unsigned int room = length - offset;
        long rc = attribute->GetBuffer(buffer + offset, room);
        if (rc != 0) {
            return rc;
        }
        offset += room;
    }
    length = offset;
    return 0;
}

unsigned int CTLV::GetAttributeCount() const { return static_cast<unsigned int>(m_attributes.size()); }

bool CTLV::IsBasicValue(unsigned int index) const
{
    const CSingleTLV* attribute = attributeAt(index);
    return attribute != nullptr && attribute->IsBasicValue();
}

bool CTLV::IsValidHandle(unsigned int index) const { return index >= GetAttributeCount(); }

long CTLV::GetType(unsigned int index, unsigned short& type) const
{
    const CSingleTLV* attribute = attributeAt(index);
    if (attribute == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return attribute->GetType(type);
}

long CTLV::GetSingleTLV(unsigned int index, CSingleTLV** attribute) const
{
    if (attribute == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    const CSingleTLV* found = attributeAt(index);
    if (found == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    *attribute = const_cast<CSingleTLV*>(found);
    return 0;
}

long CTLV::GetSingleTLVByType(unsigned int type, CSingleTLV** attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    unsigned int index = 0;
    if (!findByType(type, 0, index)) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return GetSingleTLV(index, attribute);
}

long CTLV::GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findByType(type, occurrence, index)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short foundType = 0;
    unsigned short room = static_cast<unsigned short>(length > 0xFFFF ? 0xFFFF : length);
    long rc = GetAttribute(index, foundType, room, buffer);
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        length = room;
    }
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, const unsigned char*& pointer, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findByType(type, occurrence, index)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short foundType = 0;
    unsigned short valueLength = 0;
    const unsigned char* found = nullptr;
    long rc = GetAttribute(index, foundType, valueLength, &found);
    if (rc == 0) {
        pointer = found;
        length = valueLength;
    }
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findByType(type, occurrence, index)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short foundType = 0;
    return GetAttribute(index, foundType, value);
}

bool CTLV::HasAttribute(unsigned int type) const
{
    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}

long CTLV::NextTLV(unsigned int& index) const
{
    ++index;
    return index >= GetAttributeCount() ? TLV_ERROR_NO_MORE_DATA : 0;
}

long CTLV::NextTLV(unsigned int& index, unsigned short& type) const
{
    ++index;
    if (index >= GetAttributeCount()) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return GetType(index, type);
}

long CTLV::advanceAfterRead(unsigned int& index) const
{
    ++index;
    return index >= GetAttributeCount() ? TLV_ERROR_NO_MORE_DATA : 0;
}

long CTLV::GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& value) const
{
    long rc = GetAttribute(index, type, value);
    if (rc != 0) {
        return rc;
    }
    return advanceAfterRead(index);
}

long CTLV::GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                            unsigned char* buffer) const
{
    long rc = GetAttribute(index, type, length, buffer);
    if (rc != 0) {
        return rc;
    }
    return advanceAfterRead(index);
}

long CTLV::GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                            const unsigned char** pointer) const
{
    long rc = GetAttribute(index, type, length, pointer);
    if (rc != 0) {
        return rc;
    }
    return advanceAfterRead(index);
}

long CTLV::GetNextAttribute(unsigned int& index, bool& isBasic, unsigned short& type, unsigned short& value,
                            unsigned short& length, unsigned char* buffer) const
{
    isBasic = IsBasicValue(index);
    if (isBasic) {
        return GetNextAttribute(index, type, value);
    }
    return GetNextAttribute(index, type, length, buffer);
}
