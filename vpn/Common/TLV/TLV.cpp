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

// Blocks after the list's own double, up to the largest value.
const size_t kLargestBlockSize = 0x10000;
// Room for the outgrown blocks of a full-size message, set aside once.
const size_t kFullBlocksReserved = 8;

}  // namespace

void CTLV::Clear()
{
    // An empty list has nothing to release and its indexes are already
    // reset (a parse starts with a Clear, usually of a new list).
    if (isPristine()) {
        return;
    }
    releaseAll();
    m_storedSize = 0;
    m_objectCount = 0;
    m_typesIndexed = 0;
    m_cursor.valid = false;
}

void CTLV::releaseAll()
{
    if (m_objectCount != 0) {
        for (Entry& entry : m_entries) {
            delete entry.object();  // zeroes its own value
        }
    }
    m_entries.clear();
    releaseBlock(m_block);
    m_block = Block{m_inlineValues, INLINE_VALUE_BYTES, 0};
    for (Block& block : m_fullBlocks) {
        releaseBlock(block);
    }
    m_fullBlocks.clear();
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

unsigned char* CTLV::newBlock(size_t length, size_t blockSize)
{
    if (blockSize == 0) {
        blockSize = std::min(2 * m_block.size, kLargestBlockSize);
    }
    blockSize = std::max(blockSize, length);
    unsigned char* bytes = new (std::nothrow) unsigned char[blockSize];
    if (bytes == nullptr) {
        APPLOG_RETURN_CODE('E', "new", TLV_ERROR_MEMALLOC_FAILED);
        return nullptr;
    }
    // The list's own block is set aside only when it holds something.
    if (m_block.used != 0 || m_block.bytes != m_inlineValues) {
        if (m_fullBlocks.capacity() == 0) {
            m_fullBlocks.reserve(kFullBlocksReserved);
        }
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
    if (entry.object()) {
        unsigned short type = 0;
        entry.object()->GetType(type);
        return type;
    }
    return entry.type;
}

unsigned int CTLV::sizeOf(const Entry& entry)
{
    if (entry.object()) {
        return entry.object()->GetSize();
    }
    return entry.basic() ? CSingleTLV::HEADER_SIZE : CSingleTLV::HEADER_SIZE + entry.lengthOrValue;
}

bool CTLV::findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const
{
    if (type > 0xFFFF) {
        return false;
    }
    // The first of a small type is indexed: the getters' usual question.
    if (occurrence == 0 && type < INDEXED_TYPES) {
        if (!hasFirstOf(type)) {
            return false;
        }
        uint32_t first = m_firstOfType[type];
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
        if (!hasFirstOf(type)) {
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

CTLV::StoredKind CTLV::lookupStoredWalk(unsigned int type, unsigned int occurrence,
                                        const unsigned char*& value, unsigned short& lengthOrValue) const
{
    if (m_objectCount != 0 || type >= INDEXED_TYPES) {
        unsigned int index = 0;
        if (!findByType(type, occurrence, index)) {
            return STORED_ABSENT;
        }
        return describe(m_entries[index], value, lengthOrValue);
    }
    // A later occurrence of a small type in a list without objects (a
    // tunnel's row, say): from the first of the type, or from the last match
    // when the reader goes through the occurrences in order.
    if (!hasFirstOf(type)) {
        return STORED_ABSENT;
    }
    size_t index = m_firstOfType[type];
    unsigned int seen = 0;
    if (m_cursor.valid && m_cursor.type == type && m_cursor.occurrence <= occurrence) {
        index = m_cursor.index;
        seen = m_cursor.occurrence;
    }
    const Entry* entries = m_entries.begin();
    const size_t count = m_entries.size();
    for (; index < count; ++index) {
        if (entries[index].type != type) {
            continue;
        }
        if (seen == occurrence) {
            m_cursor = Cursor{true, type, occurrence, static_cast<unsigned int>(index)};
            return describe(entries[index], value, lengthOrValue);
        }
        ++seen;
    }
    return STORED_ABSENT;
}

uint64_t CTLV::sizeWithObjects() const
{
    uint64_t total = m_storedSize;
    for (const Entry& entry : m_entries) {
        if (entry.object()) {
            total += entry.object()->GetSize();
        }
    }
    return total;
}

bool CTLV::findNextWithObjects(unsigned int type, unsigned int& index) const
{
    size_t count = m_entries.size();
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
    if (entry->object()) {
        return entry->object()->GetAttribute(type, length, buffer);
    }
    if (entry->basic()) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    unsigned short room = (buffer == nullptr) ? 0 : length;
    if (room < entry->lengthOrValue) {
        length = entry->lengthOrValue;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    copyValue(buffer, entry->value(), entry->lengthOrValue);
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
    if (entry->object()) {
        return entry->object()->GetAttribute(type, value);
    }
    if (!entry->basic()) {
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
    if (entry->object()) {
        return entry->object()->GetAttribute(type, length, pointer);
    }
    if (entry->basic()) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    if (pointer == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    type = entry->type;
    length = entry->lengthOrValue;
    *pointer = entry->value();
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
    // Header and value go to the store together, so that the store reads
    // as the serialised list. The store never moves a value, so data may be
    // one of this list's.
    size_t size = CSingleTLV::HEADER_SIZE + length;
    unsigned char* room = reserveValue(size, 0);
    if (room == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    writeHeader(room, type, length);
    room += CSingleTLV::HEADER_SIZE;
    copyValue(room, data, length);
    appendEntry(length != 0 ? room : nullptr, type, length, false);
    m_storedSize += size;
    return 0;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    if (type > CSingleTLV::MAX_TYPE) {
        return TLV_ERROR_INVALID_TYPE;
    }
    unsigned char* room = reserveValue(CSingleTLV::HEADER_SIZE, 0);
    if (room == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    writeHeader(room, static_cast<uint16_t>(type | CSingleTLV::BASIC_VALUE_FLAG), value);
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
    entry.pointer = attribute;
    entry.type = type;
    entry.lengthOrValue = 0;
    entry.kind = STORED_OBJECT;
    noteType(type, m_entries.size() - 1);
    ++m_objectCount;
    return 0;
}

long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    if (!isPristine()) {
        Clear();
    }

    // The whole buffer is copied once into the store and each value points
    // into the copy (its headers are stored, and wiped, along with it); the
    // entries are made in one walk over the copy, kept in locals so that
    // nothing is reloaded per attribute. No partial list survives a damaged
    // buffer.
    if (length == 0) {
        return 0;
    }
    unsigned char* copy = reserveValue(length, length);
    if (copy == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    memcpy(copy, buffer, length);
    // The walk keeps to locals (where it reads, how much is left, where the
    // next entry goes, the slots of the small types and which are set), so
    // that nothing is reloaded per attribute.
    Entry* entries = m_entries.data();
    Entry* entry = entries;
    Entry* room = entries + m_entries.capacity();
    uint32_t* const firstOfType = m_firstOfType;
    uint64_t typesIndexed = m_typesIndexed;
    const unsigned char* p = copy;
    size_t left = length;
    static_assert(STORED_BASIC == STORED_VALUE + 1, "the kind follows from the basic bit");
    while (left >= CSingleTLV::HEADER_SIZE) {
        // The header as one big-endian word: the type word, then L or V.
        uint32_t header = 0;
        memcpy(&header, p, sizeof(header));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        header = __builtin_bswap32(header);
#endif
        p += CSingleTLV::HEADER_SIZE;
        left -= CSingleTLV::HEADER_SIZE;
        const unsigned int basic = header >> 31;
        const size_t valueLength = basic != 0 ? 0 : (header & 0xFFFF);
        if (valueLength > left) {
            Clear();
            return TLV_ERROR_UNEXPECTED;
        }
        if (entry == room) {
            size_t count = static_cast<size_t>(entry - entries);
            m_entries.resize(count);
            m_entries.reserve(count + 1);
            entries = m_entries.data();
            entry = entries + count;
            room = entries + m_entries.capacity();
        }
        const uint32_t type = (header >> 16) & CSingleTLV::MAX_TYPE;
        entry->pointer = valueLength != 0 ? p : nullptr;
        entry->type = static_cast<uint16_t>(type);
        entry->lengthOrValue = static_cast<uint16_t>(header);
        entry->kind = static_cast<uint8_t>(STORED_VALUE + basic);
        if (type < INDEXED_TYPES && ((typesIndexed >> type) & 1) == 0) {
            firstOfType[type] = static_cast<uint32_t>(entry - entries);
            typesIndexed |= uint64_t{1} << type;
        }
        ++entry;
        p += valueLength;
        left -= valueLength;
    }
    const size_t count = static_cast<size_t>(entry - entries);
    // One to three bytes left: a header cut short.
    if (left != 0) {
        Clear();
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    m_entries.resize(count);
    m_typesIndexed = typesIndexed;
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

    uint64_t total = PayloadSize();
    if (total > length) {
        // A list never holds 4 GiB; the clamp only keeps the answer defined.
        length = total > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }

    // Without objects the store holds the serialised list, block after
    // block: a copy per block. The sizes agreeing is the proof (an add that
    // failed half-way would leave bytes without an entry).
    if (m_objectCount == 0) {
        uint64_t inStore = m_block.used;
        for (const Block& block : m_fullBlocks) {
            inStore += block.used;
        }
        if (inStore == total) {
            unsigned char* out = buffer;
            for (const Block& block : m_fullBlocks) {
                memcpy(out, block.bytes, block.used);
                out += block.used;
            }
            if (m_block.used != 0) {
                memcpy(out, m_block.bytes, m_block.used);
            }
            length = static_cast<unsigned int>(total);
            return 0;
        }
    }

    unsigned char* out = buffer;
    for (const Entry& entry : m_entries) {
        if (entry.object()) {
            unsigned int room = length - static_cast<unsigned int>(out - buffer);
            long rc = entry.object()->GetBuffer(out, room);
            if (rc != 0) {
                return rc;
            }
            out += room;
            continue;
        }
        writeHeader(
            out,
            entry.basic() ? static_cast<uint16_t>(entry.type | CSingleTLV::BASIC_VALUE_FLAG) : entry.type,
            entry.lengthOrValue);
        out += CSingleTLV::HEADER_SIZE;
        if (!entry.basic()) {
            copyValue(out, entry.value(), entry.lengthOrValue);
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
    return entry->object() ? entry->object()->IsBasicValue() : entry->basic();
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
    if (!entry.object()) {
        // The caller may change the attribute through the object, so the
        // object holds it from now on; its stored bytes are wiped with the
        // store.
        std::unique_ptr<CSingleTLV> object(new (std::nothrow) CSingleTLV());
        if (!object) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        long rc = entry.basic() ? object->SetAttribute(entry.type, entry.lengthOrValue)
                                : object->SetAttribute(entry.type, entry.lengthOrValue, entry.value());
        if (rc != 0) {
            return rc;
        }
        m_storedSize -= sizeOf(entry);
        entry.pointer = object.release();
        entry.kind = STORED_OBJECT;
        ++m_objectCount;
    }
    *attribute = entry.object();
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
    if (!findByTypeQuick(type, occurrence, index)) {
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
    if (!findByTypeQuick(type, occurrence, index)) {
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
    if (!findByTypeQuick(type, occurrence, index)) {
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
