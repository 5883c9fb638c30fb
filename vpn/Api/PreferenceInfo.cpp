/*
 * Construction and destruction add nothing to what PreferenceInfoBase already does.
 */
#include "Api/PreferenceInfo.h"

PreferenceInfo::PreferenceInfo() {}

PreferenceInfo::~PreferenceInfo() {}
