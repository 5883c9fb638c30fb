// The PKCS#7 wrapping of SCEP requests and the reading of the CA's CertRep.

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/OpensslUtility.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

// Bytes in the sender nonce that pkcs7_wrap makes for a request without one.
const int kNonceLength = 16;
// Validity of the self-signed signer certificate of a request.
const long kSignerValiditySeconds = 525600;

// SCEP carries its numeric attributes as decimal text, so message type 19 travels as the two
// characters 1 and 9.
std::string Decimal(int value) { return std::to_string(value); }

// DER of a SEQUENCE around the given content.
bool WrapSequence(const std::string& content, unsigned char** out, int* outLength)
{
    // 0x30 is the tag of a constructed SEQUENCE. A content length below 128 follows it as a single
    // byte.
    std::string der(1, '\x30');
    size_t length = content.size();
    if (length < 0x80) {
        der.push_back(static_cast<char>(length));
    } else {
        // Longer contents need the long form: a byte with the top bit set that counts the length
        // octets, then those octets, highest first. The loop takes the low byte each time and puts
        // it in front, so 300 (0x012C) becomes 82 01 2C. It stops when nothing is left, which
        // keeps out the leading zero octets DER forbids.
        std::string octets;
        for (size_t l = length; l != 0; l >>= 8) {
            octets.insert(octets.begin(), static_cast<char>(l & 0xFF));
        }
        der.push_back(static_cast<char>(0x80 | octets.size()));
        der += octets;
    }
    der += content;
    *out = static_cast<unsigned char*>(memdup(der.data(), static_cast<int>(der.size())));
    *outLength = static_cast<int>(der.size());
    // The length is set even when the copy failed, so the caller has to go by this result.
    return *out != nullptr;
}

// The DER of an object in the library's own allocation, released with
// free() like every buffer it hands out; its length, or 0.
template <typename T>
int EncodeDer(int (*encode)(const T*, unsigned char**), const T* object, ScepBytesPtr& out)
{
    // An i2d function called with a null output only measures. The first call gives the size to
    // allocate and the second one writes.
    int length = object != nullptr ? encode(object, nullptr) : 0;
    if (length <= 0) {
        return 0;
    }
    ScepBytesPtr bytes(static_cast<unsigned char*>(malloc(static_cast<size_t>(length))));
    // i2d moves the pointer it is given past the bytes written, so it gets a cursor of its own
    // while the holder keeps the start of the allocation for free().
    unsigned char* cursor = bytes.get();
    if (bytes == nullptr || encode(object, &cursor) != length) {
        return 0;
    }
    // Reached only when the encoding is complete; on failure the caller's holder keeps what it
    // had.
    out = std::move(bytes);
    return length;
}

// DER of an IssuerAndSerial with the issuer name and serial number.
int IssuerAndSerialDer(X509_NAME* issuer, long serial, ScepBytesPtr& out)
{
    // X509_NAME_set stores a copy of the issuer, so the name passed in still belongs to its
    // certificate after this structure is freed.
    Pkcs7IssuerAndSerialPtr ias(PKCS7_ISSUER_AND_SERIAL_new());
    if (ias == nullptr || !X509_NAME_set(&ias->issuer, issuer) ||
        ASN1_INTEGER_set(ias->serial, serial) != 1) {
        return 0;
    }
    return EncodeDer(i2d_PKCS7_ISSUER_AND_SERIAL, ias.get(), out);
}

// A copy of one signed attribute's bytes (scep_attribute_get); their count, or 0.
int AttributeBytes(STACK_OF(X509_ATTRIBUTE) * attributes, int index, int asn1Type, ScepBytesPtr& bytes)
{
    // Stays null when the attribute is missing, so the reset below also drops whatever the holder
    // had before. CheckReplyAttributes relies on that when it reads two nonces through one holder.
    unsigned char* copy = nullptr;
    int count = scep_attribute_get(attributes, scep_oid_nid(index), asn1Type, &copy);
    bytes.reset(copy);
    return count;
}

// Reads one signed attribute as a text (PrintableString, NUL-terminated).
bool TextAttribute(STACK_OF(X509_ATTRIBUTE) * attributes, int index, std::string& value)
{
    ScepBytesPtr bytes;
    // The count includes the NUL that scep_attribute_get appends, so even an empty string counts 1
    // and succeeds here with an empty value.
    int count = AttributeBytes(attributes, index, V_ASN1_PRINTABLESTRING, bytes);
    if (count <= 0) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(bytes.get());
    value.assign(text, strnlen(text, static_cast<size_t>(count)));
    return true;
}

