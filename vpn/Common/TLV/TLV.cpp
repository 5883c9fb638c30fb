/*
 * Holds an ordered list of type-length-value attributes and converts it to and from big-endian
 * bytes. An added attribute is written with its header into a chain of blocks whose bytes do not
 * move, and an entry keeps its type, length and value pointer. AddSingleTLV and GetSingleTLV place
 * separately allocated, list-owned objects among the entries. Lookups by type go through
 * findByType, which remembers its last match in m_cursor, and then read by index. Clear, with
 * which SetTLV starts a new list, destroys the objects, wipes the blocks and so ends the life of
 * pointers handed out earlier.
 */
#include "Common/TLV/TLV.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
    // IsBasicValue is false past the end, so the end of source is reported by the length-form read
    // below as TLV_ERROR_NO_MORE_DATA. SetTLV(const CTLV&) takes that code as its normal stop.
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

// The first block of the value store, enough for most messages; later
// blocks double up to the largest value.
const size_t kFirstBlockSize = 512;
// A 65535-byte value with its header needs 65539 bytes, more than this limit; reserveValue then
// makes the block as large as the request.
const size_t kLargestBlockSize = 0x10000;

// Assembled byte by byte, so neither the host's byte order nor alignment matters: 01 02 gives 258.
uint16_t readBigEndian16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// An attribute header, big-endian: the type word, then the length or the
// basic value.
void writeHeader(unsigned char* p, uint16_t typeWord, uint16_t second)
{
    p[0] = static_cast<unsigned char>(typeWord >> 8);
    p[1] = static_cast<unsigned char>(typeWord);
    p[2] = static_cast<unsigned char>(second >> 8);
    p[3] = static_cast<unsigned char>(second);
}

}  // namespace

CTLV::CTLV() : m_storedSize(0), m_objectCount(0), m_cursor{false, 0, 0, 0} {}

CTLV::~CTLV() { releaseAll(); }

void CTLV::Clear()
{
    releaseAll();
    m_storedSize = 0;
    m_objectCount = 0;
    // A cursor kept from the old list could make findByType start in the middle of the new one and
    // miss earlier matches.
    m_cursor.valid = false;
}

// Frees objects and storage but leaves the counters alone; Clear resets them, and the destructor
// has no need to.
void CTLV::releaseAll()
{
    for (Entry& entry : m_entries) {
        delete entry.object();  // zeroes its own value
    }
    m_entries.clear();
    for (Block& block : m_blocks) {
        // Wiping up to used is enough, because bytes beyond it were not handed out by
        // reserveValue.
        SecureWipe(block.bytes.get(), block.used);
    }
    m_blocks.clear();
}

// Hands out length bytes of the store, or null when memory runs out. Only the last block is tried,
// and room left in earlier ones stays unused, which keeps the bytes in list order as the block
// copy in GetTLV requires.
unsigned char* CTLV::reserveValue(size_t length, size_t blockSize)
{
    if (!m_blocks.empty()) {
        Block& last = m_blocks.back();
        if (last.size - last.used >= length) {
            unsigned char* room = last.bytes.get() + last.used;
            last.used += length;
            return room;
        }
    }
    // Zero lets the store choose: 512 first, then double the last block. After SetTLV with 100
    // bytes the block is exactly 100 and full, so the next is 200, or larger if the request is.
    if (blockSize == 0) {
        blockSize =
            m_blocks.empty() ? kFirstBlockSize : std::min(2 * m_blocks.back().size, kLargestBlockSize);
    }
    blockSize = std::max(blockSize, length);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[blockSize]);
    if (!bytes) {
        APPLOG_RETURN_CODE('E', "new", TLV_ERROR_MEMALLOC_FAILED);
        return nullptr;
    }
    m_blocks.push_back(Block{std::move(bytes), blockSize, length});
    return m_blocks.back().bytes.get();
}

// Records bytes already in the store. Counting them in m_storedSize is left to the caller:
// AddAttribute adds to it per call, while SetTLV sets it once for the whole buffer.
void CTLV::appendEntry(const unsigned char* value, uint16_t type, uint16_t lengthOrValue, bool basic)
{
    m_entries.push_back(Entry{value, type, lengthOrValue, basic ? STORED_BASIC : STORED_VALUE});
}

const CTLV::Entry* CTLV::entryAt(unsigned int index) const
{
    if (index >= m_entries.size()) {
        return nullptr;
    }
    return &m_entries[index];
}

// An object's type can be changed by whoever holds it, so it is asked each time; entry.type is
// only what it was when the object joined the list.
unsigned short CTLV::typeOf(const Entry& entry)
{
    if (entry.object()) {
        unsigned short type = 0;
        entry.object()->GetType(type);
        return type;
    }
    return entry.type;
}

// A basic value sits in the header's second word and adds nothing to the header size.
unsigned int CTLV::sizeOf(const Entry& entry)
{
    if (entry.object()) {
        return entry.object()->GetSize();
    }
    return entry.basic() ? CSingleTLV::HEADER_SIZE : CSingleTLV::HEADER_SIZE + entry.lengthOrValue;
}

