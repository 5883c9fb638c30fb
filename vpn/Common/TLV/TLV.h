#pragma once
// An ordered list of attributes (CSingleTLV) and its serialised form: the
// attributes' encodings concatenated in list order, with no list header,
// count, padding or terminator. Several attributes may share a type; an
// attribute is addressed by its 0-based index or by type plus occurrence.
//
// Every lookup goes through the three virtual GetAttribute forms, so a
// derived list that overrides them (a message that decrypts its values)
// changes all lookups at once. A list is a value object used by one thread
// at a time; values are zeroed when attributes are destroyed (the list's
// value store when the list is cleared or destroyed).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common/TLV/SingleTLV.h"

class CTLV {
public:
    CTLV();
    virtual ~CTLV();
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
    // attribute of a type in one walk.
    bool FindNextOfType(unsigned int type, unsigned int& index) const;

private:
    // How an entry holds its attribute.
    enum StoredKind : uint8_t
    {
        STORED_VALUE,  // a length-form value in the value store
        STORED_BASIC,  // a basic value, in the entry itself
        STORED_OBJECT  // a CSingleTLV object, which answers for it
    };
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
        StoredKind kind;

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
    // stays valid until the list is cleared.
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        size_t size;
        size_t used;
    };

    // Destroys the objects and wipes and frees the value store.
    void releaseAll();
    const Entry* entryAt(unsigned int index) const;
    static unsigned short typeOf(const Entry& entry);
    static unsigned int sizeOf(const Entry& entry);
    // Room for length bytes at the end of the store, in a new block of at
    // least blockSize bytes (0: the store's own choice) when the last block
    // has too little; null when memory ran out.
    unsigned char* reserveValue(size_t length, size_t blockSize);
    // Appends a stored (not object) entry.
    void appendEntry(const unsigned char* value, uint16_t type, uint16_t lengthOrValue, bool basic);
    // The serialised size of the list (what the size query of GetTLV tells).
    uint64_t serialisedSize() const;
    // Index of the occurrence-th attribute of type; false when there is none.
    bool findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const;
    long advanceAfterRead(unsigned int& index) const;

    // In list order and contiguous, so a reader walking a full 64 KiB
    // message stays linear. Mutable because GetSingleTLV may turn an entry
    // into an object.
    mutable std::vector<Entry> m_entries;
    // The attributes as they serialise, header and value, back to back and
    // in list order (an object's bytes excepted), so that serialising is a
    // copy per block; zeroed before every release. The last block is the
    // one being filled.
    std::vector<Block> m_blocks;
    // Serialised size of the entries that are not objects, kept as they are
    // added so that a size query (and a size-checked add) is constant time.
    mutable uint64_t m_storedSize;
    // Entries held as objects, whose size is read from them.
    mutable unsigned int m_objectCount;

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
