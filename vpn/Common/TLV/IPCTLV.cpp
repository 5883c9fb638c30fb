/*
 * Turns typed values into list attributes and the list into a frame to send, and takes a received
 * frame apart again. The add helpers reduce a value to bytes and hand them to AddAttribute, which
 * stores them as they are or routes them through appendEncrypted. Most variable-length getters ask
 * for the size with a null buffer first and read on a second call. Which path is taken depends on
 * m_pDataCrypt, set once during construction. Constructors report through their result argument,
 * so a caller has to check it before using the object.
 */
#include "Common/TLV/IPCTLV.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "Common/Logging/AppLog.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

// The wide-string helpers compute lengths with sizeof(wchar_t), so a platform with 2-byte wchar_t
// would write a different encoding; the build stops there instead.
static_assert(sizeof(wchar_t) == 4, "wide strings travel as 4-byte units");

// The object exists even when result is non-zero. After a failed factory m_pDataCrypt stays null,
// and adds would then take the plain path, so a failed message must be dropped.
CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, DataCryptFactory pfCreateDataCrypt)
    : m_messageId(id), m_messageType(type), m_bResponse(false)
{
    result = createDataCrypt(pfCreateDataCrypt);
}

CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* pResponseCB,
                 DataCryptFactory pfCreateDataCrypt)
    : m_messageId(id), m_messageType(type), m_bResponse(false)
{
    if (pResponseCB == nullptr) {
        result = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    SetRequesterToken(pResponseCB);
    result = createDataCrypt(pfCreateDataCrypt);
}

// The base copy brings over the token and identifiers that lead the reply back to its requester.
// The response flag set here is passed on when getIpcMessage builds the frame.
CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, const CIpcResponseInfo& request,
                 DataCryptFactory pfCreateDataCrypt)
    : CIpcResponseInfo(request), m_messageId(id), m_messageType(type), m_bResponse(true)
{
    result = createDataCrypt(pfCreateDataCrypt);
}

// The id and type set in the initialiser list are placeholders; they remain only if the header is
// refused, because the real ones are read after that test.
CIPCTLV::CIPCTLV(long& result, const CIpcMessage& frame, DataCryptFactory pfCreateDataCrypt)
    : m_messageId(MESSAGE_ID_MESSAGE_TYPE_BITMAP), m_messageType(MESSAGE_TYPE_ACKNOWLEDGE), m_bResponse(false)
{
    // The payload is sized and located by the header; a header length other
    // than 26 means the frame is not one we can read safely.
    if (frame.getHeaderLength() != CIpcMessage::HEADER_LENGTH) {
        result = TLV_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE_MSG('E', "CIpcMessage::getHeaderLength", result, "header length %u",
                               static_cast<unsigned int>(frame.getHeaderLength()));
        return;
    }

    // Bytes 8-23, read in place.
    SetRequesterToken(frame.getRequesterToken());
    SetRequestId(frame.getRequestId());
    SetTrackerId(frame.getTrackerId());
    m_messageType = frame.getMessageType();
    m_messageId = frame.getMessageId();
    // A parsed message never records the response bit: the transport has
    // already routed the reply.

    result = createDataCrypt(pfCreateDataCrypt);
    // Stops before the payload is parsed: without the encryptor it asked for, the message would
    // hand out stored bytes as if they were clear. The list stays empty.
    if (result != 0) {
        return;
    }

    // A frame without payload is a valid message with no attributes, so result stays 0 and the
    // list is not touched.
    if (frame.getPayloadLength() != 0) {
        result = SetTLV(frame.getPayload(), frame.getPayloadLength());
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CTLV::SetTLV", result);
        }
    }
}

CIPCTLV::~CIPCTLV() {}

