#pragma once
// The client's product version, one value for every place that reports it:
// the user agent, the "version" element of the gateway documents, the
// statistics header and the local policy's "qzversion". Major, minor and
// build joined by dots, the build written with five digits.

#define KEYSTRAND_CLIENT_VERSION_TEXT "5.1.00001"
