#pragma once
// An ordered list of attributes (CSingleTLV) and its serialised form: the
// attributes' encodings concatenated in list order, with no list header,
// count, padding or terminator. Several attributes may share a type; an
// attribute is addressed by its 0-based index or by type plus occurrence.
//
// Every lookup goes through the three virtual GetAttribute forms, so a
// derived list that overrides them (a message that decrypts its values)
// changes all lookups at once. A list is a value object used by one thread
// at a time; values are zeroed when attributes are destroyed.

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

private:
    const CSingleTLV* attributeAt(unsigned int index) const;
    // Index of the occurrence-th attribute of type; false when there is none.
    bool findByType(unsigned int type, unsigned int occurrence, unsigned int& index) const;
    void append(std::unique_ptr<CSingleTLV> attribute);
    long advanceAfterRead(unsigned int& index) const;

    // In list order. Indexed storage keeps every access by index constant
    // time, so a reader walking a full 64 KiB message stays linear.
    std::vector<std::unique_ptr<CSingleTLV>> m_attributes;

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