// A null factory is success and leaves a plain message. Otherwise m_pDataCrypt is set only when
// the factory both returns 0 and delivers an object.
long CIPCTLV::createDataCrypt(DataCryptFactory pfCreateDataCrypt)
{
    if (pfCreateDataCrypt == nullptr) {
        return 0;
    }
    IDataCrypt* pDataCrypt = nullptr;
    long rc = pfCreateDataCrypt(pDataCrypt);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "IDataCrypt::PFDataCryptCreate", rc);
        // A factory can fail after it has made an object. m_pDataCrypt does not own it yet, so it
        // has to be destroyed here or it would leak.
        if (pDataCrypt != nullptr) {
            pDataCrypt->DestroyDataCrypt();
        }
        return rc;
    }
    // Success without an object counts as an error; accepting it would leave a message that was
    // meant to be encrypted storing its values in clear.
    if (pDataCrypt == nullptr) {
        APPLOG_RETURN_CODE('E', "IDataCrypt::PFDataCryptCreate", TLV_ERROR_NULL_POINTER);
        return TLV_ERROR_NULL_POINTER;
    }
    m_pDataCrypt.reset(pDataCrypt);
    return 0;
}

// Asks GetTLV for the size by offering no buffer. TLV_ERROR_INSUFFICIENT_BUFFER is the expected
// answer when there is something to write, with the needed bytes in size, so it becomes success;
// other results pass through.
long CIPCTLV::serialisedSize(unsigned int& size) const
{
    size = 0;
    long rc = GetTLV(nullptr, size);
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        return 0;
    }
    return rc;
}

// Works in two passes: measure the list, build a frame with that much payload room, then serialise
// into it. The list must not change between the passes, or the measured length no longer fits.
long CIPCTLV::getIpcMessage(CIpcMessage*& pFrame) const
{
    pFrame = nullptr;

    // The frame refuses anything past 65535 bytes.
    unsigned int payloadLength = 0;
    long rc = serialisedSize(payloadLength);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
        return rc;
    }
    CIpcMessage* frame = nullptr;
    rc = CIpcMessage::buildIpcMessage(frame, payloadLength, m_messageId, m_messageType, *this, m_bResponse);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcMessage::buildIpcMessage", rc);
        return rc;
    }

    if (payloadLength != 0) {
        // GetTLV takes the room and returns a length through the same variable, so it gets a copy.
        unsigned int written = payloadLength;
        rc = GetTLV(frame->getPayload(), written);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
            // The frame still belongs to this method here. pFrame is assigned only once the
            // payload is complete, so a caller never receives a half-filled frame.
            frame->destroyIpcMessage();
            return rc;
        }
    }
    pFrame = frame;
    return 0;
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* data,
                           bool checkSize)
{
    // The size check is left to appendEncrypted, because the length that counts is that of the
    // encrypted bytes, not the clear length given here.
    if (m_pDataCrypt != nullptr) {
        return appendEncrypted(type, data, length, checkSize);
    }

    if (checkSize) {
        unsigned int size = 0;
        long rc = serialisedSize(size);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
            return rc;
        }
        // FRAME_OVERHEAD is 26 + 4 = 30. With 100 bytes already in the list, a value of 65405
        // gives exactly 65535 and passes, while 65406 is refused. The 64-bit sum cannot wrap.
        if (static_cast<uint64_t>(size) + length + FRAME_OVERHEAD > MAX_IPC_MESSAGE_SIZE) {
            return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
        }
    }
    // The class name is needed: an unqualified call would pick the three-argument override below,
    // which calls back into this method without end.
    return CTLV::AddAttribute(type, length, data);
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* data)
{
    return AddAttribute(type, length, data, false);
}