// Reads a signed attribute as an unsigned decimal number. Signs, blanks and empty texts are
// refused, and at most nine digits are taken: the largest value, 999999999, fits an int, so atoi
// cannot overflow. On failure the value is left alone, which lets callers preset it to -1.
bool DecimalAttribute(STACK_OF(X509_ATTRIBUTE) * attributes, int index, int& value)
{
    std::string text;
    if (!TextAttribute(attributes, index, text) || text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = atoi(text.c_str());
    return true;
}

// CAs answer with the single-DES envelope SCEP began with, which OpenSSL
// keeps in its legacy provider. That provider is loaded only into a
// context of the library's own, used for nothing but opening replies, so
// the rest of the process keeps OpenSSL's default set of algorithms.
OSSL_LIB_CTX* ReplyContext()
{
    // The initializer runs once, even with several threads arriving together. Its outcome is kept
    // either way: after a failed load this stays null, and OpenSSL takes a null context to mean
    // the process's default one.
    static OSSL_LIB_CTX* context = [] {
        OsslLibCtxPtr ctx(OSSL_LIB_CTX_new());
        // The default provider has to be named too. OpenSSL loads it by itself only into a context
        // where no provider was loaded explicitly, so with legacy alone the common algorithms
        // would be missing.
        if (ctx != nullptr && (OSSL_PROVIDER_load(ctx.get(), "default") == nullptr ||
                               OSSL_PROVIDER_load(ctx.get(), "legacy") == nullptr)) {
            ctx.reset();
        }
        // A failed load leaves entries in the thread's error queue, which a later
        // scep_log_openssl_err could report as the cause of something unrelated.
        ERR_clear_error();
        return ctx.release();  // kept for the life of the process
    }();
    return context;
}

}  // namespace

// Builds the payload of a GetCertInitial message, a SEQUENCE of the CA's name and the requester's
// name, by which the CA finds the pending request. Returns the DER length, or 0 when a name is
// missing or has no entries. On success the buffer in out is the caller's to free.
int scep_issuer_and_subject_der(X509_NAME* issuer, X509_NAME* subject, unsigned char** out)
{
    if (issuer == nullptr || subject == nullptr || X509_NAME_entry_count(issuer) == 0 ||
        X509_NAME_entry_count(subject) == 0 || out == nullptr) {
        return 0;
    }
    ScepBytesPtr issuerDer;
    ScepBytesPtr subjectDer;
    int issuerLength = EncodeDer(i2d_X509_NAME, issuer, issuerDer);
    int subjectLength = EncodeDer(i2d_X509_NAME, subject, subjectDer);
    int length = 0;
    if (issuerLength > 0 && subjectLength > 0) {
        // Each name is already a complete DER element, so placing one after the other gives the
        // content of the SEQUENCE; issuer first, as the order tells the two apart.
        std::string content(reinterpret_cast<char*>(issuerDer.get()), static_cast<size_t>(issuerLength));
        content.append(reinterpret_cast<char*>(subjectDer.get()), static_cast<size_t>(subjectLength));
        if (!WrapSequence(content, out, &length)) {
            // WrapSequence has set the length even though there is no buffer, and a positive
            // result would promise one.
            length = 0;
        }
    }
    return length;
}

