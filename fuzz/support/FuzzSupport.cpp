/*
 * Sets up what the fuzz programs share and builds their structured inputs. The log sink, the
 * scratch directory and the session key are each made on first use and kept in function-level
 * statics, so repeated calls for later inputs cost little. Storage paths build on the scratch
 * directory, so asking for them creates it. Setup that fails mostly ends the process, whereas a
 * frame that cannot be built comes back as null for the caller to skip.
 */
#include "support/FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Common/IPC/IpcResponseInfo.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/ObfuscationMgr.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"

namespace fuzzsupport {

namespace {

class DroppingLogger : public ILogger {
public:
    long Log(Logging::Severity, const char*, const char*, Logging::MessageID,
             Logging::DebugImportance) override
    {
        return 0;
    }
};

struct ScratchDirectory {
    ScratchDirectory()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
        // path is stored only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "vpnfuzz.XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path = pattern;
    }
    ~ScratchDirectory()
    {
        // The overload with an error code is used so that a failed removal does not throw out of a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Appends the lowest byte first by shifting, whatever the host's byte order: 28 becomes 1C 00 00
// 00.
void writeLE(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

}  // namespace

void QuietLog()
{
    // Lives for the whole run; the facade owns and deletes the sink.
    static CAppLog* appLog = [] {
        long result = 0;
        return new CAppLog(result, "vpnfuzz", new DroppingLogger());
    }();
    (void)appLog;
}

// The directory is made on the first call and removed when statics are destroyed at normal exit;
// abort() skips that and leaves it on disk.
const std::string& ScratchDir()
{
    static ScratchDirectory directory;
    return directory.path;
}

void UseScratchStorage()
{
    // The prefix has to be set before the singleton is created, so that it is already in place
    // when the singleton is made.
    CStoragePath::SetRootPrefix(ScratchDir());
    CStoragePath* storage = nullptr;
    if (CStoragePath::CreateSingletonInstance(storage, "") != 0) {
        abort();
    }
}

// Replaces any existing content. A file that could not be opened also gives false, because the
// stream is then already in a failed state.
bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    return WriteFile(path, bytes.data(), bytes.size());
}

void InstallFixedSessionKey()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    // Our own key pair wraps the fixed key, which the manager then unwraps as
    // it would a key the agent sent.
    CSingletonObfuscationMgr* manager = nullptr;
    // From here each step runs only if the one before returned 0, so rc keeps the first failure
    // for the message below, and manager is used only after it was obtained.
    long rc = CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false);
    KeyData key;
    key.keyReference = kFixedKeyReference;
    for (unsigned int i = 0; i < sizeof(key.key); ++i) {
        key.key[i] = static_cast<unsigned char>(0xC0 + i);
    }
    unsigned char blob[512];
    // The wrapped key is as long as the RSA modulus; the 512-byte buffer has room for a modulus of
    // up to 4096 bits.
    uint32_t blobLength = CObfuscationMgr::RsaModulusBits / 8;
    uint32_t reference = 0;
    if (rc == 0) {
        rc = manager->PublicEncrypt(reinterpret_cast<const unsigned char*>(&key), sizeof(key), blob,
                                    blobLength);
    }
    if (rc == 0) {
        rc = manager->AddEncrSymmetricKey(blob, blobLength, reference);
    }
    if (rc == 0) {
        rc = manager->SetActiveSymmetricKey(reference);
    }
    // The reference comes back from the unwrapped key, so comparing it also shows that the
    // wrapping round trip kept the data.
    if (rc != 0 || reference != kFixedKeyReference) {
        fprintf(stderr, "fixed session key not installed: 0x%lX\n", static_cast<unsigned long>(rc));
        abort();
    }
    // The manager keeps our acquisition for the rest of the run.
    installed = true;
}

FramePtr FrameOf(unsigned int id, unsigned int type, const uint8_t* payload, size_t size)
{
    // Checked before the size is narrowed to 32 bits for the header.
    if (size > CIpcMessage::MAX_PAYLOAD_LENGTH) {
        return nullptr;
    }
    CIpcResponseInfo routing;
    CIpcMessage* frame = nullptr;
    if (CIpcMessage::buildIpcMessage(frame, static_cast<uint32_t>(size), static_cast<IPC_MESSAGE_ID>(id),
                                     static_cast<IPC_MESSAGE_TYPE>(type), routing, false) != 0) {
        return nullptr;
    }
    // An empty payload may come with a pointer that must not be read, so the copy is skipped.
    if (size != 0) {
        memcpy(frame->getPayload(), payload, size);
    }
    return FramePtr(frame);
}

// Lays out seven header words (28 bytes), the id rows, the translation rows, then the texts. One
// entry "a" to "b" puts the translation rows at 36 and the texts at 44; the id row reads 1, 44 and
// the translation row 1, 46. Entries are not sorted here, so a caller whose reader searches by
// bisection must pass them in id order.
std::string MoFile(const std::vector<std::pair<std::string, std::string>>& entries)
{
    const uint32_t count = static_cast<uint32_t>(entries.size());
    const uint32_t idTable = 28;
    const uint32_t translationTable = idTable + 8 * count;
    uint32_t textOffset = translationTable + 8 * count;

    std::string tables;
    std::string texts;
    std::string translationRows;
    for (const auto& entry : entries) {
        // The stored length leaves out the closing NUL, although the text area contains it;
        // offsets count from the start of the catalogue.
        writeLE(tables, static_cast<uint32_t>(entry.first.size()));
        writeLE(tables, textOffset + static_cast<uint32_t>(texts.size()));
        texts += entry.first;
        texts.push_back('\0');
    }
    for (const auto& entry : entries) {
        writeLE(translationRows, static_cast<uint32_t>(entry.second.size()));
        writeLE(translationRows, textOffset + static_cast<uint32_t>(texts.size()));
        texts += entry.second;
        texts.push_back('\0');
    }
    std::string out;
    writeLE(out, 0x950412de);
    writeLE(out, 0);  // revision
    writeLE(out, count);
    writeLE(out, idTable);
    writeLE(out, translationTable);
    writeLE(out, 0);  // no hash table
    writeLE(out, textOffset);
    // The parts must be joined in this order, since the offsets above were computed for it.
    return out + tables + translationRows + texts;
}

}  // namespace fuzzsupport
