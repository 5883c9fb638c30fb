#pragma once
// An ordered list of attributes (CSingleTLV) and its serialised form: the
// attributes' encodings concatenated in list order, with no list header,
// count, padding or terminator. Several attributes may share a type; an
// attribute is addressed by its 0-based index or by type plus occurrence.
//
// Every lookup goes through the three virtual GetAttribute forms, so a
// derived list that overrides them (a message that decrypts its values)
// changes all lookups at once; only the protected quick paths, for a
// derived list that holds its values in clear, read the store directly. A list is a value object used by one thread
// at a time; values are zeroed when attributes are destroyed (the list's
// value store when the list is cleared or destroyed).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/TLV/SingleTLV.h"
#include "Common/Utility/SecureWipe.h"

class CTLV {
public:
    // Defined here, as is the destructor's usual case: every message makes
    // and drops a list, and the calls would cost more than the stores.
    CTLV()
        : m_block{m_inlineValues, INLINE_VALUE_BYTES, 0},
          m_storedSize(0),
          m_objectCount(0),
          m_typesIndexed(0),
          m_cursor{false, 0, 0, 0}
    {}
    virtual ~CTLV()
    {
        // The usual list, small and without objects, only has its own block
        // to wipe (the entry list and block vector release themselves).
        if (m_objectCount == 0 && m_block.bytes == m_inlineValues) {
            SecureWipe(m_inlineValues, m_block.used);
            return;
        }
        releaseAll();
    }
    CTLV(const CTLV&) = delete;
    CTLV& operator=(const CTLV&) = delete;

    // Buffer form: copy a length-form value (see CSingleTLV).
    virtual long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                              unsigned char* buffer) const;
    // Basic form: read a basic value.
    virtual long GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const;
    // Pointer form: expose a length-form value without copying.
    virtual long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                              const unsigned char** pointer) const;
    // Appends a length-form attribute holding a copy of data.
    virtual long AddAttribute(unsigned short type, unsigned short length, const unsigned char* data);
    // Appends a basic value.
    virtual long AddAttribute(unsigned short type, unsigned short value);

    // Destroys every attribute.
    void Clear();

    // Replaces the contents by the attributes parsed from buffer. All or
    // nothing: a failed parse leaves the list empty. A null buffer is refused
    // (TLV_ERROR_INVALID_BUFFER) and keeps the contents.
    long SetTLV(const unsigned char* buffer, unsigned int length);
    // Replaces the contents by a copy of other's attributes.
    long SetTLV(const CTLV& other);

    // Serialises the list. length in: room; out: bytes written, or the size
    // needed with TLV_ERROR_INSUFFICIENT_BUFFER. A null buffer with length 0
    // is the size query.
    long GetTLV(unsigned char* buffer, unsigned int& length) const;

    // Takes ownership of attribute and appends it.
    long AddSingleTLV(CSingleTLV* attribute);

    unsigned int GetAttributeCount() const;
    bool IsBasicValue(unsigned int index) const;
    // True for an index at or beyond the count, false for one that designates
    // an attribute.
    bool IsValidHandle(unsigned int index) const;
    long GetType(unsigned int index, unsigned short& type) const;

    // The attribute object, still owned by the list. Its type must not be
    // changed through the pointer: lookups by type remember earlier matches.
    // From then on the object holds the attribute (a value pointer read
    // before keeps the old bytes until the list is cleared).
    long GetSingleTLV(unsigned int index, CSingleTLV** attribute) const;
    long GetSingleTLVByType(unsigned int type, CSingleTLV** attribute);

    // The value of the occurrence-th attribute of type (0 = the first).
    // length in: room (at most 65535 is used); out: the value length, also
    // when the room was too small. A null buffer with room 0 is the size query.
    long GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length,
                       unsigned int occurrence) const;
    long GetInfoByType(unsigned int type, const unsigned char*& pointer, unsigned int& length,
                       unsigned int occurrence) const;
    long GetInfoByType(unsigned int type, unsigned short& value, unsigned int occurrence) const;

    // True when the first attribute of type is a length-form attribute.
    bool HasAttribute(unsigned int type) const;

    // Walking a list: start at index 0, read, then NextTLV until it reports
    // TLV_ERROR_NO_MORE_DATA.
    long NextTLV(unsigned int& index) const;
    long NextTLV(unsigned int& index, unsigned short& type) const;

    // Read the attribute at index, then advance index by one. A read failure
    // leaves index unchanged; after a read, TLV_ERROR_NO_MORE_DATA tells that
    // no attribute follows.
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& value) const;
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                          unsigned char* buffer) const;
    long GetNextAttribute(unsigned int& index, unsigned short& type, unsigned short& length,
                          const unsigned char** pointer) const;
    // Either form: isBasic tells which outputs were filled (value, or length
    // and buffer). An index out of range reads as not basic.
    long GetNextAttribute(unsigned int& index, bool& isBasic, unsigned short& type, unsigned short& value,
                          unsigned short& length, unsigned char* buffer) const;