// Prepares an enrollment request and has pkcs7_wrap turn it into the message to send. Missing
// pieces are made in a fixed order, because each needs the one before: the transaction ID comes
// from the p10, and the signer certificate takes its subject from the p10 and its serial number
// from the transaction ID. What is made stays in the request, so polling with GetCertInitial after
// a PKCSReq on the same request goes on under the same ID and signer.
int scep_request_p7_wrap(scep_request_t* request, uint32_t messageType)
{
    if (request == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // pkcs7_wrap can also build GetCert and GetCRL messages, but those need no p10 and do not come
    // through here.
    if (messageType != SCEP_MSG_PKCSREQ && messageType != SCEP_MSG_GETCERTINITIAL) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type.");
        return SCEP_STATUS_ERROR;
    }
    if (request->operation != SCEP_OPERATION_ENROLL) {
        scep_log(SCEP_LOG_ERROR, "Passed in a request that is not an enrollment request.");
        return SCEP_STATUS_ERROR;
    }
    // The payload is encrypted to this certificate, and a GetCertInitial also takes the CA's name
    // from it.
    if (scep_enccert_get(request->bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "scep_enroll needs an encryption cert.");
        return SCEP_STATUS_ERROR;
    }
    if (request->hash == 0 || request->cipher == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
        return SCEP_STATUS_ERROR;
    }
    // A p10 already in the request is used as it is; subject, key usage and the other fields are
    // read only to make a new one.
    if (request->p10 == nullptr) {
        if (request->subject == nullptr || request->p10Key == nullptr) {
            return SCEP_STATUS_ERROR;
        }
        request->p10 =
            p10_enrollment_request_new(request->p10Key, request->hash, request->subject, request->challenge,
                                       request->p10Authz, request->keyUsage, request->extKeyUsage,
                                       request->basicConstraints, request->validity, 0, nullptr);
        if (request->p10 == nullptr) {
            return SCEP_STATUS_ERROR;
        }
        // Tells a p10 made here from one the caller supplied.
        request->p10Owned = true;
    }
    request->messageType = messageType;
    // An ID that is already set is kept, since the CA and CheckReplyAttributes both match the
    // exchange by it.
    if (request->transId == nullptr &&
        (request->transId = scep_transaction_id_create(request->p10)) == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    if (request->signerKey == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Without a certificate from the caller, the request is signed under a self-signed one for the
    // p10's subject. Whichever is used must belong to signerKey, because the CA encrypts its reply
    // to it and ReadSuccessReply opens that reply with the same pair.
    if (request->signerCert == nullptr) {
        // The serial number below reads exactly 32 bytes of the ID, so a shorter one would be read
        // past its end.
        if (strlen(request->transId) < 32) {
            return SCEP_STATUS_ERROR;
        }
        // The characters are taken as raw bytes and not parsed as hex digits: an ID that begins
        // with "A1" gives a serial number that begins with the bytes 41 31.
        BignumPtr number(BN_bin2bn(reinterpret_cast<const unsigned char*>(request->transId), 32, nullptr));
        Asn1IntegerPtr serial(number != nullptr ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
        X509_NAME* subject = X509_REQ_get_subject_name(request->p10);
        X509* signer = serial != nullptr ? scep_x509_selfsigned_create(
                                               serial.get(), subject, request->signerKey,
                                               kSignerValiditySeconds, request->hash, nullptr, nullptr)
                                         : nullptr;
        if (signer == nullptr) {
            return SCEP_STATUS_ERROR;
        }
        request->signerCert = signer;
        // Set together with the pointer, so that a certificate made here can be told from one the
        // caller supplied.
        request->signerCertOwned = true;
    }
    if (pkcs7_wrap(request) != SCEP_STATUS_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}

// Builds the message in two layers. The message type decides the payload, inner_pkcs7_encrypt
// seals it for the CA, and pkcs7_wrap_data signs the sealed bytes together with the attributes
// that describe the exchange. The result goes to p7Out and p7OutLength of the request.
int pkcs7_wrap(scep_request_t* request)
{
    if (request->transId == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No transaction ID in request.");
        return SCEP_STATUS_PKCS7_ERROR;
    }
    // May be null. The cases that take the issuer name from it test it themselves, and for a
    // PKCSReq inner_pkcs7_encrypt refuses a null recipient.
    X509* enccert = scep_enccert_get(request->bundle);
    ScepBytesPtr payload;
    int payloadLength = 0;
    switch (request->messageType) {
        case SCEP_MSG_PKCSREQ:
            if ((payloadLength = EncodeDer(i2d_X509_REQ, request->p10, payload)) <= 0) {
                scep_log(SCEP_LOG_ERROR, "error writing certificate request in bio");
                return SCEP_STATUS_PKCS7_ERROR;
            }
            break;
        case SCEP_MSG_GETCERTINITIAL: {
            // The builder hands out a plain pointer, which the holder takes over before the length
            // is tested, so every way out of this case frees it.
            unsigned char* made = nullptr;
            if (request->p10 != nullptr && enccert != nullptr) {
                // This is the name of the encryption certificate's issuer, not its subject: when
                // an RA certificate does the encrypting, the issuer is the CA that certifies.
                payloadLength = scep_issuer_and_subject_der(X509_get_issuer_name(enccert),
                                                            X509_REQ_get_subject_name(request->p10), &made);
            }
            payload.reset(made);
            if (payloadLength <= 0) {
                scep_log(SCEP_LOG_ERROR, "error setting GetCertInitial data");
                return SCEP_STATUS_PKCS7_ERROR;
            }
            break;
        }
        case SCEP_MSG_GETCERT:
        case SCEP_MSG_GETCRL: {
            // A CRL query always carries serial number 1, so only GetCert depends on the request
            // having one; 0 counts as not set.
            long serial = request->messageType == SCEP_MSG_GETCRL ? 1 : request->serial;
            if (serial == 0) {
                scep_log(SCEP_LOG_ERROR, "Getcert needs a serial number and none set.");
                return SCEP_STATUS_PKCS7_ERROR;
            }
            if (enccert == nullptr ||
                (payloadLength = IssuerAndSerialDer(X509_get_issuer_name(enccert), serial, payload)) <= 0) {
                scep_log(SCEP_LOG_ERROR, "error writing GetCert data in bio");
                return SCEP_STATUS_PKCS7_ERROR;
            }
            break;
        }
        default:
            scep_log(SCEP_LOG_ERROR, "flush failed.");
            return SCEP_STATUS_PKCS7_ERROR;
    }

    scep_log(SCEP_LOG_DEBUG, "creating inner PKCS#7");
    scep_log(SCEP_LOG_DEBUG, "data payload size: %d bytes", payloadLength);
    unsigned char* sealed = nullptr;
    int envelopeLength = inner_pkcs7_encrypt(payload.get(), payloadLength, enccert, request->cipher, &sealed);
    ScepBytesPtr envelope(sealed);
    if (envelopeLength <= 0) {
        return SCEP_STATUS_PKCS7_ERROR;
    }
    // A nonce already in the request is used again. It has to stay there until the reply is read,
    // because CheckReplyAttributes compares the reply's recipient nonce with it.
    if (request->senderNonce.bytes == nullptr) {
        if (scep_nonce_create(&request->senderNonce, kNonceLength, nullptr) == nullptr) {
            return SCEP_STATUS_PKCS7_ERROR;
        }
        print_nonce(&request->senderNonce, "Sender Nonce before send");
    }
    if (request->signerKey == nullptr) {
        return SCEP_STATUS_PKCS7_ERROR;
    }
    // The null recipient nonce and the status -1 keep the attributes that belong to replies out of
    // this message; the failure reason 0 is then not used either.
    return pkcs7_wrap_data(envelope.get(), envelopeLength, &request->senderNonce, nullptr, -1, 0,
                           request->hash, request->signerCert, request->signerKey, request->transId,
                           request->p7Authz, static_cast<int>(request->messageType), &request->p7Out,
                           &request->p7OutLength);
}

// Seals the payload as enveloped data. PKCS7_encrypt encrypts it under a fresh random key and that
// key under the recipient's public key, so reading it takes the recipient's private key. Returns
// the DER length, with the buffer in out passing to the caller, or 0 with out untouched.
int inner_pkcs7_encrypt(const unsigned char* payload, int length, X509* recipient, uint32_t cipherCode,
                        unsigned char** out)
{
    const EVP_CIPHER* cipher = scep_encalg(cipherCode);
    if (payload == nullptr || length <= 0 || recipient == nullptr || cipher == nullptr || out == nullptr) {
        return 0;
    }
    X509RefStackPtr recipients(sk_X509_new_null());
    if (recipients == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error creating certificate stack");
        return 0;
    }
    // Pushing takes no reference of its own: the certificate still belongs to the caller and must
    // outlive this call.
    if (sk_X509_push(recipients.get(), recipient) <= 0) {
        scep_log(SCEP_LOG_ERROR, "error adding recipient encryption certificate");
        return 0;
    }
    // This BIO reads the caller's bytes in place without copying them, so the payload has to stay
    // valid until the encryption is done.
    BioPtr data(BIO_new_mem_buf(payload, length));
    if (data == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error creating data bio");
        return 0;
    }
    // A request under single DES, which SCEP began with, is sealed in the
    // process's own context, so that one needs the legacy provider too.
    if (cipherCode == SCEP_CIPHER_DES) {
        COpensslUtility::LoadLegacyProvider();
    }
    // PKCS7_BINARY stops OpenSSL from turning line ends into CRLF as it does for text, which would
    // corrupt a DER payload.
    Pkcs7Ptr p7(PKCS7_encrypt(recipients.get(), data.get(), cipher, PKCS7_BINARY));
    if (p7 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "request payload encrypt failed");
        scep_log_openssl_err();
        return 0;
    }
    ScepBytesPtr der;
    int derLength = EncodeDer(i2d_PKCS7, p7.get(), der);
    if (derLength <= 0) {
        scep_log(SCEP_LOG_ERROR, "error writing encrypted data");
        return 0;
    }
    *out = der.release();
    scep_log(SCEP_LOG_DEBUG, "envelope size: %d bytes", derLength);
    scep_log(SCEP_LOG_INFO, "successfully encrypted payload");
    return derLength;
}

// The signed attributes of the outer message; the failure text, or null.
static const char* AddSignedAttributes(PKCS7_SIGNER_INFO* signer, int messageType, int pkiStatus,
                                       int failInfo, const char* transId, const scep_nonce* senderNonce,
                                       const scep_nonce* recipientNonce, const scep_authz* authz)
{
    // These attributes are what the signer really signs, next to a digest of the content, so they
    // must be complete before WriteSignedContent finishes the signature.
    const char* failure = nullptr;
    // Made here, so that the additions below only ever add to it.
    X509AttributeStackPtr owned(sk_X509_ATTRIBUTE_new_null());
    STACK_OF(X509_ATTRIBUTE)* attributes = owned.get();
    scep_log(SCEP_LOG_DEBUG, "adding signed attributes");
    std::string type = Decimal(messageType);
    std::string status = Decimal(pkiStatus);
    std::string fail = Decimal(failInfo);
    // Each later step runs only while this is true, so the first failure ends the additions.
    bool ok = attributes != nullptr;
    if (ok && transId != nullptr) {
        ok = scep_attribute_add(&attributes, scep_oid_nid(SCEP_OID_TRANS_ID), V_ASN1_PRINTABLESTRING,
                                reinterpret_cast<const unsigned char*>(transId),
                                static_cast<int>(strlen(transId))) == 1;
    }
    ok = ok && scep_attribute_add(&attributes, scep_oid_nid(SCEP_OID_MESSAGE_TYPE), V_ASN1_PRINTABLESTRING,
                                  reinterpret_cast<const unsigned char*>(type.c_str()),
                                  static_cast<int>(type.size())) == 1;
    ok = ok && scep_attribute_add(&attributes, scep_oid_nid(SCEP_OID_SENDER_NONCE), V_ASN1_OCTET_STRING,
                                  senderNonce->bytes, static_cast<int>(senderNonce->length)) == 1;
    if (ok && recipientNonce != nullptr) {
        ok = scep_attribute_add(&attributes, scep_oid_nid(SCEP_OID_RECIPIENT_NONCE), V_ASN1_OCTET_STRING,
                                recipientNonce->bytes, static_cast<int>(recipientNonce->length)) == 1;
    }
    if (ok && authz != nullptr) {
        ok = add_authz_attr(&attributes, authz) == 1;
    }
    // Success is status 0 in SCEP, so a negative value stands for "no status", which is how a
    // request is marked.
    if (ok && pkiStatus >= 0) {
        ok = scep_attribute_add(&attributes, scep_oid_nid(SCEP_OID_PKI_STATUS), V_ASN1_PRINTABLESTRING,
                                reinterpret_cast<const unsigned char*>(status.c_str()),
                                static_cast<int>(status.size())) == 1;
    }
    // A reason is sent only along with a failure; with another status, failInfo is ignored.
    if (ok && pkiStatus == SCEP_PKISTATUS_FAILURE) {
        ok = scep_attribute_add(&attributes, scep_oid_nid(SCEP_OID_FAIL_INFO), V_ASN1_PRINTABLESTRING,
                                reinterpret_cast<const unsigned char*>(fail.c_str()),
                                static_cast<int>(fail.size())) == 1;
    }
    // Setting the list gives the signer copies and replaces what it had, so the content type can
    // only be added afterwards, and the local stack still frees its own entries. PKCS#7 demands
    // the content type attribute whenever there are signed attributes.
    if (!ok) {
        failure = "error adding attribute";
    } else if (!PKCS7_set_signed_attributes(signer, attributes)) {
        failure = "error adding attribute";
    } else if (!PKCS7_add_signed_attribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                           OBJ_nid2obj(NID_pkcs7_data))) {
        failure = "error adding NID_pkcs9_contentType";
    }
    return failure;
}

// The payload as the signed data; the failure text, or null.
static const char* WriteSignedContent(PKCS7* p7, const unsigned char* payload, int length)
{
    // The envelope travels as plain data inside the signed message; pkcs7_get_content expects the
    // same type in a reply.
    if (!PKCS7_content_new(p7, NID_pkcs7_data)) {
        return "failed setting PKCS#7 content type";
    }
    // The BIO returned has a digest filter in front of the content, so a single write both stores
    // the payload and hashes it for the signature.
    BioChainPtr data(PKCS7_dataInit(p7, nullptr));
    if (data == nullptr) {
        return "error opening bio for writing PKCS#7 data";
    }
    if (BIO_write(data.get(), payload, length) != length) {
        return "error writing PKCS#7 data";
    }
    // The flush pushes the last bytes through the digest. PKCS7_dataFinal then adds the digest to
    // the signed attributes and signs them with the key given to PKCS7_add_signature.
    if (BIO_flush(data.get()) != 1 || !PKCS7_dataFinal(p7, data.get())) {
        return "error finalizing outer PKCS#7";
    }
    return nullptr;
}

// Makes the outer signed message, for a request or, given a status and a recipient nonce, for a
// reply. On entry out must point to null or to a malloc'd buffer, because success frees the old
// one. The first step to fail leaves its text in failure, which makes the following steps fall
// through to a single place that logs it.
int pkcs7_wrap_data(const unsigned char* payload, int length, const scep_nonce* senderNonce,
                    const scep_nonce* recipientNonce, int pkiStatus, int failInfo, uint32_t hashCode,
                    X509* cert, EVP_PKEY* key, const char* transId, const scep_authz* authz, int messageType,
                    unsigned char** out, uint32_t* outLength)
{
    const EVP_MD* md = scep_hashalg(hashCode);
    if (payload == nullptr || length <= 0 || senderNonce == nullptr || md == nullptr || cert == nullptr ||
        key == nullptr || messageType < 0 || out == nullptr || outLength == nullptr) {
        scep_log(SCEP_LOG_DEBUG, "missing parameters");
        return SCEP_STATUS_PKCS7_ERROR;
    }
    scep_log(SCEP_LOG_DEBUG, "creating outer PKCS#7");
    const char* failure = nullptr;
    Pkcs7Ptr p7(PKCS7_new());
    // Points into p7 and is freed with it. The certificate is added to the message as well, so
    // that the receiver can check the signature and knows whom to encrypt the reply to.
    PKCS7_SIGNER_INFO* signer = nullptr;
    if (p7 == nullptr) {
        failure = "failed creating PKCS#7 for signing";
    } else if (!PKCS7_set_type(p7.get(), NID_pkcs7_signed)) {
        failure = "failed setting PKCS#7 type";
    } else if ((signer = PKCS7_add_signature(p7.get(), cert, key, md)) == nullptr ||
               !PKCS7_add_certificate(p7.get(), cert)) {
        failure = "error adding PKCS#7 signature";
    }

    if (failure == nullptr) {
        failure = AddSignedAttributes(signer, messageType, pkiStatus, failInfo, transId, senderNonce,
                                      recipientNonce, authz);
    }

    if (failure == nullptr) {
        failure = WriteSignedContent(p7.get(), payload, length);
    }

    ScepBytesPtr der;
    int derLength = 0;
    if (failure == nullptr && (derLength = EncodeDer(i2d_PKCS7, p7.get(), der)) <= 0) {
        failure = "Writing p7 to buffer failed.";
    }
    // A failure sets the length to 0 but leaves the buffer of an earlier wrap in place, so callers
    // must go by the status or the length and not by the pointer.
    if (failure != nullptr) {
        scep_log(SCEP_LOG_ERROR, "%s", failure);
        scep_log_openssl_err();
        *outLength = 0;
        return SCEP_STATUS_PKCS7_ERROR;
    }
    free(*out);  // the caller's buffer of an earlier wrap, which this one replaces
    *out = der.release();
    *outLength = static_cast<uint32_t>(derLength);
    scep_log(SCEP_LOG_DEBUG, "PKCS#7 data written successfully");
    scep_log(SCEP_LOG_DEBUG, "payload size: %d bytes", derLength);
    return SCEP_STATUS_SUCCESS;
}

// Appends a copy of the bytes as a new attribute, so the caller keeps its buffer. Returns 1, or 0
// on failure. Empty values count as failures: an empty transaction ID, for instance, makes the
// whole wrap fail.
int scep_attribute_add(STACK_OF(X509_ATTRIBUTE) * *attributes, int nid, int asn1Type,
                       const unsigned char* bytes, int length)
{
    scep_log(SCEP_LOG_DEBUG, "adding attribute %s", OBJ_nid2sn(nid));
    if (attributes == nullptr || bytes == nullptr || length <= 0 ||
        X509at_add1_attr_by_NID(attributes, nid, asn1Type, bytes, length) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", OBJ_nid2sn(nid));
        return 0;
    }
    return 1;
}

// Copies an attribute's first value into a malloc'd buffer that the caller frees. The result is
// the number of bytes, or 0 when the attribute is missing or has another type, and then out is not
// written.
int scep_attribute_get(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int asn1Type, unsigned char** out)
{
    int index = X509at_get_attr_by_NID(attributes, nid, -1);
    if (index < 0 || out == nullptr) {
        return 0;
    }
    // The value is a union, so its type has to match before asn1_string may be read. Only the two
    // string types used by SCEP attributes are accepted.
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(attributes, index), 0);
    if (value == nullptr || value->type != asn1Type ||
        (asn1Type != V_ASN1_PRINTABLESTRING && asn1Type != V_ASN1_OCTET_STRING)) {
        return 0;
    }
    const ASN1_STRING* string = value->value.asn1_string;
    int length = ASN1_STRING_length(string);
    // Text gets room for a NUL, so "19" counts 3. An empty text therefore still counts 1, while an
    // empty octet string counts 0 and is treated like a missing attribute.
    int count = asn1Type == V_ASN1_PRINTABLESTRING ? length + 1 : length;
    if (count <= 0) {
        return 0;
    }
    scep_log(SCEP_LOG_DEBUG, "allocating %d bytes for attribute %s.", count, OBJ_nid2sn(nid));
    unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(count)));
    if (copy == nullptr) {
        return 0;
    }
    if (length > 0) {
        memcpy(copy, ASN1_STRING_get0_data(string), static_cast<size_t>(length));
    }
    if (asn1Type == V_ASN1_PRINTABLESTRING) {
        copy[length] = '\0';
    }
    *out = copy;
    return count;
}

