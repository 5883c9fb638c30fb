#pragma once
// A German catalogue for the tests of this directory, in the sandbox of the
// i18n tests; the default catalogue is bound again on the way out, so that
// the program's later tests read English.

#include <vector>

#include "Common/i18n/CatalogFixture.h"

class GermanCatalogFixture : public CatalogFixture {
protected:
    void TearDown() override
    {
        CatalogFixture::TearDown();
        Rebind();
    }
    void WriteGerman(const std::vector<mocatalog::Entry>& entries) { WriteCatalogue("de", entries); }
};
