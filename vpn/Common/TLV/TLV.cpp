#include "Common/TLV/TLV.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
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

namespace {

// The first block of a list built attribute by attribute; later blocks
// double, up to the largest value.
const size_t kFirstBlockSize = 256;
const size_t kLargestBlockSize = 0x10000;

uint16_t readBE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void writeBE16(unsigned char* p, uint16_t value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value & 0xFF);
}

// Most values are a few bytes (numbers, flags, short texts): two fixed-size
// copies that may overlap are a couple of moves, where a library call for
// each would cost more than the copy.
inline void copyValue(unsigned char* to, const unsigned char* from, size_t length)
{
    if (length > 16 && length <= 32) {
        // Records (routes and the like) are a little over 16 bytes.
        memcpy(to, from, 16);
        memcpy(to + length - 16, from + length - 16, 16);
    } else if (length >= 8 && length <= 16) {
        memcpy(to, from, 8);
        memcpy(to + length - 8, from + length - 8, 8);
    } else if (length >= 4 && length < 8) {
        memcpy(to, from, 4);
        memcpy(to + length - 4, from + length - 4, 4);
    } else if (length >= 2 && length < 4) {
        memcpy(to, from, 2);
        memcpy(to + length - 2, from + length - 2, 2);
    } else if (length == 1) {
        to[0] = from[0];
    } else if (length != 0) {
        memcpy(to, from, length);
    }
}

}  // namespace

CTLV::CTLV() : m_block{nullptr, 0, 0}, m_storedSize(0), m_objectCount(0), m_cursor{false, 0, 0, 0}
{
    std::fill(m_firstOfType, m_firstOfType + INDEXED_TYPES, NO_ENTRY);
}

CTLV::~CTLV() { releaseAll(); }

void CTLV::Clear()
{
    // An empty list has nothing to release and its indexes are already
    // reset (a parse starts with a Clear, usually of a new list).
    if (m_entries.empty() && m_block.bytes == nullptr && m_fullBlocks.empty()) {
        return;
    }
    releaseAll();
    m_storedSize = 0;
    m_objectCount = 0;
    std::fill(m_firstOfType, m_firstOfType + INDEXED_TYPES, NO_ENTRY);
    m_cursor.valid = false;
}

void CTLV::releaseAll()
{
    if (m_objectCount != 0) {
        for (Entry& entry : m_entries) {
            delete entry.object;  // zeroes its own value
        }
    }
    m_entries.clear();
    releaseBlock(m_block);
    m_block = Block{nullptr, 0, 0};
    for (Block& block : m_fullBlocks) {
        releaseBlock(block);
    }
    m_fullBlocks.clear();
}

// Called right after the entry of type at index is appended.
void CTLV::noteType(unsigned short type, size_t index)
{
    if (type < INDEXED_TYPES && m_firstOfType[type] == NO_ENTRY) {
        m_firstOfType[type] = static_cast<uint32_t>(index);
    }
}

void CTLV::EntryList::grow(size_t needed)
{
    size_t capacity = std::max(needed, 2 * m_capacity);
    Entry* bigger = new Entry[capacity];
    memcpy(static_cast<void*>(bigger), m_data, m_size * sizeof(Entry));
    if (m_data != m_inline) {
        delete[] m_data;
    }
    m_data = bigger;
    m_capacity = capacity;
}

void CTLV::releaseBlock(Block& block)
{
    if (block.bytes == nullptr) {
        return;
    }
    SecureWipe(block.bytes, block.used);
    if (block.bytes != m_inlineValues) {
        delete[] block.bytes;
    }
}

// Inline: called for every attribute added or parsed, where a call would
// cost about as much as the work.
inline void CTLV::appendEntry(const unsigned char* value, uint16_t type, uint16_t lengthOrValue, bool basic)
{
    // Written field by field where it lives: an entry built aside and copied
    // in is read back wider than it was written, which stalls the copy.
    Entry& entry = m_entries.append();
    entry.value = value;
    entry.object = nullptr;
    entry.type = type;
    entry.lengthOrValue = lengthOrValue;
    entry.basic = basic;
    noteType(type, m_entries.size() - 1);
}

