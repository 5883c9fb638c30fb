#pragma once
// Base of every message exchanged with the agent service: an attribute list
// plus the message's id and type, its reply routing (the CIpcResponseInfo
// base and a response flag) and, for the messages that ask for it, an
// encryptor through which every value passes.
//
// Value encodings shared by all message classes: 16-bit numbers and flags
// are basic values; 32- and 64-bit numbers are their bytes in host order
// (the agent runs on the same machine); a narrow string is its bytes and one
// NUL; a wide string is 4-byte units and one zero unit. In an encrypted
// message every value, basic ones included, is stored encrypted and only
// types and lengths stay clear.
//
// A message is used by the one thread that builds or parses it.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/IIpcResponseCB.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/IpcMessageId.h"
#include "Common/TLV/TLV.h"
#include "CommonCrypt/IDataCrypt.h"
#include "include/ResultCodes.h"

class CCertificateInfoTlv;

class CIPCTLV : public CTLV, public CIpcResponseInfo {
public:
    // Largest frame the link carries, header included.
    static constexpr unsigned int MAX_IPC_MESSAGE_SIZE = 0xFFFF;
    // Largest attribute value.
    static constexpr unsigned int MAX_VALUE_LENGTH = 0xFFFF;

    // A message without reply routing (zero token and identifiers).
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type,
            DataCryptFactory pfCreateDataCrypt = nullptr);
    // A request whose reply is routed to pResponseCB (which may be
    // CIpcResponseInfo::MainCallbackToken()). A null callback gives
    // TLV_ERROR_BAD_PARAMETER before any encryptor is made.
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* pResponseCB,
            DataCryptFactory pfCreateDataCrypt = nullptr);
    // A reply to a received request: copies its token and identifiers.
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, const CIpcResponseInfo& request,
            DataCryptFactory pfCreateDataCrypt = nullptr);
    // A received message. The frame is the caller's; a frame whose header
    // length is not 26 is refused with TLV_ERROR_BAD_PARAMETER.
    CIPCTLV(long& result, const CIpcMessage& frame, DataCryptFactory pfCreateDataCrypt = nullptr);

    // Destroys the encryptor (the member), then the attributes (values
    // zeroed, the CTLV base).
    ~CIPCTLV() override;

    // Builds the frame to send. The caller owns it and releases it with
    // CIpcMessage::destroyIpcMessage. On failure pFrame is null.
    long getIpcMessage(CIpcMessage*& pFrame) const;

    // Appends a length-form value, encrypted when the message has an
    // encryptor. With checkSize, a value that would make the frame exceed
    // 65535 bytes is refused (TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED). The list
    // is unchanged by any refusal.
    long AddAttribute(unsigned short type, unsigned short length, const unsigned char* data, bool checkSize);
    // The list's own length-form add, without the size check. Overridden so
    // that an add through a CTLV& (a list copy included) is encrypted too:
    // a message with an encryptor never stores a value in clear.
    long AddAttribute(unsigned short type, unsigned short length, const unsigned char* data) override;
    // Appends a basic value; with an encryptor it is stored as the
    // encryption of its 2 bytes in a length-form attribute.
    long AddAttribute(unsigned short type, unsigned short value) override;

    // Without an encryptor as in CTLV. With one, the buffer form decrypts,
    // the basic form decrypts into a room of 2 bytes, and the pointer form
    // answers TLV_ERROR_NOT_IMPLEMENTED (there are no clear bytes to point at).
    long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                      unsigned char* buffer) const override;
    long GetAttribute(unsigned int index, unsigned short& type, unsigned short& value) const override;
    long GetAttribute(unsigned int index, unsigned short& type, unsigned short& length,
                      const unsigned char** pointer) const override;

    // Value = the characters and one NUL; 65535 characters or more give
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long addStringValue(unsigned short type, const std::string& value);
    // Value = (length + 1) x 4 bytes, host order, ending in a zero unit.
    long addStringValue(unsigned short type, const std::wstring& value);
    // Raw bytes; 65536 bytes or more give TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long addVectorValue(unsigned short type, const std::vector<unsigned char>& value);

    // The text of the occurrence-th attribute of type, cut at its first NUL;
    // the value's last byte (unit) always counts as the terminator. The
    // string is emptied first; an absent attribute gives TLV_ERROR_NO_ATTRIBUTE.
    long getStringValue(unsigned int type, std::string& value, unsigned int occurrence = 0) const;
    long getStringValue(unsigned int type, std::wstring& value, unsigned int occurrence = 0) const;
    // The raw bytes; an empty value gives an empty vector and success.
    long getVectorValue(unsigned short type, std::vector<unsigned char>& value,
                        unsigned int occurrence = 0) const;

    IPC_MESSAGE_ID getMessageId() const { return m_messageId; }
    IPC_MESSAGE_TYPE getMessageType() const { return m_messageType; }
    bool isResponse() const { return m_bResponse; }
    bool isEncrypted() const { return m_pDataCrypt != nullptr; }

    CIPCTLV(const CIPCTLV&) = delete;
    CIPCTLV& operator=(const CIPCTLV&) = delete;

