#include "Common/TLV/TLV.h"

#include <new>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CTLV::CTLV() : m_pHead(nullptr), m_pTail(nullptr), m_count(0) {}

CTLV::~CTLV() { Clear(); }

void CTLV::Clear()
{
    Node* node = m_pHead;
    while (node != nullptr) {
        Node* next = node->next;
        delete node->attribute;  // zeroes the value
        delete node;
        node = next;
    }
    m_pHead = nullptr;
    m_pTail = nullptr;
    m_count = 0;
}

void CTLV::append(CSingleTLV* attribute)
{
    Node* node = new Node{attribute, nullptr};
    if (m_pTail == nullptr) {
        m_pHead = node;
    } else {
        m_pTail->next = node;
    }
    m_pTail = node;
    ++m_count;
}

const CSingleTLV* CTLV::attributeAt(unsigned int index) const
{
    if (index >= m_count) {
        return nullptr;
    }
    const Node* node = m_pHead;
    for (unsigned int i = 0; i < index; ++i) {
        node = node->next;
    }
    return node->attribute;
}

bool CTLV::findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const
{
    if (type > 0xFFFF) {
        return false;
    }
    unsigned int seen = 0;
    unsigned int i = 0;
    for (const Node* node = m_pHead; node != nullptr; node = node->next, ++i) {
        unsigned short nodeType = 0;
        node->attribute->GetType(nodeType);
        if (nodeType == type) {
            if (seen == occurrence) {
                index = i;
                return true;
            }
            ++seen;
        }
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
    CSingleTLV* attribute = new (std::nothrow) CSingleTLV();
    if (attribute == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    long rc = attribute->SetAttribute(type, length, data);
    if (rc != 0) {
        delete attribute;
        return rc;
    }
    append(attribute);
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    CSingleTLV* attribute = new (std::nothrow) CSingleTLV();
    if (attribute == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    long rc = attribute->SetAttribute(type, value);
    if (rc != 0) {
        delete attribute;
        return rc;
    }
    append(attribute);
    return 0;
}

long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    append(attribute);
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
        CSingleTLV* attribute = new (std::nothrow) CSingleTLV();
        if (attribute == nullptr) {
            Clear();
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        unsigned int consumed = length - offset;
        long rc = attribute->SetBuffer(buffer + offset, consumed);
        if (rc != 0) {
            // No partial list survives a damaged buffer.
            delete attribute;
            Clear();
            return rc;
        }
        append(attribute);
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
        unsigned short type = 0;
        long rc;
        if (other.IsBasicValue(index)) {
            unsigned short value = 0;
            rc = other.GetAttribute(index, type, value);
            if (rc == 0) {
                rc = AddAttribute(type, value);
            }
        } else {
            unsigned short length = 0;
            const unsigned char* pointer = nullptr;
            rc = other.GetAttribute(index, type, length, &pointer);
            if (rc == 0) {
                rc = AddAttribute(type, length, pointer);
            }
        }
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
    if (m_pHead == nullptr) {
        length = 0;
        return 0;
    }

    uint64_t total = 0;
    for (const Node* node = m_pHead; node != nullptr; node = node->next) {
        total += node->attribute->GetSize();
    }
    if (total > length) {
        // A list never holds 4 GiB; the clamp only keeps the answer defined.
        length = total > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }

    unsigned int offset = 0;
    for (const Node* node = m_pHead; node != nullptr; node = node->next) {
        unsigned int room = length - offset;
        long rc = node->attribute->GetBuffer(buffer + offset, room);
        if (rc != 0) {
            return rc;
        }
        offset += room;
    }
    length = offset;
    return 0;
}

unsigned int CTLV::GetAttributeCount() const { return m_count; }

bool CTLV::IsBasicValue(unsigned int index) const
{
    const CSingleTLV* attribute = attributeAt(index);
    return attribute != nullptr && attribute->IsBasicValue();
}

bool CTLV::IsValidHandle(unsigned int index) const { return index >= m_count; }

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
    return index >= m_count ? TLV_ERROR_NO_MORE_DATA : 0;
}

long CTLV::NextTLV(unsigned int& index, unsigned short& type) const
{
    ++index;
    if (index >= m_count) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return GetType(index, type);
}

long CTLV::advanceAfterRead(unsigned int& index) const
{
    ++index;
    return index >= m_count ? TLV_ERROR_NO_MORE_DATA : 0;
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
