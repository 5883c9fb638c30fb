// Sorting a CA's certificates into the CA and the RA certificates, and the
// bundle that keeps them.

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

const uint32_t kDigitalSignature = KU_DIGITAL_SIGNATURE;  // 0x80
const uint32_t kKeyEncipherment = KU_KEY_ENCIPHERMENT;  // 0x20

// The keyUsage bits, 0 without the extension (such a certificate has no role).
uint32_t KeyUsage(X509* cert)
{
    // The flag test is needed because X509_get_key_usage answers with all bits set when the
    // extension is absent, which would make such a certificate look like a general one.
    if (cert == nullptr || (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) {
        return 0;
    }
    return X509_get_key_usage(cert);
}

// Both bits are required: 0xA0 is general, 0x80 or 0x20 alone is not.
bool IsGeneral(uint32_t usage) { return (usage & kDigitalSignature) != 0 && (usage & kKeyEncipherment) != 0; }

// Compares names only; no signature is checked here.
bool IsSelfIssued(X509* cert)
{
    return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
}

// The first match wins, and the pointer still belongs to the list. A null list counts as -1
// entries, so the answer is null.
X509* FindBySubject(STACK_OF(X509) * list, X509_NAME* name)
{
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0) {
            return cert;
        }
    }
    return nullptr;
}

// The issuer of cert among the candidates, which must have signed it; null after logging otherwise.
X509* VerifiedIssuer(STACK_OF(X509) * candidates, X509* cert)
{
    X509* issuer = FindBySubject(candidates, X509_get_issuer_name(cert));
    if (issuer == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No issuing cert found to verify against.");
        return nullptr;
    }
    if (scep_verify_cert(issuer, cert) != SCEP_STATUS_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "Signature cert did not verify.");
        return nullptr;
    }
    return issuer;
}

// Walks the CA certificate's chain upwards through the answer; a break is only logged.
void WalkChain(STACK_OF(X509) * answer, X509* cacert)
{
    X509* current = cacert;
    // The step limit ends the walk when certificates name each other as issuers in a circle: with
    // 3 certificates in the answer it stops after at most 4 rounds.
    for (int steps = 0; !IsSelfIssued(current) && steps <= sk_X509_num(answer); ++steps) {
        X509* next = FindBySubject(answer, X509_get_issuer_name(current));
        if (next == nullptr) {
            scep_log(SCEP_LOG_ERROR, "CA cert is not self-signed, but no higher cert given in reply.");
            return;
        }
        if (X509_check_ca(next) == 0) {
            scep_log(SCEP_LOG_ERROR, "Next cert turns out not to be a CA cert.");
            return;
        }
        if (scep_verify_cert(next, current) != SCEP_STATUS_SUCCESS) {
            scep_log(SCEP_LOG_ERROR, "current cert did not verify.");
            return;
        }
        current = next;
    }
}

}  // namespace