// Finds the occurrence-th attribute of a type, counted from 0, and leaves index alone on failure.
// It is const yet writes m_cursor, so even concurrent lookups on one list need a lock.
bool CTLV::findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const
{
    if (type > 0xFFFF) {
        return false;
    }
    // Resume after the remembered match when it is of the same type and not
    // past the occurrence asked for; otherwise start at the head.
    unsigned int seen = 0;
    size_t start = 0;
    // Reading occurrences in rising order thus walks the list about once. With types 4, 5, 4, 5
    // and occurrence 0 of type 4 remembered at index 0, a search for occurrence 1 starts there,
    // counts that match and stops at index 2. This works because entries are appended or cleared
    // together, so a remembered index keeps its entry.
    if (m_cursor.valid && m_cursor.type == type && m_cursor.occurrence <= occurrence &&
        m_cursor.index < m_entries.size()) {
        seen = m_cursor.occurrence;
        start = m_cursor.index;
    }
    for (size_t i = start; i < m_entries.size(); ++i) {
        if (typeOf(m_entries[i]) != type) {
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

// The search includes index itself, so pass the last match plus one to continue. Without a match
// index is unchanged.
bool CTLV::FindNextOfType(unsigned int type, unsigned int& index) const
{
    for (size_t i = index; i < m_entries.size(); ++i) {
        if (typeOf(m_entries[i]) == type) {
            index = static_cast<unsigned int>(i);
            return true;
        }
    }
    return false;
}

// Objects are measured on each call, since their values may have changed; m_storedSize covers just
// the entries that are not objects.
uint64_t CTLV::serialisedSize() const
{
    uint64_t total = m_storedSize;
    if (m_objectCount != 0) {
        for (const Entry& entry : m_entries) {
            if (entry.object()) {
                total += entry.object()->GetSize();
            }
        }
    }
    return total;
}

// For stored entries, a null buffer means no room, so any non-empty value returns
// TLV_ERROR_INSUFFICIENT_BUFFER with the needed length and type left unset. An empty value
// succeeds even with a null buffer.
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
    if (entry->lengthOrValue != 0) {
        memcpy(buffer, entry->value(), entry->lengthOrValue);
    }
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

// Lends the value without copying. For a stored entry the pointer survives later adds and stays
// good until the list is cleared or destroyed; it is null for an empty value.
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

// Arguments are checked and room is reserved before anything is recorded, so a refused attribute
// leaves the list as it was. Null data is accepted with length 0: a header is stored and the
// entry's pointer is null. A 10-byte value adds 14 to m_storedSize.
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
    if (length != 0) {
        memcpy(room, data, length);
    }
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
    // The flag goes into the stored header only; the entry keeps the bare type, so lookups compare
    // without it.
    writeHeader(room, static_cast<uint16_t>(type | CSingleTLV::BASIC_VALUE_FLAG), value);
    appendEntry(nullptr, type, value, true);
    m_storedSize += CSingleTLV::HEADER_SIZE;
    return 0;
}

// On success the list owns the object and deletes it in releaseAll, so it must come from new and
// must not be added twice. Nothing is written to the store, which is why m_objectCount rises
// instead of m_storedSize.
long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    unsigned short type = 0;
    attribute->GetType(type);
    m_entries.push_back(Entry{attribute, type, 0, STORED_OBJECT});
    ++m_objectCount;
    return 0;
}

// A null buffer is refused with the old list intact; after that point the old list is gone, even
// if parsing fails. The buffer must not lie in this list's own store, which Clear wipes before the
// copy. Length 0 gives an empty list.
long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    Clear();
    if (length == 0) {
        return 0;
    }

    // The whole buffer is copied once into the store and each value points
    // into the copy (its headers are stored, and wiped, along with it). No
    // partial list survives a damaged buffer.
    unsigned char* copy = reserveValue(length, length);
    if (copy == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    memcpy(copy, buffer, length);
    size_t offset = 0;
    // With the basic flag clear, 00 05 00 02 AA BB reads as type 5, length 2: offset goes to 4,
    // the value fits the 2 bytes left, and offset ends at 6, equal to length. Offset does not pass
    // length, so the unsigned subtraction cannot wrap.
    while (length - offset >= CSingleTLV::HEADER_SIZE) {
        const uint16_t typeWord = readBigEndian16(copy + offset);
        const uint16_t second = readBigEndian16(copy + offset + 2);
        offset += CSingleTLV::HEADER_SIZE;
        const bool basic = (typeWord & CSingleTLV::BASIC_VALUE_FLAG) != 0;
        const size_t valueLength = basic ? 0 : second;
        // Compared with what is left instead of adding to offset, so a length running past the end
        // is caught before an entry points there.
        if (valueLength > length - offset) {
            Clear();
            return TLV_ERROR_UNEXPECTED;
        }
        appendEntry(valueLength != 0 ? copy + offset : nullptr,
                    static_cast<uint16_t>(typeWord & CSingleTLV::MAX_TYPE), second, basic);
        offset += valueLength;
    }
    // One to three bytes left: a header cut short.
    if (offset != length) {
        Clear();
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    m_storedSize = length;
    return 0;
}

// Rebuilds the list attribute by attribute, so objects in other arrive as plain values and the two
// lists share no memory. Copying onto itself must return early, or Clear would empty the source. A
// failed copy leaves this list empty.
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

// Null with length 0 asks for the size: a list with one 10-byte value returns
// TLV_ERROR_INSUFFICIENT_BUFFER and length 14. On success length becomes the number of bytes
// written.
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

    uint64_t total = serialisedSize();
    if (total > length) {
        // A list never holds 4 GiB; the clamp only keeps the answer defined.
        length = total > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }

    // Without objects the store holds the serialised list, block after
    // block: a copy per block. The sizes agreeing is the proof (an add that
    // failed half-way would leave bytes without an entry).
    if (m_objectCount == 0) {
        uint64_t inStore = 0;
        for (const Block& block : m_blocks) {
            inStore += block.used;
        }
        if (inStore == total) {
            unsigned char* out = buffer;
            for (const Block& block : m_blocks) {
                memcpy(out, block.bytes.get(), block.used);
                out += block.used;
            }
            length = static_cast<unsigned int>(total);
            return 0;
        }
    }

    // Once there are objects the blocks no longer match the list: a converted entry's old bytes
    // are still in the store, and an object's value is not. Each entry is therefore written out in
    // turn, with stored headers rebuilt.
    unsigned char* out = buffer;
    for (const Entry& entry : m_entries) {
        if (entry.object()) {
            // Goes in as the space left and is used afterwards as the bytes written. A failure
            // here leaves buffer partly filled.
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
        if (!entry.basic() && entry.lengthOrValue != 0) {
            memcpy(out, entry.value(), entry.lengthOrValue);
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

// Turns a stored entry into an object on first request, even though the method is const. The list
// keeps ownership, so the caller must not delete it; later adds do not move it, but clearing the
// list destroys it.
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
        // From here the entry counts through its object: for a 10-byte value 14 comes off, and
        // serialisedSize adds the object's current size instead. This keeps the total right if the
        // caller changes the value's length.
        m_storedSize -= sizeOf(entry);
        entry.pointer = object.release();
        entry.kind = STORED_OBJECT;
        ++m_objectCount;
    }
    *attribute = entry.object();
    return 0;
}

// Takes the first attribute of the type and, like GetSingleTLV, may convert it to an object.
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

// Copies the value out; length is updated on success or when the room is too small, and is
// otherwise left alone. A type that is not found gives TLV_ERROR_NO_ATTRIBUTE here, not the
// TLV_ERROR_NO_MORE_DATA of the reads by index.
long CTLV::GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                         unsigned int occurrence) const
{
    unsigned int index = 0;
    if (!findByType(type, occurrence, index)) {
        return TLV_ERROR_NO_ATTRIBUTE;
    }
    unsigned short foundType = 0;
    // Clamped because a plain cast would wrap: room for 70000 bytes would become 4464, and a
    // 5000-byte value would be refused.
    unsigned short room = static_cast<unsigned short>(length > 0xFFFF ? 0xFFFF : length);
    long rc = GetAttribute(index, foundType, room, buffer);
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        length = room;
    }
    return rc;
}

// Same lookup without a copy. The locals keep the caller's pointer and length untouched unless the
// read succeeds.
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

// Asks for the length without a buffer, so both success and insufficient room mean the attribute
// is there. A stored basic value answers TLV_ERROR_NOT_TLV_FIELD and gives false; the first
// occurrence decides.
bool CTLV::HasAttribute(unsigned int type) const
{
    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}

// Moves before testing, so index names the attribute already handled: 0 leads to the second one.
// At the end index has still been advanced.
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

// The end is reported together with the last attribute. Of three, reading index 2 fills the
// outputs, sets index to 3 and returns TLV_ERROR_NO_MORE_DATA, so a loop must use the outputs
// before stopping. On an empty list the same code comes from GetAttribute and index has not moved,
// which tells the cases apart.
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
    // Index stays put on failure, so after TLV_ERROR_INSUFFICIENT_BUFFER the caller can retry the
    // same attribute with a larger buffer.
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

// isBasic tells which outputs to read: value when true, length and buffer when false. Past the end
// it is false and the length form reports TLV_ERROR_NO_MORE_DATA.
long CTLV::GetNextAttribute(unsigned int& index, bool& isBasic, unsigned short& type, unsigned short& value,
                            unsigned short& length, unsigned char* buffer) const
{
    isBasic = IsBasicValue(index);
    if (isBasic) {
        return GetNextAttribute(index, type, value);
    }
    return GetNextAttribute(index, type, length, buffer);
}