// Measures the list if asked, encrypts, checks the encrypted length and only then appends, so each
// early return leaves the list as it was.
long CIPCTLV::appendEncrypted(unsigned short type, const unsigned char* data, unsigned int length,
                              bool checkSize)
{
    unsigned int size = 0;
    if (checkSize) {
        long rc = serialisedSize(size);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTLV::GetTLV", rc);
            return rc;
        }
    }

    unsigned char* output = nullptr;
    uint32_t encryptedLength = 0;
    long rc = m_pDataCrypt->EncryptDataAlloc(data, length, output, encryptedLength);
    // Owned before the result is looked at: a failing encryptor may still
    // have handed out a buffer.
    CryptBuffer encrypted(output, CCryptBufferFree(*m_pDataCrypt, false));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "IDataCrypt::EncryptDataAlloc", rc);
        return rc;
    }
    // The length is cut to 16 bits for the list below. Without this test 65536 encrypted bytes
    // would be stored as length 0.
    if (encryptedLength > MAX_VALUE_LENGTH) {
        rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        APPLOG_RETURN_CODE_MSG('E', "IDataCrypt::EncryptDataAlloc", rc, "Obfuscated value is greater 64K");
        return rc;
    }
    if (checkSize && static_cast<uint64_t>(size) + encryptedLength + FRAME_OVERHEAD > MAX_IPC_MESSAGE_SIZE) {
        return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    }
    // Calls the base version directly, since the override would encrypt the bytes a second time.
    // The encrypted buffer is released after this call returns.
    return CTLV::AddAttribute(type, static_cast<unsigned short>(encryptedLength), encrypted.get());
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short value)
{
    if (m_pDataCrypt == nullptr) {
        return CTLV::AddAttribute(type, value);
    }
    // The number goes through the encryptor as its 2 bytes in host order, the form the basic
    // GetAttribute copies back. The clear copy is wiped whether or not the append succeeded.
    unsigned char bytes[sizeof(value)];
    memcpy(bytes, &value, sizeof(value));
    long rc = appendEncrypted(type, bytes, sizeof(bytes), false);
    SecureWipe(bytes, sizeof(bytes));
    return rc;
}

// In an encrypted message this decrypts the whole value on each call, a size query included,
// because the clear length is known only afterwards. On input length is the room in buffer, on
// output the clear length.
long CIPCTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                           unsigned char* buffer) const
{
    if (m_pDataCrypt == nullptr) {
        return CTLV::GetAttribute(index, type, length, buffer);
    }

    unsigned short storedType = 0;
    unsigned short storedLength = 0;
    const unsigned char* stored = nullptr;
    // Uses the base pointer form to reach the stored bytes; this class's own pointer form answers
    // TLV_ERROR_NOT_IMPLEMENTED once there is an encryptor.
    long rc = CTLV::GetAttribute(index, storedType, storedLength, &stored);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::GetAttribute", rc);
        return rc;
    }

    unsigned char* output = nullptr;
    uint32_t decryptedLength = 0;
    rc = m_pDataCrypt->DecryptDataAlloc(stored, storedLength, output, decryptedLength);
    // Wiped when released: the clear value may be a credential.
    CryptBuffer decrypted(output, CCryptBufferFree(*m_pDataCrypt, true));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "IDataCrypt::DecryptData", rc);
        return rc;
    }
    if (decryptedLength > MAX_VALUE_LENGTH) {
        rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        APPLOG_RETURN_CODE_MSG('E', "IDataCrypt::DecryptDataAlloc", rc, "unobfuscated value is greater 64K");
        return rc;
    }

    // The room must be saved before length is overwritten. For a 10-byte value and a null buffer,
    // room is 0, length becomes 10 and the result is TLV_ERROR_INSUFFICIENT_BUFFER; a second call
    // with 10 bytes of room copies it. An empty value succeeds even with a null buffer.
    unsigned short room = (buffer == nullptr) ? 0 : length;
    // The length is the answer to a size query as well as to a read.
    length = static_cast<unsigned short>(decryptedLength);
    if (decryptedLength > room) {
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (decryptedLength != 0) {
        memcpy(buffer, decrypted.get(), decryptedLength);
    }
    // Written only on success; after a size query or a failure the caller's type is unchanged.
    type = storedType;
    return 0;
}

long CIPCTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const
{
    if (m_pDataCrypt == nullptr) {
        return CTLV::GetAttribute(index, type, value);
    }
    unsigned char bytes[sizeof(value)] = {0, 0};
    unsigned short length = sizeof(bytes);
    long rc = GetAttribute(index, type, length, bytes);
    // A clear value longer than 2 bytes cannot have come from a basic add, so the buffer error is
    // reported as a wrong kind of attribute.
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        return TLV_ERROR_NOT_TV_FIELD;
    }
    if (rc == 0) {
        memcpy(&value, bytes, sizeof(value));
    }
    SecureWipe(bytes, sizeof(bytes));
    return rc;
}

