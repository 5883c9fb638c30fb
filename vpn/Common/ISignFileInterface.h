#pragma once
// A file that carries its own signature: its signed part, its signature
// block and the fields written into it at signing (signed length,
// timestamp, object name). CSignFile is the one implementation.

#include <cstdint>
#include <string>

class CCodeSignTlv;

class ISignFileInterface {
public:
    virtual ~ISignFileInterface() = default;

    virtual long Open(const char* path) = 0;
    // The signed part, a view into the loaded file.
    virtual long GetBinary(const unsigned char*& binary, uint32_t& length) const = 0;
    virtual long GetTlv(CCodeSignTlv& block) const = 0;
    virtual long SetTlv(const CCodeSignTlv& block) = 0;
    virtual long Write(const char* path) = 0;
    virtual long SetTimestamp(uint64_t timestamp) = 0;
    virtual long GetTimestamp(uint64_t& timestamp) const = 0;
    virtual long SetObjname(const std::string& name) = 0;
    virtual long GetObjname(std::string& name) const = 0;
};