// Accepts a message when the CA's certificates in the bundle verify its signature, or when it has
// neither signers nor content and merely carries certificates. Success thus does not prove that
// there is a signer, and pkcs7_unwrap_and_verify looks for one itself.
int pkcs7_check_signature(PKCS7* p7, scep_cert_bundle* bundle)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "PKCS#7 is not signed!");
        return SCEP_STATUS_PKCS7_ERROR;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (sk_PKCS7_SIGNER_INFO_num(signers) <= 0) {
        scep_log(SCEP_LOG_DEBUG, "PKCS7 has no signers");
        // Content that nobody signed is refused; only a message without content may do without a
        // signer.
        if (!PKCS7_get_detached(p7) && p7->d.sign->contents != nullptr &&
            p7->d.sign->contents->d.ptr != nullptr) {
            return SCEP_STATUS_PKCS7_ERROR;
        }
        scep_log(SCEP_LOG_DEBUG, "PKCS7 has no data");
        scep_log(SCEP_LOG_INFO, "Degenerate certificate-only pkcs7. Skipping verify.");
        return SCEP_STATUS_SUCCESS;
    }
    // The signer must be the certificate that signs the CA's replies (its RA
    // certificate, or the CA itself), never one the message brings along.
    X509RefStackPtr signerCerts(sk_X509_new_null());
    // The CA may sign with a certificate of its own or with the CA certificate, so either one is
    // enough to go on.
    X509* sigcert = scep_sigcert_get(bundle);
    X509* cacert = scep_cacert_get(bundle);
    if (signerCerts == nullptr || (sigcert == nullptr && cacert == nullptr)) {
        scep_log(SCEP_LOG_ERROR, "Could not create cert store");
        return SCEP_STATUS_PKCS7_ERROR;
    }
    if (sigcert != nullptr) {
        sk_X509_push(signerCerts.get(), sigcert);
    }
    // When both roles are filled by the same object it is listed once. The stack only borrows
    // these pointers from the bundle.
    if (cacert != nullptr && cacert != sigcert) {
        sk_X509_push(signerCerts.get(), cacert);
    }
    X509StorePtr store(bundle_to_store(bundle));
    if (store == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not create cert store");
        return SCEP_STATUS_PKCS7_ERROR;
    }
    // PKCS7_NOINTERN limits the search for the signer to signerCerts, ignoring certificates inside
    // the message. PKCS7_NOVERIFY skips building a chain for the signer, so acceptance rests on it
    // being one of the bundle's two certificates. No output BIO is given; pkcs7_get_content
    // fetches the content later.
    int verified = PKCS7_verify(p7, signerCerts.get(), store.get(), nullptr, nullptr,
                                PKCS7_NOVERIFY | PKCS7_NOCHAIN | PKCS7_NOINTERN);
    if (verified != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not verify signature.");
        scep_log_openssl_err();
        return SCEP_STATUS_PKCS7_ERROR;
    }
    scep_log(SCEP_LOG_INFO, "signature ok");
    return SCEP_STATUS_SUCCESS;
}