protected:
    // Helpers for the message classes' setters and getters, written once
    // here. Each maps TLV_ERROR_NO_MORE_DATA to success, as accessors do.

    // Accessors report success where the list reports no more data.
    static long mapNoMoreData(long rc) { return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc; }

    // Texts. addString: addStringValue (an empty text is a lone NUL).
    long addString(unsigned short type, const std::string& value)
    {
        return mapNoMoreData(addStringValue(type, value));
    }
    // An empty text gives TLV_ERROR_BAD_PARAMETER and adds nothing.
    long addNonEmptyString(unsigned short type, const std::string& value);
    // The text up to its first NUL, and one NUL. Sent straight from the
    // caller's string so that no unwiped copy of a credential is left.
    long addCutString(unsigned short type, const std::string& value);
    // Strings through getStringValue.
    long getString(unsigned int type, std::string& value, unsigned int occurrence = 0) const
    {
        return mapNoMoreData(getStringValue(type, value, occurrence));
    }

    // Basic 16-bit values (numbers and enums cut to 16 bits).
    long addBasicValue(unsigned short type, unsigned short value)
    {
        return mapNoMoreData(AddAttribute(type, value));
    }
    // Reads a basic value into a number or enum, written only on success.
    template <typename T>
    long getBasicValue(unsigned int type, T& value, unsigned int occurrence = 0) const
    {
        unsigned short read = 0;
        long rc = mapNoMoreData(GetInfoByType(type, read, occurrence));
        if (rc == 0) {
            value = static_cast<T>(read);
        }
        return rc;
    }

    // Raw bytes: 65536 bytes or more give TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long addBytes(unsigned short type, const unsigned char* data, unsigned int length)
    {
        if (length > MAX_VALUE_LENGTH) {
            return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        }
        return mapNoMoreData(AddAttribute(type, static_cast<unsigned short>(length), data, false));
    }
    // Reads into the caller's buffer with the room in length, which returns
    // the value length; a null buffer with room 0 is the size query.
    long getBytes(unsigned int type, unsigned char* buffer, unsigned int& length) const
    {
        return mapNoMoreData(GetInfoByType(type, buffer, length, 0));
    }
    long addVector(unsigned short type, const std::vector<unsigned char>& value)
    {
        return mapNoMoreData(addVectorValue(type, value));
    }
    long getVector(unsigned short type, std::vector<unsigned char>& value) const
    {
        return mapNoMoreData(getVectorValue(type, value));
    }

    // Appends the value's bytes in host order (never size-checked).
    template <typename T>
    long addFixedValue(unsigned short type, const T& value)
    {
        static_assert(sizeof(T) <= MAX_VALUE_LENGTH, "fixed-width value");
        return mapNoMoreData(AddAttribute(type, static_cast<unsigned short>(sizeof(T)),
                                          reinterpret_cast<const unsigned char*>(&value), false));
    }

    // Reads the occurrence-th value of type straight into value with a room of
    // sizeof(T): a longer value gives TLV_ERROR_INSUFFICIENT_BUFFER and leaves
    // value alone; a shorter one fills only its own (low) bytes.
    template <typename T>
    long getFixedValue(unsigned int type, T& value, unsigned int occurrence = 0) const
    {
        unsigned int length = sizeof(T);
        return mapNoMoreData(
            GetInfoByType(type, reinterpret_cast<unsigned char*>(&value), length, occurrence));
    }

    // Reads an enum stored as 4 fixed bytes; value changes only on success
    // (a shorter stored value replaces only the low bytes of the current one).
    template <typename E>
    long getFixedEnum(unsigned int type, E& value) const
    {
        unsigned int read = static_cast<unsigned int>(value);
        long rc = getFixedValue(type, read);
        if (rc == 0) {
            value = static_cast<E>(read);
        }
        return rc;
    }

    // Reads a basic value into an enum, which is 0 when the read fails.
    template <typename E>
    long getBasicEnum(unsigned int type, E& value) const
    {
        unsigned short read = 0;
        long rc = mapNoMoreData(GetInfoByType(type, read, 0));
        value = static_cast<E>(rc == 0 ? read : 0);
        return rc;
    }

    // A NUL-terminated text with its NUL: null gives TLV_ERROR_BAD_PARAMETER,
    // 65535 characters or more TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long addCStringValue(unsigned short type, const char* text);

    // A 1-byte flag, 1 or 0.
    long addByteFlag(unsigned short type, bool flag);
    // Reads a 1-byte flag; value keeps its value when the attribute is
    // absent, empty or longer than 1 byte, and is true when the byte is
    // non-zero. value is never read, so it may be uninitialised.
    long getByteFlag(unsigned int type, bool& value, unsigned int occurrence = 0) const;

    // A basic-value flag, 1 or 0.
    long addBasicFlag(unsigned short type, bool flag);
    // Starts from false; true when the basic value is non-zero.
    long getBasicFlag(unsigned int type, bool& value, unsigned int occurrence = 0) const;

    // A certificate-info block serialised into one attribute. An empty block
    // gives CERTIFICATEINFO_ERROR_NO_DATA and adds nothing; Serialize logs
    // its failures, an oversized block is logged here.
    long addCertificateInfoBlock(unsigned short type, const CCertificateInfoTlv& info);
    // The first block of type into info; a present but empty value, and with
    // absentIsEmpty an absent attribute, is success and leaves info as it
    // was. Failures are logged once (Deserialize logs its own).
    long getCertificateInfoBlock(unsigned int type, CCertificateInfoTlv& info,
                                 bool absentIsEmpty = false) const;

private:
    // 26 header bytes and 4 attribute-header bytes around a value.
    static constexpr unsigned int FRAME_OVERHEAD = CIpcMessage::HEADER_LENGTH + CSingleTLV::HEADER_SIZE;

    // Makes the encryptor when a factory is given (a plain message has none).
    long createDataCrypt(DataCryptFactory pfCreateDataCrypt);
    // Encrypts a value and appends the encrypted bytes (see AddAttribute).
    long appendEncrypted(unsigned short type, const unsigned char* data, unsigned int length, bool checkSize);
    long serialisedSize(unsigned int& size) const;

    IPC_MESSAGE_ID m_messageId;
    IPC_MESSAGE_TYPE m_messageType;
    bool m_bResponse;
    // Null for a plain message. Declared last among the fields, it is
    // destroyed before the attributes of the CTLV base.
    DataCryptPtr m_pDataCrypt;
};
