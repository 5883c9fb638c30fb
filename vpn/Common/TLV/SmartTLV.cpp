/*
 * Gives the typed accessors a bounds-checked way into the attribute list. Ids and sizes arrive in
 * wider integers than the 16-bit fields CTLV stores, so each helper checks ranges before
 * narrowing, then hands over to AddAttribute or GetInfoByType.
 */
#include "Common/TLV/SmartTLV.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {
const unsigned long MAX_VALUE_LENGTH = 0xFFFF;
}

CSmartTLV::CSmartTLV() {}

CSmartTLV::~CSmartTLV() {}

long CSmartTLV::setDataHelper(unsigned int id, const unsigned char* data, unsigned long size)
{
    if (data == nullptr && size != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSmartTLV::setDataHelper", TLV_ERROR_BAD_PARAMETER, "Buffer is NULL");
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (size > MAX_VALUE_LENGTH) {
        APPLOG_RETURN_CODE_MSG('E', "CSmartTLV::setDataHelper", TLV_ERROR_BAD_PARAMETER,
                               "Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }
    // Without this test the cast below would wrap: id 0x10001 would be stored as attribute 1.
    // AddAttribute applies its own, possibly lower, type limit afterwards.
    if (id > 0xFFFF) {
        APPLOG_RETURN_CODE_MSG('E', "CSmartTLV::setDataHelper", TLV_ERROR_BAD_PARAMETER, "Invalid id %u", id);
        return TLV_ERROR_BAD_PARAMETER;
    }
    long rc = AddAttribute(static_cast<unsigned short>(id), static_cast<unsigned short>(size), data);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::AddAttribute", rc);
    }
    return rc;
}

long CSmartTLV::getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& size,
                              unsigned int occurrence, unsigned int /*reserved*/)
{
    // A null buffer counts as no room whatever size says, which makes it a length query: a 20-byte
    // value returns GLOBAL_ERROR_INSUFFICIENT_BUFFER with size 20.
    unsigned long room = (buffer == nullptr) ? 0 : size;
    if (room > MAX_VALUE_LENGTH) {
        APPLOG_RETURN_CODE_MSG('E', "CSmartTLV::getDataHelper", TLV_ERROR_BAD_PARAMETER,
                               "Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }

    unsigned int length = static_cast<unsigned int>(room);
    long rc = GetInfoByType(id, buffer, length, occurrence);
    // Not logged, since asking for the length is normal use.
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        size = length;
        return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CTLV::GetInfoByType", rc, "id %u, occurrence %u", id, occurrence);
        return rc;
    }
    size = length;
    return 0;
}