// Copies the content out of a signed message; the copy is the caller's to free. The fields under d
// form a union, so each type is tested before the member that goes with it is followed. Returns
// the length, or 0.
int pkcs7_get_content(PKCS7* p7, unsigned char** out)
{
    if (p7 == nullptr || out == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign->contents == nullptr ||
        !PKCS7_type_is_data(p7->d.sign->contents) || p7->d.sign->contents->d.data == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot get PKCS#7 data");
        return 0;
    }
    const ASN1_OCTET_STRING* data = p7->d.sign->contents->d.data;
    int length = ASN1_STRING_length(data);
    // Empty content is a failure too, as a successful reply has to carry an envelope.
    if (length <= 0) {
        scep_log(SCEP_LOG_ERROR, "cannot get PKCS#7 data");
        return 0;
    }
    *out = static_cast<unsigned char*>(memdup(ASN1_STRING_get0_data(data), length));
    if (*out == nullptr) {
        scep_log(SCEP_LOG_ERROR, "could not malloc");
        return 0;
    }
    scep_log(SCEP_LOG_DEBUG, "PKCS#7 contains %d bytes of enveloped data", length);
    return length;
}

// The reply's transaction, message type, nonces and status; the failure
// text, or null when the reply is ours and well formed.
static const char* CheckReplyAttributes(STACK_OF(X509_ATTRIBUTE) * attributes, scep_request_t* request,
                                        int& pkiStatus)
{
    // The checks run in order and the first to fail gives the text. The status is read last, so
    // pkiStatus changes only for a reply that belongs to this request.
    const char* failure = nullptr;
    std::string transId;
    int messageType = -1;
    if (!TextAttribute(attributes, SCEP_OID_TRANS_ID, transId)) {
        failure = "cannot find transId";
    } else if (request->transId == nullptr || transId != request->transId) {
        // Compared whole: a reply for another transaction that shares a prefix is not ours.
        scep_log(SCEP_LOG_DEBUG, "reply transaction id: %s", transId.c_str());
        failure = "transaction id mismatch";
    } else if (!DecimalAttribute(attributes, SCEP_OID_MESSAGE_TYPE, messageType)) {
        failure = "cannot find messageType";
    } else if (messageType != SCEP_MSG_CERTREP) {
        failure = "wrong message type in reply";
    }
    if (failure == nullptr) {
        scep_log(SCEP_LOG_INFO, "reply message type is good");
        ScepBytesPtr bytes;
        if (AttributeBytes(attributes, SCEP_OID_SENDER_NONCE, V_ASN1_OCTET_STRING, bytes) <= 0) {
            scep_log(SCEP_LOG_ERROR, "cannot find senderNonce");
        }
        // Reusing the holder frees the sender nonce read just before.
        int count = AttributeBytes(attributes, SCEP_OID_RECIPIENT_NONCE, V_ASN1_OCTET_STRING, bytes);
        if (count <= 0) {
            failure = "cannot find recipientNonce";
        } else {
            // Only borrows the holder's buffer, so it must not go to scep_nonce_destroy, which
            // would free the bytes a second time. The comparison covers the length as well: a
            // reply echoing 15 of 16 bytes does not match.
            scep_nonce recipient = {static_cast<uint32_t>(count), bytes.get()};
            print_nonce(&recipient, "recipientNonce in reply");
            // A reply that does not answer our nonce may be a replay of an old one.
            if (compare_nonce(&recipient, &request->senderNonce) != 0) {
                failure = "corrupted nonce received";
            }
        }
    }
    if (failure == nullptr && !DecimalAttribute(attributes, SCEP_OID_PKI_STATUS, pkiStatus)) {
        failure = "cannot find pkiStatus";
    }
    return failure;
}

