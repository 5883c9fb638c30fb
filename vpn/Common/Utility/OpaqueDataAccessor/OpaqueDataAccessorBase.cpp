/*
 * Turns typed values into the raw bytes that a derived class stores and fetches through
 * setDataHelper and getDataHelper. Setters pass a pointer and a length; getters check the helper's
 * result before they interpret any bytes.
 */
#include "Common/Utility/OpaqueDataAccessor/OpaqueDataAccessorBase.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

COpaqueDataAccessorBase::~COpaqueDataAccessorBase() {}

long COpaqueDataAccessorBase::SetData(unsigned int id, const std::string& text)
{
    return setDataHelper(id, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

long COpaqueDataAccessorBase::SetData(unsigned int id, const std::vector<unsigned char>& bytes)
{
    // An empty value arrives at the helper as a null pointer with size 0, which an implementation
    // has to accept.
    return setDataHelper(id, bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

long COpaqueDataAccessorBase::setFlagData(unsigned int id, bool flag)
{
    unsigned char byte = CAbstractDataSerializer::FlagToByte(flag);
    return setDataHelper(id, &byte, 1);
}

long COpaqueDataAccessorBase::getVariableData(unsigned int id, std::vector<unsigned char>& bytes,
                                              unsigned int occurrence)
{
    unsigned long size = 0;
    // The null buffer makes this a size query: a non-empty value is expected to answer
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER and leave its length in size.
    long rc = getDataHelper(id, nullptr, size, occurrence, 0);
    if (rc != 0 && rc != GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    std::vector<unsigned char> value(size);
    if (size != 0) {
        rc = getDataHelper(id, value.data(), size, occurrence, 0);
        if (rc != 0) {
            return rc;
        }
    }
    // Swapping only after both calls succeeded keeps the caller's bytes intact on failure.
    bytes.swap(value);
    return 0;
}

long COpaqueDataAccessorBase::getVariableData(unsigned int id, std::string& text, unsigned int occurrence)
{
    std::vector<unsigned char> bytes;
    long rc = getVariableData(id, bytes, occurrence);
    if (rc != 0) {
        return rc;
    }
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return 0;
}

long COpaqueDataAccessorBase::getFlagData(unsigned int id, bool& flag, unsigned int occurrence)
{
    flag = false;
    unsigned char byte = 0;
    unsigned long size = 1;
    long rc = getDataHelper(id, &byte, size, occurrence, 0);
    if (rc != 0) {
        return rc;
    }
    // A stored value of length 0 succeeds but reads as false.
    flag = (size != 0) && CAbstractDataSerializer::ByteToFlag(byte);
    return 0;
}

// Called by getFixedData when the stored length does not fit the type: 2 bytes read into a 4-byte
// value are logged as size 2, expected 4.
long COpaqueDataAccessorBase::invalidSize(unsigned int id, unsigned long size, unsigned long expected)
{
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, 'E', "COpaqueDataAccessorBase::getDataHelper",
                           static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED), nullptr,
                           "Invalid size %lu for id %u (expected %lu)", size, id, expected);
    return GLOBAL_ERROR_UNEXPECTED;
}