// Derives the kind of the bundle from the key usages and stores duplicates, so the caller keeps
// its own certificates. A non-zero proxyPolicy lets a cacert through that is not a CA; with 0 it
// fails the whole call.
scep_cert_bundle* scep_cert_bundle_new_with_check_policy(X509* cacert, X509* encOrGeneral, X509* sigcert,
                                                         int proxyPolicy)
{
    struct Check {
        X509* cert;
        const char* failure;
    } checks[] = {{sigcert, "Could not check purpose of sigcert"},
                  {encOrGeneral, "Could not check purpose of enccert_or_usage"},
                  {cacert, "Could not check purpose of cacert"}};
    // Purpose -1 tests no particular use; it makes OpenSSL parse and cache the extensions, and
    // fails on a certificate whose extensions are invalid. The key usages are read only after
    // that.
    for (const Check& c : checks) {
        if (c.cert != nullptr && X509_check_purpose(c.cert, -1, 0) != 1) {
            scep_log(SCEP_LOG_ERROR, "%s", c.failure);
            return nullptr;
        }
    }
    uint32_t sigUsage = KeyUsage(sigcert);
    uint32_t encUsage = KeyUsage(encOrGeneral);

    // The zeroed record matters: slots that stay unfilled are null, and the getters test for that.
    // The smart pointer holds the record until release, so the early returns do not leak it.
    ScepCertBundlePtr owned(static_cast<scep_cert_bundle*>(calloc(1, sizeof(scep_cert_bundle))));
    scep_cert_bundle* bundle = owned.get();
    if (bundle == nullptr || (bundle->certs = sk_X509_new_null()) == nullptr) {
        return nullptr;
    }
    bool ok = true;
    if (cacert != nullptr) {
        if (X509_check_ca(cacert) == 0) {
            if (proxyPolicy == 0) {
                scep_log(SCEP_LOG_ERROR, "Certificate is not a CA cert");
                ok = false;
            } else {
                scep_log(SCEP_LOG_WARN, "Certificate is not a CA cert, assuming SCEP proxy.");
            }
        }
        ok = ok && (bundle->cacert = sk_X509_dup_push(bundle->certs, cacert)) != nullptr;
    }
    if (ok) {
        // Usage 0xA0 without a sigcert gives a general RA; 0x20 with a sigcert of 0x80 gives a
        // pair. A sigcert of 0xA0 beside an encryption certificate of 0x20 also ends up as a pair,
        // as the second branch wants the other one absent or general. A lone 0x20 or a lone 0x80
        // is refused by the last branch.
        if (encOrGeneral != nullptr && IsGeneral(encUsage) && sigcert == nullptr) {
            ok = (bundle->enccert = sk_X509_dup_push(bundle->certs, encOrGeneral)) != nullptr;
            bundle->kind = SCEP_BUNDLE_GENERAL_RA;
        } else if (sigcert != nullptr && IsGeneral(sigUsage) &&
                   (encOrGeneral == nullptr || IsGeneral(encUsage))) {
            if (encOrGeneral != nullptr) {
                scep_log(SCEP_LOG_ERROR, "certs passed in are both general usage.");
                ok = false;
            } else {
                // A general certificate goes into the enccert slot even when it came in as
                // sigcert; scep_sigcert_get looks there for this kind.
                ok = (bundle->enccert = sk_X509_dup_push(bundle->certs, sigcert)) != nullptr;
                bundle->kind = SCEP_BUNDLE_GENERAL_RA;
            }
        } else if (encOrGeneral == nullptr && sigcert == nullptr) {
            // Also taken when cacert is null too, which gives an empty bundle and no error.
            bundle->kind = SCEP_BUNDLE_CA_ONLY;
        } else if (encOrGeneral != nullptr && sigcert != nullptr && (encUsage & kKeyEncipherment) != 0 &&
                   (sigUsage & kDigitalSignature) != 0) {
            // The order of the pushes fixes the order in certs: the CA first, then encryption,
            // then signature.
            ok = (bundle->enccert = sk_X509_dup_push(bundle->certs, encOrGeneral)) != nullptr &&
                 (bundle->sigcert = sk_X509_dup_push(bundle->certs, sigcert)) != nullptr;
            bundle->kind = SCEP_BUNDLE_SIG_ENC_RA;
        } else {
            scep_log(SCEP_LOG_ERROR,
                     "certs passed in are neither general purpose nor encryption/signature pair");
            ok = false;
        }
    }
    if (!ok) {
        return nullptr;
    }
    bundle->count = static_cast<uint32_t>(sk_X509_num(bundle->certs));
    return owned.release();
}

// The strict form: a cacert that is not a CA makes it return null.
scep_cert_bundle* scep_cert_bundle_new(X509* cacert, X509* encOrGeneral, X509* sigcert)
{
    return scep_cert_bundle_new_with_check_policy(cacert, encOrGeneral, sigcert, 0);
}

// The cacert, enccert and sigcert slots point at entries of certs, so freeing the stack frees
// them; freeing a slot as well would be a double free.
void scep_cert_bundle_destroy(scep_cert_bundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    sk_X509_pop_free(bundle->certs, X509_free);
    free(bundle);
}

uint32_t scep_cert_bundle_count(const scep_cert_bundle* bundle)
{
    return bundle != nullptr ? bundle->count : 0;
}

// The stack still belongs to the bundle; use scep_bundle_to_stack to take it over.
STACK_OF(X509) * scep_cert_bundle_sk(scep_cert_bundle* bundle)
{
    return bundle != nullptr ? bundle->certs : nullptr;
}

// Consumes the bundle: its pointer is dead afterwards and the caller owns the list with its
// certificates. The roles are lost, though certificates fetched earlier through the getters live
// on in the list.
STACK_OF(X509) * scep_bundle_to_stack(scep_cert_bundle* bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    STACK_OF(X509)* list = bundle->certs;
    bundle->certs = nullptr;  // handed out: only the record goes
    scep_cert_bundle_destroy(bundle);
    return list;
}