// A successful reply: the certificates in its encrypted content.
static int ReadSuccessReply(PKCS7* p7, scep_request_t* request)
{
    // Two layers come off here: the signed content is an envelope, and the decrypted envelope is
    // another PKCS#7 that holds the certificates. The status stays an error until that last one
    // has been parsed.
    int status = SCEP_STATUS_PKCS7_ERROR;
    scep_log(SCEP_LOG_INFO, "pkistatus: SUCCESS");
    unsigned char* copy = nullptr;
    int contentLength = pkcs7_get_content(p7, &copy);
    ScepBytesPtr content(copy);
    const unsigned char* q = content.get();
    // Created in the reply context so that the decryption looks up its algorithms there, single
    // DES included; an object made by d2i alone would use the process's default context. It is
    // skipped when there is no content to read.
    Pkcs7Ptr inner(contentLength > 0 ? PKCS7_new_ex(ReplyContext(), nullptr) : nullptr);
    if (inner != nullptr) {
        PKCS7* filling = inner.release();  // d2i frees it when the content does not read
        inner.reset(d2i_PKCS7(&filling, &q, contentLength));
    }
    // Receives the decrypted bytes. PKCS7_decrypt uses the signer certificate to pick the right
    // recipient entry and the signer key to open it, so both must still be the ones the request
    // was signed with.
    BioPtr plain(BIO_new(BIO_s_mem()));
    if (contentLength <= 0) {
        scep_log(SCEP_LOG_ERROR, "No payload");
    } else if (inner == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot read inner PKCS#7");
    } else if (plain == nullptr || request->signerKey == nullptr ||
               PKCS7_decrypt(inner.get(), request->signerKey, request->signerCert, plain.get(), 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "error decrypting inner PKCS#7");
        scep_log_openssl_err();
    } else {
        char* data = nullptr;
        // The pointer leads into the BIO's own memory and is valid only while plain lives; parsing
        // copies what it needs.
        long dataLength = BIO_get_mem_data(plain.get(), &data);
        const unsigned char* r = reinterpret_cast<const unsigned char*>(data);
        Pkcs7Ptr certs(d2i_PKCS7(nullptr, &r, dataLength));
        if (certs == nullptr) {
            scep_log(SCEP_LOG_ERROR, "Could not parse internal pkcs7");
        } else {
            // The earlier content goes only after the new one has parsed, so a reply that cannot
            // be read leaves it in place.
            PKCS7_free(request->replyContent);  // the reply of an earlier exchange
            request->replyContent = certs.release();
            status = SCEP_STATUS_SUCCESS;
        }
    }
    return status;
}

