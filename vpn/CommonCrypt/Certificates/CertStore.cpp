/*
 * Picks client certificates out of a store and converts the outcome of server verification between
 * result codes, reason bits and texts. The selection side gets its raw material from Enumerate and
 * GetCertChain, which a concrete store supplies: GetCertificates sifts the end-entity certificates
 * through the usage, name, entry and issuer checks, and the filter form of OpenCertificate takes
 * the front of its result. Certificates travel as raw pointers in lists, so a pointer has to leave
 * its list before FreeCertList runs if it is to survive. The reason functions are static and use
 * no store state; they work on a mask of bits, which is reduced to one result code or spelled out
 * as a list of texts.
 */
#include "CommonCrypt/Certificates/CertStore.h"

#include <cstring>
#include <memory>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/BinHex.h"
#include "Common/i18n/UITranslator.h"
#include "CommonCrypt/Certificates/BitmapData.h"
#include "CommonCrypt/Certificates/TranslateFromMap.h"
#include "include/ResultCodes.h"

namespace {

// The detail flags of the selection log lines: store, subject and its
// fields, issuer, validity, serial, SHA-1, DNS names, IP addresses.
const uint32_t kFilterLogFlags = 0x9DF;

// Three bits: 0x100 (not FIPS compliant), 0x1000 (signature algorithm) and 0x2000 (key too short).
const uint32_t kFipsReasons = 0x3100;

// The filter's key usage, extended key usage and name rule; true when the
// certificate fails one (lastFailure says which). A missing usage extension
// the filter does not insist on only makes the certificate less preferred.
bool FailsUsageOrName(CCertificate* cert, const CERT_ENTRY& filter, bool& isPreferred, long& lastFailure)
{
    // The first failing check sets skip and shuts out the later ones, so lastFailure names the
    // first rule this certificate broke. Neither output is reset here: the caller sets isPreferred
    // to true for each certificate, while lastFailure carries over from one certificate to the
    // next.
    bool skip = false;
    if (filter.KeyUsage[0] != '\0') {
        long check = cert->VerifyKeyUsage(filter.KeyUsage);
        // The tolerated case has to be tested first, because "not found" is also a nonzero code
        // and would otherwise reject the certificate in the branch below.
        if (check == CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND && !filter.MatchOnlyCertsWithKU) {
            isPreferred = false;
        } else if (check != 0) {
            lastFailure = check;
            skip = true;
            APPLOG_DEBUG('I',
                         check == CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND
                             ? "Ignoring client certificate because it does not have KU extension. "
                               "Certificate details:\n %s"
                             : "Ignoring client certificate because it does not contain the required KU "
                               "extension. Certificate details:\n%s",
                         cert->ToString(kFilterLogFlags).c_str());
        }
    }
    // The same leniency as for key usage, under its own flag. One missing extension is enough to
    // lose the preferred place, even if the other one is present and matches.
    if (!skip && filter.ExtKeyUsage[0] != '\0') {
        long check = cert->VerifyExtKeyUsage(filter.ExtKeyUsage);
        if (check == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND && !filter.MatchOnlyCertsWithEKU) {
            isPreferred = false;
        } else if (check != 0) {
            lastFailure = check;
            skip = true;
            APPLOG_DEBUG('I',
                         check == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND
                             ? "Ignoring client certificate because it does not have EKU extension. "
                               "Certificate details:\n%s"
                             : "Ignoring client certificate because it does not contain the required EKU "
                               "extension. Certificate details:\n%s",
                         cert->ToString(kFilterLogFlags).c_str());
        }
    }
    // The name rule has no lenient outcome: any nonzero code rejects the certificate.
    if (!skip && filter.DistNameRule[0] != '\0') {
        long check = cert->VerifyDistName(filter.DistNameRule);
        if (check != 0) {
            lastFailure = check;
            skip = true;
            APPLOG_DEBUG('I', "Certificate does not match criteria: %s\n\nCertificate details:\n%s",
                         filter.DistNameRule, cert->ToString(kFilterLogFlags).c_str());
        } else {
            APPLOG_DEBUG('I', "Certificate matches criteria: %s\n\nCertificate details:\n%s",
                         filter.DistNameRule, cert->ToString(kFilterLogFlags).c_str());
        }
    }
    return skip;
}

}  // namespace

