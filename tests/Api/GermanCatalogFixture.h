#pragma once
// A German catalogue for the tests of this directory, in the sandbox of the
// i18n tests.

#include <vector>

#include "Common/i18n/CatalogFixture.h"

class GermanCatalogFixture : public CatalogFixture {
protected:
    void WriteGerman(const std::vector<mocatalog::Entry>& entries) { WriteCatalogue("de", entries); }
};