unsigned char* CTLV::reserveValue(size_t length, size_t blockSize)
{
    if (m_block.bytes && m_block.size - m_block.used >= length) {
        unsigned char* room = m_block.bytes + m_block.used;
        m_block.used += length;
        return room;
    }
    if (m_block.bytes == nullptr && m_fullBlocks.empty() && length <= INLINE_VALUE_BYTES) {
        m_block = Block{m_inlineValues, INLINE_VALUE_BYTES, length};
        return m_inlineValues;
    }
    if (blockSize == 0) {
        blockSize = m_block.bytes ? std::min(2 * m_block.size, kLargestBlockSize) : kFirstBlockSize;
    }
    blockSize = std::max(blockSize, length);
    unsigned char* bytes = new (std::nothrow) unsigned char[blockSize];
    if (bytes == nullptr) {
        APPLOG_RETURN_CODE('E', "new", TLV_ERROR_MEMALLOC_FAILED);
        return nullptr;
    }
    if (m_block.bytes) {
        m_fullBlocks.push_back(m_block);
    }
    m_block = Block{bytes, blockSize, length};
    return bytes;
}

const CTLV::Entry* CTLV::entryAt(unsigned int index) const
{
    if (index >= m_entries.size()) {
        return nullptr;
    }
    return &m_entries[index];
}

unsigned short CTLV::typeOf(const Entry& entry)
{
    if (entry.object) {
        unsigned short type = 0;
        entry.object->GetType(type);
        return type;
    }
    return entry.type;
}

unsigned int CTLV::sizeOf(const Entry& entry)
{
    if (entry.object) {
        return entry.object->GetSize();
    }
    return entry.basic ? CSingleTLV::HEADER_SIZE : CSingleTLV::HEADER_SIZE + entry.lengthOrValue;
}