long CIPCTLV::GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                           const unsigned char** pointer) const
{
    if (m_pDataCrypt == nullptr) {
        return CTLV::GetAttribute(index, type, length, pointer);
    }
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CIPCTLV::addStringValue(unsigned short type, const std::string& value)
{
    // One byte is kept for the NUL: 65534 characters make 65535 bytes and fit, 65535 characters do
    // not. Embedded NULs are stored, but getStringValue stops at the first one.
    if (value.size() >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return AddAttribute(type, static_cast<unsigned short>(value.size() + 1),
                        reinterpret_cast<const unsigned char*>(value.c_str()), false);
}

long CIPCTLV::addStringValue(unsigned short type, const std::wstring& value)
{
    // Computed in 64 bits before the cut to 16. The limit is 16382 characters, (16382 + 1) x 4 =
    // 65532 bytes; one more gives 65536 and is refused.
    uint64_t bytes = (static_cast<uint64_t>(value.size()) + 1) * sizeof(wchar_t);
    if (bytes > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return AddAttribute(type, static_cast<unsigned short>(bytes),
                        reinterpret_cast<const unsigned char*>(value.c_str()), false);
}

long CIPCTLV::addVectorValue(unsigned short type, const std::vector<unsigned char>& value)
{
    // No terminator is added, so the full 65535 bytes are available, one more than for a narrow
    // text.
    if (value.size() > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return AddAttribute(type, static_cast<unsigned short>(value.size()),
                        value.empty() ? nullptr : value.data(), false);
}

long CIPCTLV::getStringValue(unsigned int type, std::string& value, unsigned int occurrence) const
{
    value.clear();

    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    // With no room offered, only this code means there are bytes to fetch. An empty value ends
    // here with success and an empty string, an absent one with its error.
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[length]);
    if (!buffer) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    unsigned int room = length;
    rc = GetInfoByType(type, buffer.get(), room, occurrence);
    if (rc == 0 && room != 0) {
        // Forces a terminator onto the last byte. The bytes "abc" plus NUL give "abc", and "abcd"
        // without a NUL also gives "abc".
        buffer[room - 1] = '\0';
        const char* text = reinterpret_cast<const char*>(buffer.get());
        value.assign(text, strnlen(text, room));
    }
    // The text may be a credential.
    SecureWipe(buffer.get(), length);
    return rc;
}

long CIPCTLV::getStringValue(unsigned int type, std::wstring& value, unsigned int occurrence) const
{
    value.clear();

    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }

    // Whole units only; a trailing partial unit is ignored.
    unsigned int units = length / sizeof(wchar_t);
    // The extra unit takes in a trailing partial one. A 10-byte value has 2 whole units and gets a
    // 12-byte buffer, so all 10 bytes can be copied without overrun.
    unsigned int bufferUnits = units + 1;
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[bufferUnits]());
    if (!buffer) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    unsigned int room = length;
    rc = GetInfoByType(type, reinterpret_cast<unsigned char*>(buffer.get()), room, occurrence);
    // A value of 1 to 3 bytes has no whole unit; it reads as an empty string with success, and the
    // index below never goes under zero.
    if (rc == 0 && units != 0) {
        buffer[units - 1] = L'\0';
        value.assign(buffer.get(), wcsnlen(buffer.get(), units));
    }
    SecureWipe(buffer.get(), bufferUnits * sizeof(wchar_t));
    return rc;
}

long CIPCTLV::getVectorValue(unsigned short type, std::vector<unsigned char>& value,
                             unsigned int occurrence) const
{
    value.clear();

    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    value.resize(length);
    unsigned int room = length;
    rc = GetInfoByType(type, value.data(), room, occurrence);
    // A failed second read must not leave the zero bytes from resize looking like a value.
    if (rc != 0) {
        value.clear();
    }
    return rc;
}

long CIPCTLV::addCStringValue(unsigned short type, const char* text)
{
    if (text == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // Bounded: a text without terminator within the limit is refused, not
    // scanned to its end.
    size_t length = strnlen(text, MAX_VALUE_LENGTH);
    if (length >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return mapNoMoreData(AddAttribute(type, static_cast<unsigned short>(length + 1),
                                      reinterpret_cast<const unsigned char*>(text), false));
}

long CIPCTLV::addNonEmptyString(unsigned short type, const std::string& value)
{
    if (value.empty()) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return addString(type, value);
}

// For the five characters "ab", NUL, "cd" the length is 2 and 3 bytes are stored, where
// addStringValue would store 6.
long CIPCTLV::addCutString(unsigned short type, const std::string& value)
{
    // c_str() provides the NUL at the cut: the first embedded one or the
    // terminator.
    size_t length = strnlen(value.c_str(), value.size());
    if (length >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return mapNoMoreData(AddAttribute(type, static_cast<unsigned short>(length + 1),
                                      reinterpret_cast<const unsigned char*>(value.c_str()), false));
}

// Stored as one length-form byte, so it pairs with getByteFlag; addBasicFlag stores a 16-bit value
// and pairs with getBasicFlag.
long CIPCTLV::addByteFlag(unsigned short type, bool flag)
{
    unsigned char byte = flag ? 1 : 0;
    return mapNoMoreData(AddAttribute(type, 1, &byte, false));
}

long CIPCTLV::getByteFlag(unsigned int type, bool& value, unsigned int occurrence) const
{
    // value is only ever written: the caller's variable may be uninitialised
    // and must keep whatever it holds unless a flag byte is read.
    unsigned char byte = 0;
    unsigned int length = 1;
    long rc = GetInfoByType(type, &byte, length, occurrence);
    // length holds the room before the call and the value's length after it. An empty value
    // returns 0 with length 0, so the caller gets success and an unchanged flag.
    if (rc == 0 && length == 1) {
        value = (byte != 0);
    }
    return mapNoMoreData(rc);
}

long CIPCTLV::addBasicFlag(unsigned short type, bool flag)
{
    return mapNoMoreData(AddAttribute(type, static_cast<unsigned short>(flag ? 1 : 0)));
}

long CIPCTLV::getBasicFlag(unsigned int type, bool& value, unsigned int occurrence) const
{
    // Unlike getByteFlag, a failed read leaves false here, so a caller that wants another default
    // must test the result.
    value = false;
    unsigned short basic = 0;
    long rc = GetInfoByType(type, basic, occurrence);
    if (rc == 0) {
        value = (basic != 0);
    }
    return mapNoMoreData(rc);
}

long CIPCTLV::addCertificateInfoBlock(unsigned short type, const CCertificateInfoTlv& info)
{
    std::vector<unsigned char> data;
    long rc = info.Serialize(data);
    if (rc != 0) {
        return rc;  // Serialize logs its own failures
    }
    // addVectorValue would refuse the same sizes, but silently; testing first gets the failure
    // logged.
    if (data.size() > MAX_VALUE_LENGTH) {
        rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::Serialize", rc);
        return rc;
    }
    return mapNoMoreData(addVectorValue(type, data));
}

long CIPCTLV::getCertificateInfoBlock(unsigned int type, CCertificateInfoTlv& info, bool absentIsEmpty) const
{
    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    // Tested before the general error branch so that an optional block that is missing is not
    // logged as a failure.
    if (rc == TLV_ERROR_NO_ATTRIBUTE && absentIsEmpty) {
        return 0;
    }
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        // Success here is a present but empty value: nothing to take over.
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTLV::GetInfoByType", rc);
        }
        return rc;
    }
    // Sized from the first query; length then goes back in as the room for the actual read.
    std::vector<unsigned char> data(length, 0);
    rc = mapNoMoreData(GetInfoByType(type, data.data(), length, 0));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTLV::GetInfoByType", rc);
        return rc;
    }
    // Deserialize logs its own failure.
    return info.Deserialize(data);
}
