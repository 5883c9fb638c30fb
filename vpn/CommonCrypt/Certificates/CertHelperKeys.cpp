// The client-certificate half of CCertHelper that needs no store: ordering a
// list of client certificates.

#include "CommonCrypt/Certificates/CertHelper.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "include/ResultCodes.h"

namespace {

// Sort classes, best first. Certificates whose properties cannot be read go
// last, so that every pair of certificates compares one way or the other.
enum eSortClass
{
    SORT_CLASS_EC = 0,
    SORT_CLASS_RSA = 1,
    SORT_CLASS_OTHER_KEY = 2,
    SORT_CLASS_UNREADABLE = 3,
};

// (class, larger key first, later expiry first) as one ascending key.
using SortKey = std::tuple<int, int64_t, int64_t>;

SortKey sortKeyOf(CCertificate* cert)
{
    CERT_PROPERTIES* properties = nullptr;
    long result = cert != nullptr ? cert->GetProperties(properties) : CERTSTORE_ERROR_BAD_PARAMETER;
    SortKey key(SORT_CLASS_UNREADABLE, 0, 0);
    if (result == 0 && properties != nullptr) {
        int sortClass = SORT_CLASS_OTHER_KEY;
        if (properties->KeyType == CERT_KEY_EC) {
            sortClass = SORT_CLASS_EC;
        } else if (properties->KeyType == CERT_KEY_RSA) {
            sortClass = SORT_CLASS_RSA;
        }
        key = SortKey(sortClass, -static_cast<int64_t>(properties->KeySize),
                      -static_cast<int64_t>(std::min<uint64_t>(properties->ValidTo, INT64_MAX)));
    }
    // A failed read may still have handed out a record.
    if (properties != nullptr) {
        cert->FreeProperties(properties);
    }
    return key;
}

}  // namespace

bool CCertHelper::certPred(CCertificate* a, CCertificate* b)
{
    // A lexicographic order on one key per certificate, so a strict weak
    // order as std::sort needs. Unknown key types and unreadable certificates
    // get places of their own rather than comparing equal to everything,
    // which would make the result depend on the starting order.
    return sortKeyOf(a) < sortKeyOf(b);
}

void CCertHelper::SortCertList(std::list<CCertificate*>& certs)
{
    if (certs.size() < 2) {
        return;
    }
    std::vector<CCertificate*> sorted(certs.begin(), certs.end());
    std::sort(sorted.begin(), sorted.end(), certPred);
    certs.assign(sorted.begin(), sorted.end());
}
