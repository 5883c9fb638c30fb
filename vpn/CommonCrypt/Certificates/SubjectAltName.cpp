/*
 * Implements the name record; Clear names each container separately, so a container added to the
 * class must be added there too.
 */
#include "CommonCrypt/Certificates/SubjectAltName.h"

CSubjectAltName::CSubjectAltName() = default;

CSubjectAltName::~CSubjectAltName() = default;

void CSubjectAltName::Clear()
{
    m_emailAddresses.clear();
    m_dnsNames.clear();
    m_ipAddresses.clear();
    m_otherNames.clear();
    m_uris.clear();
    m_directoryNames.clear();
    m_registeredIds.clear();
}