// Null also for a bundle that was built without a CA. The pointer is borrowed, as it is from the
// two getters below.
X509* scep_cacert_get(const scep_cert_bundle* bundle) { return bundle != nullptr ? bundle->cacert : nullptr; }

// The certificate to encrypt for: the RA's when there is one, otherwise the CA itself.
X509* scep_enccert_get(const scep_cert_bundle* bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    if (bundle->kind != SCEP_BUNDLE_CA_ONLY && bundle->enccert != nullptr) {
        return bundle->enccert;
    }
    return bundle->cacert;
}

// A general RA keeps its only certificate in the enccert slot, so that slot answers for signatures
// too. A bundle with just a CA falls back to the CA certificate.
X509* scep_sigcert_get(const scep_cert_bundle* bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    X509* slot = nullptr;
    if (bundle->kind == SCEP_BUNDLE_GENERAL_RA) {
        slot = bundle->enccert;
    } else if (bundle->kind == SCEP_BUNDLE_SIG_ENC_RA) {
        slot = bundle->sigcert;
    }
    return slot != nullptr ? slot : bundle->cacert;
}

// Sorts the certificates into the CAs and the general, signature and
// encryption certificates (the last of each kind wins).
static void SortBundleCerts(STACK_OF(X509) * certs, STACK_OF(X509) * cas, X509*& general, X509*& sig,
                            X509*& enc)
{
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        scep_log_cert_info(cert, 0);
        X509_check_purpose(cert, -1, 0);
        // The CA test comes before the usage bits, so a CA that may also sign data is not mistaken
        // for an RA certificate.
        if (X509_check_ca(cert) != 0) {
            // Repeats are left out because ChooseBundleCA refuses more than one CA in some cases.
            // The push takes no reference, so certs has to outlive cas.
            if (find_cert_by_cert(cas, cert) == nullptr) {
                sk_X509_push(cas, cert);
            }
            continue;
        }
        uint32_t usage = KeyUsage(cert);
        bool ds = (usage & kDigitalSignature) != 0;
        bool ke = (usage & kKeyEncipherment) != 0;
        // Points at the caller's variable for the role found, so that one piece of code below
        // handles repeats for the three roles.
        X509** slot = nullptr;
        const char* repeated = nullptr;
        if (ds && ke) {
            slot = &general;
            repeated = "Multiple general usage certs in reply?!";
        } else if (ds) {
            slot = &sig;
            repeated = "Multiple signature certs in reply?!";
        } else if (ke) {
            slot = &enc;
            repeated = "Multiple encryption certs in reply?!";
        } else {
            scep_log(SCEP_LOG_ERROR, "Unknown cert type in reply");
            continue;
        }
        if (*slot != nullptr) {
            scep_log(SCEP_LOG_ERROR, "%s", repeated);
        }
        *slot = cert;
        // Only logged; scep_stack_to_bundle later prefers the general certificate to the
        // encryption one.
        if (general != nullptr && (sig != nullptr || enc != nullptr)) {
            scep_log(SCEP_LOG_ERROR, "Both general-usage and sig/enc certs!");
        }
    }
}

