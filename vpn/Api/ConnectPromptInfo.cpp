/*
 * Hands the default button name to the base, adding nothing.
 */
#include "Api/ConnectPromptInfo.h"

ConnectPromptInfo::ConnectPromptInfo(const std::string& defaultSubmitButtonName)
    : ConnectPromptInfoBase(defaultSubmitButtonName)
{}

ConnectPromptInfo::~ConnectPromptInfo() {}