// Besides being reported by GetStoreTypes, the type bits are stamped on the certificates that
// ConvertToCertSubClass makes.
CCertStore::CCertStore(uint32_t storeTypes) : m_storeTypes(storeTypes) {}

CCertStore::~CCertStore() = default;

// Default for stores that do not override it: the flag is reported as off, and the call succeeds.
long CCertStore::GetSystemCertRevocationFlag(bool& flag)
{
    flag = false;
    return 0;
}

// Fields the filter leaves empty constrain nothing, so a blank filter matches every entry. The
// hash can reject only when algorithm and length agree on both sides; the two names must be equal
// byte for byte, case included. StoreType is not compared.
bool CCertStore::compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& entry)
{
    if (filter.Hash.Algorithm != 0 && filter.Hash.Algorithm == entry.Hash.Algorithm &&
        filter.Hash.Length == entry.Hash.Length && !(filter.Hash == entry.Hash)) {
        return false;
    }
    if (filter.CommonName[0] != '\0' && strcmp(filter.CommonName, entry.CommonName) != 0) {
        return false;
    }
    if (filter.SubjectDN[0] != '\0' && strcmp(filter.SubjectDN, entry.SubjectDN) != 0) {
        return false;
    }
    return true;
}

bool CCertStore::compareCertHash(const CERT_HASH& first, const CERT_HASH& second) { return first == second; }

// Returns 0 if the issuer of any certificate in the chain is on the list, so a client certificate
// issued by an intermediate CA still qualifies when the server names only the root above it.
// CERTSTORE_ERROR_CERT_NOT_FOUND is the ordinary "no match"; other codes mean the check itself
// could not be completed.
long CCertStore::certFromIssuerList(CCertificate* cert, const CCertNameList* issuers)
{
    if (cert == nullptr || issuers == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> chain;
    long result = GetCertChain(cert, chain);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertStore::GetCertChain", result);
        FreeCertList(chain);
        return result;
    }
    // Stands if the loop runs out without a match, and also if the chain is empty.
    result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertificate* link : chain) {
        if (link == nullptr) {
            result = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        CCertDistName* made = nullptr;
        long nameResult = link->GetIssuerDistName(made);
        // Ownership is taken before the result is looked at, so the name is freed on the failure
        // path too.
        std::unique_ptr<CCertDistName> issuer(made);  // the certificate hands the name over
        if (nameResult != 0) {
            APPLOG_RETURN_CODE('E', "CCertificate::GetIssuerDistName", nameResult);
            result = nameResult;
            break;
        }
        // FindName answers 0 when the name is on the list.
        bool found = issuers->FindName(issuer.get()) == 0;
        issuer.reset();
        if (found) {
            result = 0;
            break;
        }
    }
    FreeCertList(chain);
    return result;
}