// A failed reply: the reason it gives.
static int ReadFailureReply(STACK_OF(X509_ATTRIBUTE) * attributes, scep_request_t* request)
{
    // Success here means that the refusal was understood, not that a certificate was granted; the
    // caller learns that from replyPkiStatus.
    int status = SCEP_STATUS_PKCS7_ERROR;
    scep_log(SCEP_LOG_ERROR, "pkistatus: FAILURE");
    // SCEP defines the reasons 0 to 4. DecimalAttribute lets no negative number through, so only
    // the upper end needs a test.
    int failInfo = -1;
    if (!DecimalAttribute(attributes, SCEP_OID_FAIL_INFO, failInfo)) {
        scep_log(SCEP_LOG_ERROR, "cannot find failInfo");
    } else if (failInfo > 4) {
        scep_log(SCEP_LOG_ERROR, "wrong failInfo(%d) in reply", failInfo);
    } else {
        request->replyFailInfo = failInfo;
        scep_log(SCEP_LOG_INFO, "reason: %s", scep_failinfo_str(failInfo));
        status = SCEP_STATUS_SUCCESS;
    }
    return status;
}

// Reads a CA reply into the request: parse, verify the signature, check the attributes, then act
// on the status. The return value tells whether the reply was valid and readable; the CA's
// decision is in replyPkiStatus, with the certificates in replyContent or the reason in
// replyFailInfo. Both results matter, since a failed or pending enrollment also returns success.
int pkcs7_unwrap_and_verify(const unsigned char* reply, uint32_t length, scep_request_t* request)
{
    // The parser takes a signed long and the helpers count in int, so a longer reply could not be
    // represented.
    if (reply == nullptr || length == 0 || length > INT32_MAX || request == nullptr ||
        request->bundle == nullptr) {
        return SCEP_STATUS_PKCS7_ERROR;
    }
    // Cleared first, so that an early return does not leave the status of a previous reply to be
    // read as this one's.
    request->replyPkiStatus = -1;
    const unsigned char* p = reply;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    if (p7 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not parse p7 reply");
        scep_log_openssl_err();
        return SCEP_STATUS_PKCS7_ERROR;
    }
    // The signature comes before the attributes, because until it holds they could have been
    // written by anyone.
    if (pkcs7_check_signature(p7.get(), request->bundle) != SCEP_STATUS_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "error verifying signature");
        return SCEP_STATUS_PKCS7_ERROR;
    }

    const char* failure = nullptr;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    // Null when there are no signers, as in the certificate-only message that the signature check
    // lets pass. Such a message is refused below, since it has no transaction ID or nonce to
    // compare.
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    STACK_OF(X509_ATTRIBUTE)* attributes = signer != nullptr ? PKCS7_get_signed_attributes(signer) : nullptr;
    int pkiStatus = -1;
    if (signer == nullptr) {
        failure = "No signer info in pkcs7";
    } else if (attributes == nullptr) {
        failure = "no attributes found";
    } else {
        failure = CheckReplyAttributes(attributes, request, pkiStatus);
    }
    if (failure != nullptr) {
        scep_log(SCEP_LOG_ERROR, "%s", failure);
        scep_log(SCEP_LOG_ERROR, "Reply could not be parsed");
        request->replyPkiStatus = -1;
        return SCEP_STATUS_PKCS7_ERROR;
    }
    // Stored before the content is opened. If a successful reply then cannot be decrypted, the
    // status says success while the function returns an error.
    request->replyPkiStatus = pkiStatus;

    int status = SCEP_STATUS_PKCS7_ERROR;
    if (pkiStatus == SCEP_PKISTATUS_SUCCESS) {
        status = ReadSuccessReply(p7.get(), request);
    } else if (pkiStatus == SCEP_PKISTATUS_FAILURE) {
        status = ReadFailureReply(attributes, request);
    } else if (pkiStatus == SCEP_PKISTATUS_PENDING) {
        // A pending reply has nothing more to read. The request can be wrapped again as
        // GetCertInitial to ask for the outcome.
        scep_log(SCEP_LOG_INFO, "pkistatus: PENDING");
        status = SCEP_STATUS_SUCCESS;
    } else {
        scep_log(SCEP_LOG_ERROR, "wrong pkistatus in reply");
    }
    return status;
}

// Picks the issued certificate out of the reply by its public key, since the CA may send its own
// certificates along with it. Meant to run after pkcs7_unwrap_and_verify has stored a successful
// reply in replyContent.
X509* scep_enrollment_analyze_response(scep_request_t* request)
{
    if (request->messageType != SCEP_MSG_PKCSREQ && request->messageType != SCEP_MSG_GETCERTINITIAL) {
        scep_log(SCEP_LOG_ERROR, "Wrong request type.");
        return nullptr;
    }
    // The key is still owned by the p10 and must not be freed here.
    EVP_PKEY* key = request->p10 != nullptr ? X509_REQ_get0_pubkey(request->p10) : nullptr;
    if (key == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not find public key in p10req.");
        return nullptr;
    }
    return find_p7_cert_by_key(request->replyContent, key);
}