// The CA of the bundle, verified as the issuer of the RA certificates when
// asked; false when there is none to choose or it is no CA.
static bool ChooseBundleCA(STACK_OF(X509) * certs, STACK_OF(X509) * cas, X509* general, X509* sig, X509* enc,
                           int verify, X509*& cacert)
{
    bool ok = true;
    // No issuer is verified on this path. Having no CA is no failure here: cacert stays null and
    // ok stays true, so a lone RA certificate gets through.
    if (sk_X509_num(certs) == 1 || verify == 0) {
        if (sk_X509_num(cas) > 1) {
            scep_log(SCEP_LOG_ERROR, "Multiple cacerts provided. How do I choose?");
            ok = false;
        } else if (sk_X509_num(cas) == 1) {
            cacert = sk_X509_value(cas, 0);
        }
    } else if (general != nullptr) {
        // Several CAs are no problem here, since the issuer name of the RA certificate picks the
        // one to use.
        cacert = VerifiedIssuer(cas, general);
        ok = cacert != nullptr;
    } else if (sig != nullptr && enc != nullptr) {
        X509* sigIssuer = VerifiedIssuer(cas, sig);
        // The second lookup is skipped once the first has failed, so only one failure is logged.
        X509* encIssuer = sigIssuer != nullptr ? VerifiedIssuer(cas, enc) : nullptr;
        ok = sigIssuer != nullptr && encIssuer != nullptr;
        // Comparing pointers is enough, as both issuers come from the same list.
        if (ok && sigIssuer != encIssuer) {
            scep_log(SCEP_LOG_ERROR, "encryption cert and signature cert have different issuers!");
            ok = false;
        }
        cacert = sigIssuer;
    } else {
        // Also reached when several certificates came without any RA certificate. A single CA is
        // still accepted here; with only a signature or only an encryption certificate,
        // scep_cert_bundle_new refuses the combination afterwards.
        scep_log(SCEP_LOG_ERROR, "We have only have one of sig or enc, but need both.");
        if (sk_X509_num(cas) == 0) {
            scep_log(SCEP_LOG_ERROR, "No CA certificate found in the bundle.");
            ok = false;
        } else if (sk_X509_num(cas) > 1) {
            scep_log(SCEP_LOG_ERROR, "Multiple cacerts provided. How do I choose?");
            ok = false;
        } else {
            cacert = sk_X509_value(cas, 0);
        }
    }
    if (ok && cacert != nullptr) {
        if (X509_check_ca(cacert) == 0) {
            scep_log(SCEP_LOG_ERROR, "CA cert turns out not to be a CA cert.");
            ok = false;
        } else {
            // Has no influence on the result: a chain that breaks off still leaves ok true.
            WalkChain(certs, cacert);
        }
    }
    return ok;
}

// Sorts the list, chooses the CA, builds the bundle from the roles and then adds what is left. The
// list stays the caller's and unchanged, as the bundle holds duplicates.
scep_cert_bundle* scep_stack_to_bundle(STACK_OF(X509) * certs, int verify)
{
    if (certs == nullptr || sk_X509_num(certs) == 0) {
        scep_log(SCEP_LOG_ERROR, "No certs passed in.");
        return nullptr;
    }
    X509RefStackPtr cas(sk_X509_new_null());  // references into certs
    if (cas == nullptr) {
        return nullptr;
    }
    X509* general = nullptr;
    X509* sig = nullptr;
    X509* enc = nullptr;
    SortBundleCerts(certs, cas.get(), general, sig, enc);

    X509* cacert = nullptr;
    const bool ok = ChooseBundleCA(certs, cas.get(), general, sig, enc, verify, cacert);
    // Only the list of pointers goes; cacert stays valid because certs still owns the certificate.
    cas.reset();
    if (!ok) {
        return nullptr;
    }
    // The general certificate takes precedence over enc. Together with a sig of 0x80 it is stored
    // as the encryption half of a pair.
    ScepCertBundlePtr bundle(scep_cert_bundle_new(cacert, general != nullptr ? general : enc, sig));
    if (bundle == nullptr) {
        return nullptr;
    }
    // Adds the certificates that have no role, such as higher CAs, so that the bundle carries the
    // whole answer. Those already copied are skipped.
    if (x509_stack_union(certs, bundle->certs) != 1) {
        return nullptr;
    }
    return bundle.release();
}

// The caller releases the text with free(). It holds no roles; scep_pem_to_bundle works them out
// again from the certificates.
char* scep_bundle_to_pem(scep_cert_bundle* bundle)
{
    return bundle != nullptr ? stack_to_pem(bundle->certs) : nullptr;
}

scep_cert_bundle* scep_pem_to_bundle(const char* pem, int verify)
{
    X509StackPtr list(pem_to_stack(pem));
    if (list == nullptr) {
        return nullptr;
    }
    // The bundle takes references of its own.
    return scep_stack_to_bundle(list.get(), verify);
}

// The store takes its own reference to each certificate, so it may outlive the bundle. The caller
// owns the store.
X509_STORE* bundle_to_store(scep_cert_bundle* bundle)
{
    if (bundle == nullptr || bundle->certs == nullptr || sk_X509_num(bundle->certs) == 0) {
        return nullptr;
    }
    X509StorePtr store(X509_STORE_new());
    if (store == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(bundle->certs); ++i) {
        X509* cert = sk_X509_value(bundle->certs, i);
        // Of two certificates with the same subject only the first gets in. The store is still
        // local to this function, so its object list can be read without taking its lock.
        if (X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store.get()), X509_LU_X509,
                                            X509_get_subject_name(cert)) != nullptr) {
            continue;
        }
        if (X509_STORE_add_cert(store.get(), cert) != 1) {
            return nullptr;
        }
    }
    return store.release();
}