// Either argument may be null, but not both. Matches are moved from the candidate list to certs,
// and whatever stays behind is deleted. If A and C match fully and B only lacks an optional
// extension, certs grows as A, then A B, then C A B. Matches found before a failure stay in certs,
// so the caller has to free the list after an error as well. A result of 0 does not promise a
// match; see the end of the walk.
long CCertStore::GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                                 std::list<CCertificate*>& certs)
{
    if (filter == nullptr && issuers == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> candidates;
    long result = Enumerate(CERT_TYPE_END_ENTITY, candidates);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "Enumerate", result);
        FreeCertList(candidates);
        return result;
    }

    // lastFailure records why a certificate was turned down and matters only if nothing matched.
    // walkFailure means the walk broke off, and it is returned even when matches were already
    // found.
    long lastFailure = 0;
    long walkFailure = 0;
    bool any = false;
    for (auto it = candidates.begin(); it != candidates.end();) {
        CCertificate* cert = *it;
        if (cert == nullptr) {
            walkFailure = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        // Without a filter nothing clears this, so a selection by issuers alone puts every match
        // at the front and comes out in reverse order of enumeration.
        bool isPreferred = true;
        bool skip = false;
        if (filter != nullptr) {
            CERT_ENTRY* made = nullptr;
            long entryResult = cert->GetEntry(made);
            std::unique_ptr<CERT_ENTRY> entry(made);  // the certificate hands the entry over
            if (entryResult != 0 || entry == nullptr) {
                walkFailure = entryResult != 0 ? entryResult : CERTSTORE_ERROR_NULL_POINTER;
                if (entryResult != 0) {
                    APPLOG_RETURN_CODE('E', "GetEntry", entryResult);
                }
                break;
            }
            skip = FailsUsageOrName(cert, *filter, isPreferred, lastFailure);
            // A mismatch here leaves lastFailure alone. If every candidate is dropped at this
            // point, the method returns 0 with nothing added.
            if (!skip && !compareCertEntry(*filter, *entry)) {
                skip = true;
            }
        }
        if (!skip && issuers != nullptr) {
            long check = certFromIssuerList(cert, issuers);
            // Only the not-found code drops the certificate; with any other result of the issuer
            // check it stays in the running.
            if (check == CERTSTORE_ERROR_CERT_NOT_FOUND) {
                lastFailure = check;
                skip = true;
            }
        }
        if (skip) {
            // A rejected certificate stays in candidates, where the cleanup after the loop deletes
            // it.
            ++it;
            continue;
        }
        // A fully matching certificate goes before every one listed so far
        // (the caller's too), so the last of them found comes first.
        if (isPreferred) {
            certs.push_front(cert);
        } else {
            certs.push_back(cert);
        }
        any = true;
        // Taking the pointer out of candidates completes the handover to certs; left in, it would
        // be deleted by FreeCertList below while the caller still holds it. erase also gives the
        // next position, as the old iterator is no longer valid.
        it = candidates.erase(it);
    }
    FreeCertList(candidates);

    if (walkFailure != 0) {
        return walkFailure;
    }
    // Zero also covers an empty store and candidates that failed only the entry comparison, so
    // callers must test the list itself.
    return any ? 0 : lastFailure;
}

// Opens the best match: a fully matching certificate if there is one, otherwise the first one kept
// despite a missing extension. The caller owns it, and cert is left untouched on failure.
long CCertStore::OpenCertificate(const CERT_ENTRY* filter, CCertificate*& cert)
{
    if (filter == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> matches;
    long result = GetCertificates(filter, nullptr, matches);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "GetCertifcates", result);
        FreeCertList(matches);
        return result;
    }
    // Needed because GetCertificates can succeed without a match; front() on an empty list would
    // be undefined.
    if (matches.empty()) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    cert = matches.front();
    // Popped before the list is freed, so that only the runners-up are deleted.
    matches.pop_front();
    FreeCertList(matches);
    return 0;
}

// Compares with the value from GetFingerprint, computed with the algorithm named in the hash. This
// is not the Hash of a CERT_ENTRY, which covers the serial number, so the two cannot be swapped. A
// null entry or a failed fingerprint ends the search, and the caller then gets
// CERTSTORE_ERROR_CERT_NOT_FOUND.
long CCertStore::OpenCertificate(const CERT_HASH* hash, CCertificate*& cert)
{
    if (hash == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> all;
    long result = Enumerate(CERT_TYPE_END_ENTITY, all);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "Enumerate", result);
        FreeCertList(all);
        return result;
    }
    CCertificate* found = nullptr;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (*it == nullptr) {
            break;
        }
        CERT_HASH candidate;
        long hashResult = (*it)->GetFingerprint(candidate, static_cast<eHashAlg>(hash->Algorithm));
        if (hashResult != 0) {
            APPLOG_RETURN_CODE('E', "GetHash", hashResult);
            break;
        }
        if (candidate == *hash) {
            found = *it;
            // Removes the match from the list so the cleanup spares it. The iterator is invalid
            // from here on, so the loop has to be left at once.
            all.erase(it);
            break;
        }
    }
    FreeCertList(all);
    if (found == nullptr) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    cert = found;
    return 0;
}

