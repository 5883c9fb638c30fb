/*
 * Collects distinguished names, added singly or from an OpenSSL name stack, and looks for one
 * equal to a given name. Neither way in stores a null entry, so a lookup compares real names.
 */
#include "CommonCrypt/Certificates/CertNameList.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CCertNameList::CCertNameList(long& result) { result = 0; }

CCertNameList::~CCertNameList() = default;

long CCertNameList::AddName(CCertDistName* name)
{
    if (name == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    m_names.emplace_back(name);  // adopted
    return 0;
}

long CCertNameList::AddStack(const STACK_OF(X509_NAME) * names)
{
    if (names == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    int count = sk_X509_NAME_num(names);
    for (int i = 0; i < count; ++i) {
        const X509_NAME* entry = sk_X509_NAME_value(names, i);
        if (entry == nullptr) {
            continue;
        }
        // The constructor reports failure through result, so a name that could not be converted is
        // destroyed by its unique_ptr and never joins the list.
        long result = 0;
        auto name = std::make_unique<CCertDistName>(result, entry);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertDistName", result);
            return result;
        }
        m_names.push_back(std::move(name));
    }
    return 0;
}

long CCertNameList::FindName(const CCertDistName* name) const
{
    if (name == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // The first equal entry ends the walk, so duplicates do no harm; an empty list falls through
    // to not found.
    for (const std::unique_ptr<CCertDistName>& entry : m_names) {
        if (entry == nullptr) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        if (*name == *entry) {
            return 0;
        }
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}