bool CTLV::findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const
{
    if (type > 0xFFFF) {
        return false;
    }
    // The first of a small type is indexed: the getters' usual question.
    if (occurrence == 0 && type < INDEXED_TYPES) {
        uint32_t first = m_firstOfType[type];
        if (first == NO_ENTRY) {
            return false;
        }
        if (m_objectCount == 0 || typeOf(m_entries[first]) == type) {
            index = first;
            return true;
        }
    }
    // Resume after the remembered match when it is of the same type and not
    // past the occurrence asked for; otherwise start at the head.
    unsigned int seen = 0;
    size_t start = 0;
    if (type < INDEXED_TYPES) {
        if (m_firstOfType[type] == NO_ENTRY) {
            return false;
        }
        start = m_firstOfType[type];
    }
    if (m_cursor.valid && m_cursor.type == type && m_cursor.occurrence <= occurrence &&
        m_cursor.index < m_entries.size()) {
        seen = m_cursor.occurrence;
        start = m_cursor.index;
    }
    for (size_t i = start; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if ((m_objectCount == 0 ? entry.type : typeOf(entry)) != type) {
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

bool CTLV::FindNextOfType(unsigned int type, unsigned int& index) const
{
    size_t count = m_entries.size();
    if (m_objectCount == 0) {
        for (size_t i = index; i < count; ++i) {
            if (m_entries[i].type == type) {
                index = static_cast<unsigned int>(i);
                return true;
            }
        }
        return false;
    }
    for (size_t i = index; i < count; ++i) {
        if (typeOf(m_entries[i]) == type) {
            index = static_cast<unsigned int>(i);
            return true;
        }
    }
    return false;
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        unsigned char* buffer) const
{
    const Entry* entry = entryAt(index);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    if (entry->object) {
        return entry->object->GetAttribute(type, length, buffer);
    }
    if (entry->basic) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    unsigned short room = (buffer == nullptr) ? 0 : length;
    if (room < entry->lengthOrValue) {
        length = entry->lengthOrValue;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    copyValue(buffer, entry->value, entry->lengthOrValue);
    type = entry->type;
    length = entry->lengthOrValue;
    return 0;
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const
{
    const Entry* entry = entryAt(index);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    if (entry->object) {
        return entry->object->GetAttribute(type, value);
    }
    if (!entry->basic) {
        return TLV_ERROR_NOT_TV_FIELD;
    }
    type = entry->type;
    value = entry->lengthOrValue;
    return 0;
}

long CTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                        const unsigned char** pointer) const
{
    const Entry* entry = entryAt(index);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    if (entry->object) {
        return entry->object->GetAttribute(type, length, pointer);
    }
    if (entry->basic) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    if (pointer == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    type = entry->type;
    length = entry->lengthOrValue;
    *pointer = entry->value;
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* data)
{
    if (length != 0 && data == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    if (type > CSingleTLV::MAX_TYPE) {
        return TLV_ERROR_INVALID_TYPE;
    }
    unsigned char* value = nullptr;
    if (length != 0 && m_block.bytes != nullptr && m_block.size - m_block.used >= length) {
        // Room in the block being filled: the usual case, without a call.
        value = m_block.bytes + m_block.used;
        m_block.used += length;
        copyValue(value, data, length);
    } else if (length != 0) {
        // The store never moves a value, so data may be one of this list's.
        value = reserveValue(length, 0);
        if (value == nullptr) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        copyValue(value, data, length);
    }
    appendEntry(value, type, length, false);
    m_storedSize += CSingleTLV::HEADER_SIZE + length;
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    if (type > CSingleTLV::MAX_TYPE) {
        return TLV_ERROR_INVALID_TYPE;
    }
    appendEntry(nullptr, type, value, true);
    m_storedSize += CSingleTLV::HEADER_SIZE;
    return 0;
}

long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    unsigned short type = 0;
    attribute->GetType(type);
    Entry& entry = m_entries.append();
    entry = Entry{nullptr, attribute, type, 0, false};
    noteType(type, m_entries.size() - 1);
    ++m_objectCount;
    return 0;
}

long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    Clear();

    // The whole buffer is copied once into the store and each value points
    // into the copy (its headers are stored, and wiped, along with it); the
    // entries are made in one walk over the copy. No partial list survives
    // a damaged buffer.
    if (length == 0) {
        return 0;
    }
    unsigned char* copy = reserveValue(length, length);
    if (copy == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    memcpy(copy, buffer, length);
    for (unsigned int offset = 0; offset < length;) {
        unsigned int remaining = length - offset;
        if (remaining < CSingleTLV::HEADER_SIZE) {
            Clear();
            return TLV_ERROR_INSUFFICIENT_BUFFER;
        }
        uint16_t typeWord = readBE16(copy + offset);
        uint16_t second = readBE16(copy + offset + 2);
        offset += CSingleTLV::HEADER_SIZE;
        if ((typeWord & CSingleTLV::BASIC_VALUE_FLAG) != 0) {
            appendEntry(nullptr, static_cast<uint16_t>(typeWord & CSingleTLV::MAX_TYPE), second, true);
            continue;
        }
        if (second > remaining - CSingleTLV::HEADER_SIZE) {
            Clear();
            return TLV_ERROR_UNEXPECTED;
        }
        appendEntry(second != 0 ? copy + offset : nullptr, typeWord, second, false);
        offset += second;
    }
    m_storedSize = static_cast<uint64_t>(length);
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
    if (m_entries.empty()) {
        length = 0;
        return 0;
    }

    uint64_t total = m_storedSize;
    if (m_objectCount != 0) {
        for (const Entry& entry : m_entries) {
            if (entry.object) {
                total += entry.object->GetSize();
            }
        }
    }
    if (total > length) {
        // A list never holds 4 GiB; the clamp only keeps the answer defined.
        length = total > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }

    unsigned char* out = buffer;
    for (const Entry& entry : m_entries) {
        if (entry.object) {
            unsigned int room = length - static_cast<unsigned int>(out - buffer);
            long rc = entry.object->GetBuffer(out, room);
            if (rc != 0) {
                return rc;
            }
            out += room;
            continue;
        }
        writeBE16(
            out, entry.basic ? static_cast<uint16_t>(entry.type | CSingleTLV::BASIC_VALUE_FLAG) : entry.type);
        writeBE16(out + 2, entry.lengthOrValue);
        out += CSingleTLV::HEADER_SIZE;
        if (!entry.basic) {
            copyValue(out, entry.value, entry.lengthOrValue);
            out += entry.lengthOrValue;
        }
    }
    length = static_cast<unsigned int>(out - buffer);
    return 0;
}

unsigned int CTLV::GetAttributeCount() const { return static_cast<unsigned int>(m_entries.size()); }

bool CTLV::IsBasicValue(unsigned int index) const
{
    const Entry* entry = entryAt(index);
    if (entry == nullptr) {
        return false;
    }
    return entry->object ? entry->object->IsBasicValue() : entry->basic;
}

bool CTLV::IsValidHandle(unsigned int index) const { return index >= GetAttributeCount(); }

long CTLV::GetType(unsigned int index, unsigned short& type) const
{
    const Entry* entry = entryAt(index);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    type = typeOf(*entry);
    return 0;
}

long CTLV::GetSingleTLV(unsigned int index, CSingleTLV** attribute) const
{
    if (attribute == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (index >= m_entries.size()) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    Entry& entry = m_entries[index];
    if (!entry.object) {
        // The caller may change the attribute through the object, so the
        // object holds it from now on; its stored bytes are wiped with the
        // store.
        std::unique_ptr<CSingleTLV> object(new (std::nothrow) CSingleTLV());
        if (!object) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        long rc = entry.basic ? object->SetAttribute(entry.type, entry.lengthOrValue)
                              : object->SetAttribute(entry.type, entry.lengthOrValue, entry.value);
        if (rc != 0) {
            return rc;
        }
        m_storedSize -= sizeOf(entry);
        entry.object = object.release();
        ++m_objectCount;
    }
    *attribute = entry.object;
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

inline long CTLV::readInfo(unsigned int type, unsigned char* buffer, unsigned int& length,
                           unsigned int occurrence, bool viaVirtual) const
{
    unsigned int index = 0;
    if (!findByType(type, occurrence, index)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short foundType = 0;
    unsigned short room = static_cast<unsigned short>(length > 0xFFFF ? 0xFFFF : length);
    long rc = viaVirtual ? GetAttribute(index, foundType, room, buffer)
                         : CTLV::GetAttribute(index, foundType, room, buffer);
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        length = room;
    }
    return rc;
}

inline long CTLV::readInfo(unsigned int type, unsigned short& value, unsigned int occurrence,
                           bool viaVirtual) const
{
    unsigned int index = 0;
    if (!findByType(type, occurrence, index)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short foundType = 0;
    return viaVirtual ? GetAttribute(index, foundType, value) : CTLV::GetAttribute(index, foundType, value);
}

long CTLV::GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                         unsigned int occurrence) const
{
    return readInfo(type, buffer, length, occurrence, true);
}

long CTLV::GetStoredInfo(unsigned int type, unsigned char* buffer, unsigned int& length,
                         unsigned int occurrence) const
{
    return readInfo(type, buffer, length, occurrence, false);
}

long CTLV::GetStoredInfo(unsigned int type, unsigned short& value, unsigned int occurrence) const
{
    return readInfo(type, value, occurrence, false);
}

inline long CTLV::readInfo(unsigned int type, const unsigned char*& pointer, unsigned int& length,
                           unsigned int occurrence, bool viaVirtual) const
{
    unsigned int index = 0;
    if (!findByType(type, occurrence, index)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short foundType = 0;
    unsigned short valueLength = 0;
    const unsigned char* found = nullptr;
    long rc = viaVirtual ? GetAttribute(index, foundType, valueLength, &found)
                         : CTLV::GetAttribute(index, foundType, valueLength, &found);
    if (rc == 0) {
        pointer = found;
        length = valueLength;
    }
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, const unsigned char*& pointer, unsigned int& length,
                         unsigned int occurrence) const
{
    return readInfo(type, pointer, length, occurrence, true);
}

long CTLV::GetStoredInfo(unsigned int type, const unsigned char*& pointer, unsigned int& length,
                         unsigned int occurrence) const
{
    return readInfo(type, pointer, length, occurrence, false);
}

long CTLV::GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const
{
    return readInfo(type, value, occurrence, true);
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