// Turns the hexadecimal text into a CERT_HASH and leaves the search to the hash overload. The
// caller names the algorithm; it is not inferred from the length of the text.
long CCertStore::OpenCertificate(const std::string& thumbprint, CCertificate*& cert, eHashAlg algorithm)
{
    if (thumbprint.empty() || thumbprint.size() >= 130) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CERT_HASH hash;
    unsigned int size = sizeof(hash.Bytes);
    // Clears the lowest bit, as two digits make one byte. The longest accepted text, 129
    // characters, gives 128 digits and 64 bytes; a SHA-1 thumbprint of 40 digits gives 20.
    const unsigned int even = static_cast<unsigned int>(thumbprint.size() & ~static_cast<size_t>(1));
    long result = CBinHex::hex2bin(thumbprint.c_str(), even, hash.Bytes, size);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CBinHex::hex2bin", result);
        return result;
    }
    hash.Algorithm = algorithm;
    hash.Length = even / 2;
    result = OpenCertificate(&hash, cert);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertStore::OpenCertificate", result);
    }
    return result;
}

// Null entries are harmless to delete but are included in the count. Clearing the list leaves no
// dangling pointers in it, so a second call does nothing and returns 0.
size_t CCertStore::FreeCertList(std::list<CCertificate*>& certs) const
{
    size_t count = certs.size();
    for (CCertificate* cert : certs) {
        delete cert;
    }
    certs.clear();
    return count;
}

// Replaces the earlier pins rather than adding to them.
void CCertStore::SetCertificatePinList(const std::list<std::string>& pins) { m_pinList = pins; }

// The map is built on the first call and lives until the program ends, so the reference stays
// valid. Six defined bits have no text: 0x1, 0x1000, 0x2000, 0x4000, 0x8000 and 0x10000.
const std::map<uint32_t, std::string>& CCertStore::createCertErrorStringMap()
{
    static const std::map<uint32_t, std::string> texts = {
        {0x2, "Certificate does not match the server name."},
        {0x4, "Certificate has expired."},
        {0x8, "Certificate is not yet valid."},
        {0x10, "Certificate is from an untrusted source."},
        {0x20, "Certificate is not identified for this purpose."},
        {0x40, "Certificate has been revoked."},
        {0x80, "Certificate is malformed."},
        {0x100, "Certificate is not compliant with FIPS policy."},
        {0x200, "Certificate has an invalid date."},
        {0x400, "Certificate is explicitly distrusted."},
        {0x800, "Certificate cannot be verified, unable to retrieve revocation information for certificate."},
        {0x20000, "Certificate pin verification failed."},
        {0x40000, "Certificate cannot be verified, OCSP service is unavailable."},
        {0x80000, "Certificate cannot be verified, signer or issuer CA not found."},
        {0x100000, "Certificate cannot be verified, OCSP response was untrusted."},
        {0x200000, "Certificate cannot be verified, source responder is invalid."},
        {0x400000, "Certificate cannot be verified, invalid OCSP request."},
        {0x800000,
         "Certificate cannot be verified, currently OCSP client cannot validate the certificate for revocation."},
    };
    return texts;
}

// Gives one bit per code, and several codes share a bit, so the way back through
// GetStatusCodeFromConfirmReasons need not return the same code: CERTIFICATE_ERROR_EXPIRED becomes
// 0x4, which comes back as CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER.
uint32_t CCertStore::GetConfirmReasonFromStatusCode(long code)
{
    switch (code) {
        case 0:
            return 0;
        case CERTIFICATE_ERROR_VERIFY_REVOKED:
            return 0x40;
        // The ask-the-user form of revoked gets 0x10, not 0x40. The difference matters: 0x10 is
        // among the askable reasons, while 0x40 is fatal.
        case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
        case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED:
        case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
        case CERTIFICATE_ERROR_BUILD_CHAIN_FAILED:
            return 0x10;
        case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
        case CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND:
            return 0x2;
        case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
        case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
            return 0x20;
        case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
            return 0x100;
        case CERTIFICATE_ERROR_EXPIRED:
            return 0x4;
        case CERTIFICATE_ERROR_NOT_VALID_YET:
            return 0x8;
        case CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
            return 0x20000;
        case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
            return 0x40000;
        case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
            return 0x400000;
        case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
            return 0x800;
        case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
            return 0x200000;
        case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
            return 0x80000;
        case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
            return 0x100000;
        case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR:
            return 0x800000;
        default:
            APPLOG_DEBUG('I', "unhandled status code conversion");
            // The unclassified bit keeps an unknown failure from looking like success. It is
            // askable but has no text, so it adds nothing to the reason strings.
            return 0x1;
    }
}