protected:
    // The first attribute of type at or after index (index then designates
    // it); false when none is left. For readers that collect every
    // attribute of a type in one walk. Inline for a list without objects,
    // where a call per record would cost more than the step.
    bool FindNextOfType(unsigned int type, unsigned int& index) const
    {
        if (m_objectCount != 0) {
            return findNextWithObjects(type, index);
        }
        const Entry* entries = m_entries.begin();
        const size_t count = m_entries.size();
        for (size_t i = index; i < count; ++i) {
            if (entries[i].type == type) {
                index = static_cast<unsigned int>(i);
                return true;
            }
        }
        return false;
    }

    // For a list without objects: calls visit(kind, value, lengthOrValue) for
    // every attribute of type in list order (from the first of a small type
    // on), until visit returns false; false when the list holds objects and
    // nothing was visited (the caller then takes the general path). One walk,
    // inline, for readers that take every record of a type.
    template <typename Visit>
    bool VisitStoredOfType(unsigned int type, Visit&& visit) const
    {
        if (m_objectCount != 0) {
            return false;
        }
        size_t start = 0;
        if (type < INDEXED_TYPES) {
            if (!hasFirstOf(type)) {
                return true;
            }
            start = m_firstOfType[type];
        }
        const Entry* entries = m_entries.begin();
        const size_t count = m_entries.size();
        for (size_t i = start; i < count; ++i) {
            const Entry& entry = entries[i];
            if (entry.type == type &&
                !visit(static_cast<StoredKind>(entry.kind), entry.value(), entry.lengthOrValue)) {
                break;
            }
        }
        return true;
    }

    // GetInfoByType for a derived list that holds every value in clear: the
    // same answers, without passing through the virtual forms (a getter's
    // usual path, where the calls cost more than the read).
    long GetStoredInfo(unsigned int type, unsigned char* buffer, unsigned int& length,
                       unsigned int occurrence) const;
    long GetStoredInfo(unsigned int type, const unsigned char*& pointer, unsigned int& length,
                       unsigned int occurrence) const;
    long GetStoredInfo(unsigned int type, unsigned short& value, unsigned int occurrence) const;

    // Quick paths for the setters and getters of a derived list that holds
    // every value in clear: inline, without a walk for the first attribute
    // of a small type, and answering as the general forms do.

    // What a lookup found: nothing, a length-form value, a basic value, or
    // an attribute held as an object (the caller then takes the general path).
    enum StoredKind
    {
        STORED_ABSENT,
        STORED_VALUE,
        STORED_BASIC,
        STORED_OBJECT
    };
    // The occurrence-th attribute of type: value and lengthOrValue are set
    // for STORED_VALUE (value null when empty) and STORED_BASIC.
    StoredKind LookupStored(unsigned int type, unsigned int occurrence, const unsigned char*& value,
                            unsigned short& lengthOrValue) const
    {
        if (occurrence != 0 || type >= INDEXED_TYPES || m_objectCount != 0) {
            return lookupStoredWalk(type, occurrence, value, lengthOrValue);
        }
        if (!hasFirstOf(type)) {
            return STORED_ABSENT;
        }
        return describe(m_entries[m_firstOfType[type]], value, lengthOrValue);
    }
    // LookupStored of the first attribute of type where that takes no call
    // (a small type in a list without objects): true with kind and the
    // fields set; false when the caller must ask LookupStored. For getters
    // whose quick path should save no registers.
    bool FirstStoredQuick(unsigned int type, StoredKind& kind, const unsigned char*& value,
                          unsigned short& lengthOrValue) const
    {
        if (type >= INDEXED_TYPES || m_objectCount != 0) {
            return false;
        }
        kind = !hasFirstOf(type) ? STORED_ABSENT
                                 : describe(m_entries[m_firstOfType[type]], value, lengthOrValue);
        return true;
    }
    // The same for the attribute at index (STORED_ABSENT beyond the count).
    StoredKind StoredAt(unsigned int index, const unsigned char*& value, unsigned short& lengthOrValue) const
    {
        if (index >= m_entries.size()) {
            return STORED_ABSENT;
        }
        return describe(m_entries[index], value, lengthOrValue);
    }

    // Appends a length-form attribute of length bytes and returns where its
    // value goes, for the caller to fill at once; null when the block being
    // filled or the entry list has no room or type is out of range, and
    // nothing was added: the caller then takes the length form of
    // AddAttribute. Makes no call, so that a caller whose other path is a
    // call keeps its quick path free of register saves.
    unsigned char* AddStoredRoom(unsigned short type, unsigned short length)
    {
        size_t size = CSingleTLV::HEADER_SIZE + length;
        if (m_block.size - m_block.used < size || m_entries.full() || type > CSingleTLV::MAX_TYPE) {
            return nullptr;
        }
        unsigned char* room = m_block.bytes + m_block.used;
        m_block.used += size;
        writeHeader(room, type, length);
        room += CSingleTLV::HEADER_SIZE;
        appendEntryInRoom(length != 0 ? room : nullptr, type, length, false);
        m_storedSize += size;
        return room;
    }
    // CTLV's length form of AddAttribute, inline when the value fits the
    // block being filled.
    long AddStored(unsigned short type, unsigned short length, const unsigned char* data)
    {
        if (data != nullptr || length == 0) {
            unsigned char* room = AddStoredRoom(type, length);
            if (room != nullptr) {
                copyValue(room, data, length);
                return 0;
            }
        }
        return CTLV::AddAttribute(type, length, data);
    }
    // CTLV's basic form of AddAttribute, inline when the block has room.
    long AddStoredBasic(unsigned short type, unsigned short value)
    {
        if (m_block.size - m_block.used < CSingleTLV::HEADER_SIZE || m_entries.full() ||
            type > CSingleTLV::MAX_TYPE) {
            return CTLV::AddAttribute(type, value);
        }
        writeHeader(m_block.bytes + m_block.used, static_cast<uint16_t>(type | CSingleTLV::BASIC_VALUE_FLAG),
                    value);
        m_block.used += CSingleTLV::HEADER_SIZE;
        appendEntryInRoom(nullptr, type, value, true);
        m_storedSize += CSingleTLV::HEADER_SIZE;
        return 0;
    }

    // GetTLV into a buffer of the list's size, inline when the store is one
    // block that reads as the whole list (a small list, the usual message).
    long WriteList(unsigned char* buffer, unsigned int& length) const
    {
        if (m_objectCount == 0 && m_fullBlocks.empty() && m_block.used == length && buffer != nullptr) {
            memcpy(buffer, m_block.bytes, length);
            return 0;
        }
        return GetTLV(buffer, length);
    }

    // The serialised size of the list (what the size query of GetTLV tells).
    uint64_t PayloadSize() const { return m_objectCount == 0 ? m_storedSize : sizeWithObjects(); }
    // The same without a call, for a list without objects; false otherwise.
    bool StoredPayloadSize(uint64_t& size) const
    {
        size = m_storedSize;
        return m_objectCount == 0;
    }

    // Most values are a few bytes (numbers, flags, short texts): two
    // fixed-size copies that may overlap are a couple of moves, where a
    // library call for each would cost more than the copy.
    static void copyValue(unsigned char* to, const unsigned char* from, size_t length)
    {
        if (length > 16 && length <= 32) {
            // Records (routes and the like) are a little over 16 bytes,
            // often just copied into the caller's variable: read in the
            // pieces such a copy stores (16 bytes, then the rest), as a read
            // across two pending stores waits until both reach the cache.
            memcpy(to, from, 16);
            copyShort(to + 16, from + 16, length - 16);
        } else {
            copyShort(to, from, length);
        }
    }
    // copyValue for at most 16 bytes (any length otherwise).
    static void copyShort(unsigned char* to, const unsigned char* from, size_t length)
    {
        if (length >= 8 && length <= 16) {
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

private:
    // One attribute. Its value lives in the list's value store, except for an
    // attribute held as a CSingleTLV object (handed over by AddSingleTLV or
    // handed out by GetSingleTLV), which then answers for it.
    // 16 bytes, so that entries are few cache lines and cheap to grow.
    struct Entry {
        // The value (null for basic and empty values), or for an object the
        // CSingleTLV, owned and deleted by Clear; plain so entries copy cheaply.
        const void* pointer;
        uint16_t type;  // bit 15 never set
        uint16_t lengthOrValue;  // L, or the basic value; 0 for an object
        uint8_t kind;  // STORED_VALUE, STORED_BASIC or STORED_OBJECT

        bool basic() const { return kind == STORED_BASIC; }
        const unsigned char* value() const { return static_cast<const unsigned char*>(pointer); }
        // Null unless the entry is an object.
        CSingleTLV* object() const
        {
            return kind == STORED_OBJECT ? static_cast<CSingleTLV*>(const_cast<void*>(pointer)) : nullptr;
        }
    };
    static_assert(sizeof(void*) != 8 || sizeof(Entry) == 16, "an entry is two words");
    // A block of the value store. Blocks never move, so a value pointer
    // stays valid until the list is cleared. The first block is the list's
    // own m_inlineValues, already in place in an empty list so that the
    // first add takes the quick path too; every other one is owned.
    struct Block {
        unsigned char* bytes;
        size_t size;
        size_t used;
    };
    // The entries in list order, contiguous: the first INLINE_ENTRIES live
    // in the list itself, so that a message's usual attributes allocate
    // nothing; beyond that one heap array, doubled as it fills. Entries are
    // plain data, left unset until written. Clearing keeps the room.
    static constexpr size_t INLINE_ENTRIES = 32;
    class EntryList {
    public:
        EntryList() : m_data(m_inline), m_size(0), m_capacity(INLINE_ENTRIES) {}
        ~EntryList()
        {
            if (m_data != m_inline) {
                delete[] m_data;
            }
        }
        EntryList(const EntryList&) = delete;
        EntryList& operator=(const EntryList&) = delete;

        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        Entry& operator[](size_t index) { return m_data[index]; }
        const Entry& operator[](size_t index) const { return m_data[index]; }
        Entry* data() { return m_data; }
        Entry* begin() { return m_data; }
        Entry* end() { return m_data + m_size; }
        const Entry* begin() const { return m_data; }
        const Entry* end() const { return m_data + m_size; }
        void clear() { m_size = 0; }
        // A new last entry, for the caller to fill.
        Entry& append()
        {
            if (m_size == m_capacity) {
                grow(m_size + 1);
            }
            return m_data[m_size++];
        }
        size_t capacity() const { return m_capacity; }
        bool full() const { return m_size == m_capacity; }
        // append for a caller that checked full() first: no call to grow.
        Entry& appendInRoom() { return m_data[m_size++]; }
        // Room for capacity entries, the present ones kept.
        void reserve(size_t capacity)
        {
            if (capacity > m_capacity) {
                grow(capacity);
            }
        }
        // For a caller that filled the entries in place up to size.
        void resize(size_t size) { m_size = size; }

    private:
        void grow(size_t needed);

        Entry* m_data;
        size_t m_size;
        size_t m_capacity;
        Entry m_inline[INLINE_ENTRIES];
    };

    // Nothing held and the indexes as a new list has them.
    bool isPristine() const
    {
        return m_entries.empty() && m_block.bytes == m_inlineValues && m_block.used == 0;
    }
    // Destroys the objects and wipes and frees the value store; the
    // indexes and counts are left to Clear (the destructor needs no reset).
    void releaseAll();
    const Entry* entryAt(unsigned int index) const;
    static unsigned short typeOf(const Entry& entry);
    static unsigned int sizeOf(const Entry& entry);
    // Room for length value bytes in the store; null when memory ran out.
    // Inline while the block being filled has room (a parse into a new
    // list, most adds); a new block is newBlock's work.
    unsigned char* reserveValue(size_t length, size_t blockSize)
    {
        if (m_block.size - m_block.used >= length) {
            unsigned char* room = m_block.bytes + m_block.used;
            m_block.used += length;
            return room;
        }
        return newBlock(length, blockSize);
    }
    unsigned char* newBlock(size_t length, size_t blockSize);
    // Wipes a block's used bytes and frees it unless it is m_inlineValues.
    void releaseBlock(Block& block);
    // Appends a stored (not object) entry, fields written in place: an
    // entry built aside and copied in is read back wider than it was
    // written, which stalls the copy. Inline: called for every attribute
    // added or parsed, where a call would cost about as much as the work.
    void appendEntry(const unsigned char* value, uint16_t type, uint16_t lengthOrValue, bool basic)
    {
        fillEntry(m_entries.append(), value, type, lengthOrValue, basic);
    }
    // The same when the entry list is known not to be full.
    void appendEntryInRoom(const unsigned char* value, uint16_t type, uint16_t lengthOrValue, bool basic)
    {
        fillEntry(m_entries.appendInRoom(), value, type, lengthOrValue, basic);
    }
    void fillEntry(Entry& entry, const unsigned char* value, uint16_t type, uint16_t lengthOrValue,
                   bool basic)
    {
        entry.pointer = value;
        entry.type = type;
        entry.lengthOrValue = lengthOrValue;
        entry.kind = static_cast<uint8_t>(basic ? STORED_BASIC : STORED_VALUE);
        noteType(type, m_entries.size() - 1);
    }
    // An attribute header, big-endian: the type word, then the length or
    // the basic value.
    // Composed aside and stored at once: byte stores through p may alias
    // the list's own fields, which would then be reloaded after each one.
    // One 32-bit word, turned big-endian with one instruction.
    static void writeHeader(unsigned char* p, uint16_t typeWord, uint16_t second)
    {
        uint32_t header = (static_cast<uint32_t>(typeWord) << 16) | second;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        header = __builtin_bswap32(header);
#endif
        memcpy(p, &header, sizeof(header));
    }
    static StoredKind describe(const Entry& entry, const unsigned char*& value, unsigned short& lengthOrValue)
    {
        // An object's fields are set too (pointer and 0); the caller ignores them.
        value = static_cast<const unsigned char*>(entry.pointer);
        lengthOrValue = entry.lengthOrValue;
        return static_cast<StoredKind>(entry.kind);
    }
    StoredKind lookupStoredWalk(unsigned int type, unsigned int occurrence, const unsigned char*& value,
                                unsigned short& lengthOrValue) const;
    uint64_t sizeWithObjects() const;
    bool findNextWithObjects(unsigned int type, unsigned int& index) const;
    // Index of the occurrence-th attribute of type; false when there is none.
    bool findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const;
    // findByType with its usual case, the first of a small type in a list
    // without objects, answered inline from the index.
    bool findByTypeQuick(unsigned int type, unsigned int occurrence, unsigned int& index) const
    {
        if (occurrence != 0 || type >= INDEXED_TYPES || m_objectCount != 0) {
            return findByType(type, occurrence, index);
        }
        if (!hasFirstOf(type)) {
            return false;
        }
        index = m_firstOfType[type];
        return true;
    }
    long advanceAfterRead(unsigned int& index) const;
    // The two GetInfoByType value forms; viaVirtual: read through the
    // virtual GetAttribute forms, else through this class's own.
    long readInfo(unsigned int type, unsigned char* buffer, unsigned int& length, unsigned int occurrence,
                  bool viaVirtual) const;
    long readInfo(unsigned int type, unsigned short& value, unsigned int occurrence, bool viaVirtual) const;
    long readInfo(unsigned int type, const unsigned char*& pointer, unsigned int& length,
                  unsigned int occurrence, bool viaVirtual) const;

    // Contiguous, so a reader walking a full 64 KiB message stays linear.
    // Mutable because GetSingleTLV may turn an entry into an object.
    mutable EntryList m_entries;
    // The attributes as they serialise, header and value, back to back and
    // in list order (an object's bytes excepted), so that serialising is a
    // copy per block; zeroed before every release. The block being filled
    // is a member, and the first one is m_inlineValues, so that a small list
    // (most parsed messages) allocates nothing for its values; the blocks it
    // outgrew wait in m_fullBlocks. While m_block is m_inlineValues no block
    // was outgrown: m_fullBlocks is empty (checked without reading it).
    static constexpr size_t INLINE_VALUE_BYTES = 512;
    Block m_block;
    std::vector<Block> m_fullBlocks;
    unsigned char m_inlineValues[INLINE_VALUE_BYTES];
    // Serialised size of the entries that are not objects, kept as they are
    // added so that a size query (and a size-checked add) is constant time.
    mutable uint64_t m_storedSize;
    // Entries held as objects, whose size is read from them.
    mutable unsigned int m_objectCount;

    // Where the first attribute of each small type sits, so that a getter
    // finds its attribute without walking the list; the message classes use
    // only small types. A slot counts only while its bit in m_typesIndexed
    // is set: a new or cleared list resets one word instead of every slot,
    // and a slot is written before it is first read.
    static constexpr unsigned int INDEXED_TYPES = 64;
    static_assert(INDEXED_TYPES <= 64, "one bit per indexed type");
    bool hasFirstOf(unsigned int type) const { return ((m_typesIndexed >> type) & 1) != 0; }
    // Called right after the entry of type at index is appended.
    void noteType(unsigned short type, size_t index)
    {
        if (type < INDEXED_TYPES && !hasFirstOf(type)) {
            m_firstOfType[type] = static_cast<uint32_t>(index);
            m_typesIndexed |= uint64_t{1} << type;
        }
    }
    uint64_t m_typesIndexed;
    uint32_t m_firstOfType[INDEXED_TYPES];

    // The last match of findByType, so that a reader asking for occurrence
    // 0, 1, 2 ... of one type resumes after the previous match instead of
    // walking from the head each time. Appends keep it valid; Clear drops it.
    struct Cursor {
        bool valid;
        unsigned int type;
        unsigned int occurrence;
        unsigned int index;
    };
    mutable Cursor m_cursor;
};
