#pragma once
// An attribute list whose values are reached through the typed accessors of
// COpaqueDataAccessorBase: every value is a length-form attribute whose type
// is the accessor's id. Created only as the base of a certificate-info block.

#include "Common/TLV/TLV.h"
#include "Common/Utility/OpaqueDataAccessor/OpaqueDataAccessorBase.h"

class CSmartTLV : public CTLV, public COpaqueDataAccessorBase {
public:
    ~CSmartTLV() override;

    // Appends a copy of data as attribute id. Null data with a size, or a
    // size above 65535, gives TLV_ERROR_BAD_PARAMETER.
    long setDataHelper(unsigned int id, const unsigned char* data, unsigned long size) override;
    // Room above 65535 gives TLV_ERROR_BAD_PARAMETER; a value longer than the
    // room GLOBAL_ERROR_INSUFFICIENT_BUFFER with its length.
    long getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& size, unsigned int occurrence,
                       unsigned int reserved) override;

protected:
    CSmartTLV();
};
