#pragma once
// Typed get and set of the values of a block of opaque data addressed by
// numeric ids (a certificate-info block). A derived class supplies the two
// raw helpers; the typed accessors here are built on them:
//   texts     their bytes, no NUL
//   bytes     as given
//   4/8-byte  the value's bytes in host order
//   flags     one byte 1 or 0
// Failures of the helpers are logged by the helpers and returned unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Utility/AbstractDataSerializer/AbstractDataSerializer.h"

class COpaqueDataAccessorBase {
public:
    virtual ~COpaqueDataAccessorBase();

    // Appends a value of size bytes under id (a second set adds a second
    // occurrence).
    virtual long setDataHelper(unsigned int id, const unsigned char* data, unsigned long size) = 0;
    // Reads the occurrence-th value of id. size in: room (a null buffer counts
    // as room 0: the size query); out: the value length. A value longer than
    // the room gives GLOBAL_ERROR_INSUFFICIENT_BUFFER. The last argument is
    // unused.
    virtual long getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& size,
                               unsigned int occurrence, unsigned int reserved) = 0;

    long SetData(unsigned int id, const std::string& text);
    long SetData(unsigned int id, const std::vector<unsigned char>& bytes);

    // A 4- or 8-byte value.
    template <typename T>
    long setFixedData(unsigned int id, const T& value)
    {
        unsigned char bytes[sizeof(T)];
        CAbstractDataSerializer::ToBytes(value, bytes);
        return setDataHelper(id, bytes, sizeof(T));
    }
    long setFlagData(unsigned int id, bool flag);

    // On failure the output is left as it was.
    long getVariableData(unsigned int id, std::vector<unsigned char>& bytes, unsigned int occurrence = 0);
    long getVariableData(unsigned int id, std::string& text, unsigned int occurrence = 0);

    // A stored length other than sizeof(T) gives GLOBAL_ERROR_UNEXPECTED.
    template <typename T>
    long getFixedData(unsigned int id, T& value, unsigned int occurrence = 0)
    {
        unsigned char bytes[sizeof(T)] = {};
        unsigned long size = sizeof(T);
        long rc = getDataHelper(id, bytes, size, occurrence, 0);
        if (rc != 0) {
            return rc;
        }
        if (!CAbstractDataSerializer::FromBytes(bytes, size, value)) {
            return invalidSize(id, size, sizeof(T));
        }
        return 0;
    }

    // Starts from false; true when the byte is non-zero.
    long getFlagData(unsigned int id, bool& flag, unsigned int occurrence = 0);

private:
    static long invalidSize(unsigned int id, unsigned long size, unsigned long expected);
};
