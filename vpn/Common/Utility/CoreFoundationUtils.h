#pragma once
// Conversions between CoreFoundation values and native ones, and a few
// CoreFoundation services: error texts, time stamps, the locale's language
// code, the preferred language, an "ipsec://" server-address field, file
// existence and property-list files. Static functions only; stateless and
// reentrant. Results are result codes (0, GLOBAL_ERROR_BAD_PARAMETER,
// GLOBAL_ERROR_MEMALLOC_FAILED or GLOBAL_ERROR_UNEXPECTED); failures are
// logged under the operation's name. A CoreFoundation object handed out
// through an out-parameter belongs to the caller. Text crosses as UTF-8.

#include <sys/socket.h>

#include <list>
#include <string>
#include <vector>

#include "Common/Utility/auto_cfref.h"
#include "Platform/CoreFoundationLite.h"

class CoreFoundationUtils {
public:
    // The time-stamp format of GetCurrentTime and CompareTimeStamps.
    static const char* const kTimeStampFormat;  // "MM-dd-yy HH:mm:ss:SSS"

    // CoreFoundation to native.
    static long CFStringToSTDString(CFStringRef text, std::string& out, unsigned int bufferSize);
    static std::string CFStringToSTDString(CFStringRef text);
    static long CFNumberToUnsignedInt(CFNumberRef number, unsigned int& out);
    static long CFNumberToUnsignedLong(CFNumberRef number, unsigned long& out);
    static long CFDataToVector(CFDataRef data, std::vector<unsigned char>& out);
    static long CFDataToSockaddr(CFDataRef data, sockaddr_storage& out);
    static long CFDataToSocket(CFDataRef data, int& out);

    static long ConvertCFTypeToNativeType(CFStringRef text, std::string& out);
    static long ConvertCFTypeToNativeType(CFNumberRef number, unsigned int& out);
    static long ConvertCFTypeToNativeType(CFNumberRef number, unsigned long& out);
    static long ConvertCFTypeToNativeType(CFDataRef data, std::vector<unsigned char>& out);
    static long ConvertCFTypeToNativeType(CFDataRef data, sockaddr_storage& out);
    static long ConvertCFTypeToNativeType(CFDataRef data, int& out);

    // Native to CoreFoundation; out receives null on failure.
    static long STDStringToCFString(std::string text, CFStringRef& out);
    static long UnsignedIntToCFNumber(unsigned int value, CFNumberRef& out);
    static long UnsignedLongToCFNumber(unsigned long value, CFNumberRef& out);
    static long VectorToCFData(std::vector<unsigned char> bytes, CFDataRef& out);
    static long SockaddrToCFData(sockaddr address, CFDataRef& out);
    static long SocketToCFData(int socket, CFDataRef& out);

    static long ConvertNativeTypeToCFType(std::string text, CFStringRef& out);
    static long ConvertNativeTypeToCFType(unsigned int value, CFNumberRef& out);
    static long ConvertNativeTypeToCFType(unsigned long value, CFNumberRef& out);
    static long ConvertNativeTypeToCFType(std::vector<unsigned char> bytes, CFDataRef& out);
    static long ConvertNativeTypeToCFType(sockaddr address, CFDataRef& out);
    static long ConvertNativeTypeToCFType(int socket, CFDataRef& out);

    // Services.
    static std::string CFErrorToString(CFErrorRef error);
    static long GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format, int offsetSeconds);
    static long CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& result);
    static long CFArrayCreateWithSTDStringList(const std::list<std::string>& list,
                                               auto_cfref<CFMutableArrayRef>& out);
    static long GetLangCode(std::string& out);
    static long GetPreferredLanguage(auto_cfref<CFStringRef>& out);
    static long ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& host,
                                                         std::string& user, std::string& password);
    static long FileExistsAtPath(std::string path, bool& exists);
    static long ParseFileToDict(std::string path, CFDictionaryRef& dict);
    static long WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict);
};