bool CCertStore::IsUserActionableCode(long code)
{
    // This depends on the numeric order in ResultCodes.h: any code placed between these two
    // becomes actionable without being named here.
    if (code >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT &&
        code <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR) {
        return true;
    }
    switch (code) {
        case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
        case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
        case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
        case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
        case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
        case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
        case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
            return true;
        default:
            return false;
    }
}

// Reduces the mask to one code, that of the first step that matches. For 0x44, revoked and
// expired, the 0x40 step wins and the user is not asked; for 0x14, expired and untrusted, only the
// last step matches and gives the ASKUSER code.
long CCertStore::GetStatusCodeFromConfirmReasons(uint32_t reasons)
{
    // Failures no user answer can override come first.
    static const struct {
        // May hold several bits, and any one of them is enough. The last step uses the value of
        // kAskableConfirmReasons, and the steps before it together cover kFatalConfirmReasons, so
        // a newly defined reason has to be placed in both the ladder and the masks.
        uint32_t bit;
        long code;
    } ladder[] = {
        {0x100, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {0x40, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {0x2000, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {0x400, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
        {0x1000, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        {0x4000, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
        {0x8000, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {0x10000, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
        {0x80, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {0x20000, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {0xFC083F, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
    };
    for (const auto& step : ladder) {
        if (reasons & step.bit) {
            return step.code;
        }
    }
    // Reached with a nonzero mask when no step covers its bits, as with 0x200 (invalid date)
    // alone. That yields the plain failure code, without the ASKUSER form.
    return reasons != 0 ? CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED : 0;
}

// Gives one string for each set bit that has a text: 0x1004 yields only the expiry sentence, as
// 0x1000 has none. The result can therefore be empty although reasons is not zero.
std::list<std::string> CCertStore::GetConfirmReasonStrings(uint32_t reasons, bool translate)
{
    const CTranslateFromMap<uint32_t, std::string> texts(createCertErrorStringMap());
    const CBitmapData<uint32_t> bits(reasons);
    std::list<std::string> english;
    // Bits without a text are logged and passed over by the lookup, not the end
    // of the list: stopping there could leave the user no reason at all.
    texts.Translate(bits.setbit_begin(), bits.setbit_end(), english);
    if (!translate) {
        return english;
    }
    std::list<std::string> translated;
    UITranslator translator;
    for (const std::string& text : english) {
        // The English sentence itself is handed to the translator, so rewording a text in the map
        // also changes what is looked up.
        translated.push_back(translator.translate(text));
    }
    return translated;
}

// Other reasons are masked out first: 0x1104 becomes 0x1100, which drops the expiry. Of the three
// bits kept, only 0x100 has a text, so the list holds at most one string.
std::list<std::string> CCertStore::GetFIPSReasonStrings(uint32_t reasons)
{
    return GetConfirmReasonStrings(reasons & kFipsReasons, true);
}

// Writes a single log message for the whole mask, with each reason on its own tab-indented line. A
// zero mask gets a separate message that takes no text.
void CCertStore::LogConfirmReasonStrings(uint32_t reasons, bool translate)
{
    if (reasons == 0) {
        CAppLog::LogMessage(6203);
        return;
    }
    std::string text = "\n";
    for (const std::string& reason : GetConfirmReasonStrings(reasons, translate)) {
        text += "\t" + reason + "\n";
    }
    CAppLog::LogMessage(6202, text.c_str());
}
