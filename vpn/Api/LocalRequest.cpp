/*
 * Starts each request as STATUS_NEW with no certificate attached to it.
 */
#include "Api/LocalRequest.h"

LocalRequest::LocalRequest(RequestType requestType)
    : status(STATUS_NEW), type(requestType), certificateData(nullptr), certificateDataLength(0)
{}

LocalRequest::~LocalRequest() {}
