/*
 * Encrypts and decrypts short texts under one process-wide key that is loaded from a file on first
 * need. Seal and Open both lock the shared BoxState, call EnsureKey, and only then run the cipher.
 * EnsureKey reads the key file, or has CreateKeyFile make one when there is none, and keeps the
 * key in memory for later calls. A failure on the way gives an empty optional, and key bytes or
 * unverified plain text are wiped from working buffers before these are released.
 */
#include "storage/secret_box.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/encoding.h"
#include "engine/file_descriptor.h"
#include "engine/log.h"
#include "engine/salvage.h"

namespace oru {
namespace {

constexpr std::string_view TAG = "SecretBox";
// AES-256 takes exactly 32 bytes, so a key file of another length is no key.
constexpr size_t KEY_SIZE = 32;
constexpr size_t NONCE_SIZE = 12;
constexpr size_t GCM_TAG_SIZE = 16;

using Key = std::array<unsigned char, KEY_SIZE>;

// The mutex guards all the other members. The key bytes mean something only while loaded is true,
// and overridePath only while hasOverride is true.
struct BoxState {
    std::mutex mutex;
    std::string overridePath;
    bool hasOverride = false;
    bool loaded = false;
    Key key{};

    // OPENSSL_cleanse is used because a compiler may drop a plain fill of memory that is not read
    // again. The callers hold the mutex, apart from the destructor.
    void Forget() {
        OPENSSL_cleanse(key.data(), key.size());
        loaded = false;
    }
    ~BoxState() { Forget(); }
};

// C++ makes the first construction of a local static thread-safe, so two threads may race to be
// the first caller.
BoxState& State() {
    static BoxState state;
    return state;
}

// Reads errno at the moment of the call. A caller with other system calls in between must save the
// value and put it back first, as CreateKeyFile does around its unlink.
std::string ErrnoText() {
    return std::strerror(errno);
}

// ---- the key file ----

std::string DefaultKeyPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as the XDG rules say.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/oru/secret.key";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/oru/secret.key";
    }
    // An empty path means that no absolute base folder is known; EnsureKey turns it into a logged
    // failure.
    return {};
}

// Creates each missing folder above the key file, private to the user.
bool EnsureParentFolders(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::filesystem::path prefix;
    // Walking a path yields its parts from the root down: for /home/u/.config/oru the prefix grows
    // through /, /home, /home/u and so on, and each is checked or made before the next one needs
    // it.
    for (const auto& part : parent) {
        prefix /= part;
        struct stat st {};
        // stat follows symbolic links, so a link to a folder counts as a folder.
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                engine::Log::Error(TAG, "not a folder: " + prefix.string());
                return false;
            }
            continue;
        }
        if (errno != ENOENT) {
            engine::Log::Error(TAG, "cannot reach " + prefix.string() + ": " + ErrnoText());
            return false;
        }
        // EEXIST is accepted because another process may have made the folder since the stat
        // above. Mode 0700 goes to new folders only; existing ones keep theirs.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            engine::Log::Error(TAG, "cannot create " + prefix.string() + ": " + ErrnoText());
            return false;
        }
    }
    return true;
}

using Fd = engine::FileDescriptor;

// Invalid: the file is there but is no key (wrong length, not a regular
// file); Failed: it could not be read at all, which may pass.
enum class ReadResult { Ok, Missing, Invalid, Failed };

// Fills key only when it returns Ok. The type, mode and content are all taken from the one open
// descriptor, so the file that was checked is also the file that is read, even if the path changes
// meanwhile.
ReadResult ReadKeyFile(const std::string& path, Key& key) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a file that is truly absent counts as Missing, because that result lets EnsureKey
        // make a new key. A permission error must not lead there.
        if (errno == ENOENT) {
            return ReadResult::Missing;
        }
        engine::Log::Error(TAG, "cannot open key file " + path + ": " + ErrnoText());
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        engine::Log::Error(TAG, "cannot read key file " + path + ": " + ErrnoText());
        return ReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        engine::Log::Error(TAG, "key file is not a regular file: " + path);
        return ReadResult::Invalid;
    }
    // 077 covers the permission bits of group and others: 0644 leaves 044 and is tightened, 0600
    // leaves 0 and passes.
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd.get(), 0600) != 0) {
            engine::Log::Error(TAG, "key file " + path +
                                        " is open to group or others and cannot be "
                                        "tightened: " +
                                        ErrnoText());
            // Failed, not Invalid: the bytes may be a good key, so the file must stay where it is.
            return ReadResult::Failed;
        }
        engine::Log::Warning(
            TAG, "key file " + path + " was open to group or others; tightened to 0600");
    }
    // One byte more than a key, so a longer file is told apart from a good one.
    std::array<unsigned char, KEY_SIZE + 1> buffer{};
    size_t total = 0;
    // read may return fewer bytes than asked for, so the loop goes on to the end of the file or a
    // full buffer. A call interrupted by a signal is repeated.
    while (total < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + total, buffer.size() - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            engine::Log::Error(TAG, "cannot read key file " + path + ": " + ErrnoText());
            OPENSSL_cleanse(buffer.data(), buffer.size());
            return ReadResult::Failed;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    // A 20-byte file ends with total 20, a 40-byte file with total 33, since the buffer stops
    // there; both are refused.
    if (total != KEY_SIZE) {
        OPENSSL_cleanse(buffer.data(), buffer.size());
        engine::Log::Error(
            TAG, "key file " + path + " has the wrong length (" +
                     (total > KEY_SIZE ? std::string("more than 32") : std::to_string(total)) +
                     " bytes, expected 32)");
        return ReadResult::Invalid;
    }
    std::memcpy(key.data(), buffer.data(), KEY_SIZE);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return ReadResult::Ok;
}

// write may take only a part, so each turn goes on behind what is done. A return of 0 counts as
// failure, which keeps the loop from spinning.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new name is stored in the folder, so syncing the file alone could still lose the name in a
// power cut. The result is ignored, as the key is already in place and usable.
void SyncFolder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

// Exists is no error: another process's key has the name, and that key must be read in place of
// the one just made.
enum class CreateResult { Created, Exists, Failed };

// The new key is written whole to a private file of its own and then linked
// in under the final name. Two processes starting at once both try; link
// lets exactly one win and the other reads the winner's key, and a crash
// half-way never leaves a short key file behind.
CreateResult CreateKeyFile(const std::string& path, Key& key) {
    // The random suffix keeps the temporary files of two processes apart. Should names still
    // collide, O_EXCL makes the open fail instead of sharing the file.
    std::array<unsigned char, 8> suffix{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 ||
        RAND_bytes(suffix.data(), static_cast<int>(suffix.size())) != 1) {
        engine::Log::Error(TAG, "no random bytes for a new key");
        return CreateResult::Failed;
    }
    std::string temp = path + ".new-";
    temp += engine::HexEncode(suffix);
    Fd fd(::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        engine::Log::Error(TAG, "cannot create key file " + temp + ": " + ErrnoText());
        return CreateResult::Failed;
    }
    // The bytes must be on disk before the final name exists; otherwise a crash could leave the
    // name pointing at an empty file.
    const bool written = WriteAll(fd.get(), key.data(), key.size()) && ::fsync(fd.get()) == 0;
    const bool closed = fd.Close();
    if (!written || !closed) {
        engine::Log::Error(TAG, "cannot write key file " + temp + ": " + ErrnoText());
        ::unlink(temp.c_str());
        return CreateResult::Failed;
    }
    // link refuses a name that is taken, where rename would replace a key that others may already
    // have sealed values under.
    const int linked = ::link(temp.c_str(), path.c_str());
    // Kept because the unlink below may change errno.
    const int linkErrno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
        SyncFolder(path);
        return CreateResult::Created;
    }
    if (linkErrno == EEXIST) {
        return CreateResult::Exists;
    }
    errno = linkErrno;
    engine::Log::Error(TAG, "cannot create key file " + path + ": " + ErrnoText());
    return CreateResult::Failed;
}

// Called with the state locked.
bool EnsureKey(BoxState& state) {
    // A loaded key is not compared with the file again, so a later change on disk has no effect
    // until Forget has run.
    if (state.loaded) {
        return true;
    }
    const std::string path = state.hasOverride ? state.overridePath : DefaultKeyPath();
    if (path.empty()) {
        engine::Log::Error(TAG, "no folder for the key file (XDG_CONFIG_HOME and HOME unset)");
        return false;
    }
    if (!EnsureParentFolders(path)) {
        return false;
    }
    // A file that is no key is moved aside (kept for a look, never reused)
    // and a new key made: what the old one sealed reads as absent, so the
    // device logs in again and stores a fresh token. Otherwise no secret
    // could ever be stored again. Three rounds: the move, then a key file
    // made by someone else between our read and our create is read.
    for (int round = 0; round < 3; ++round) {
        // A break below leaves only the switch, not the loop: Missing goes on to CreateKeyFile,
        // and Exists there goes on to the next round.
        switch (ReadKeyFile(path, state.key)) {
            case ReadResult::Ok:
                state.loaded = true;
                return true;
            // The trouble may pass, so the file is left alone and the next call tries again from
            // the start.
            case ReadResult::Failed:
                state.Forget();
                return false;
            case ReadResult::Invalid: {
                state.Forget();
                auto moved = engine::MoveAside(path, "invalid");
                std::error_code ec;
                // The move can fail because another process moved the file first, which is fine.
                // Only a name that is still there ends the attempt; symlink_status looks at the
                // name itself, so a dangling link counts as present.
                if (!moved && std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
                    engine::Log::Error(TAG, moved.error().message);
                    return false;
                }
                if (moved) {
                    engine::Log::Error(TAG, "moved the invalid key file to " + moved.value() +
                                                "; making a new key, values sealed with the "
                                                "old one read as absent");
                }
                continue;  // gone either way: read or make the key afresh
            }
            case ReadResult::Missing:
                break;
        }
        switch (CreateKeyFile(path, state.key)) {
            case CreateResult::Created:
                state.loaded = true;
                return true;
            case CreateResult::Failed:
                state.Forget();
                return false;
            // The usual race: round 0 finds no file, loses the link to another process, and round
            // 1 reads the winner's key over our unused bytes.
            case CreateResult::Exists:
                break;
        }
    }
    state.Forget();
    engine::Log::Error(TAG, "key file " + path + " keeps vanishing");
    return false;
}

// Frees the context on every way out of Seal and Open, early returns included; the OpenSSL call
// also clears the key material in it.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool SecretBox::IsSealed(std::string_view stored) {
    return stored.starts_with(PREFIX);
}

std::optional<std::string> SecretBox::Seal(std::string_view label, std::string_view plain) {
    // OpenSSL takes lengths as int. The halved limit also keeps nonce, text and tag together below
    // the INT_MAX that Open accepts.
    if (plain.size() > INT_MAX / 2 || label.size() > INT_MAX) {
        engine::Log::Error(TAG, "value too large to seal");
        return std::nullopt;
    }
    BoxState& state = State();
    std::lock_guard lock(state.mutex);
    if (!EnsureKey(state)) {
        return std::nullopt;
    }
    // GCM output is as long as its input, so the size is known ahead: a 5-byte text takes 12 + 5 +
    // 16 = 33 bytes. The three pointers below mark the parts of this one buffer.
    std::vector<unsigned char> out(NONCE_SIZE + plain.size() + GCM_TAG_SIZE);
    unsigned char* nonce = out.data();
    unsigned char* cipher = out.data() + NONCE_SIZE;
    unsigned char* tag = cipher + plain.size();
    // Using a nonce twice under one key breaks GCM, so every call draws a new one and gives up if
    // it cannot.
    if (RAND_bytes(nonce, static_cast<int>(NONCE_SIZE)) != 1) {
        engine::Log::Error(TAG, "no random bytes for a nonce");
        return std::nullopt;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // The order is fixed: cipher, nonce length, key and nonce, label, text, and the tag last. The
    // label is passed with a null output, which makes OpenSSL authenticate it without encrypting
    // it. The chain stops at the first step that fails.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE),
                            nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, state.key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(label), static_cast<int>(label.size())) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plain), static_cast<int>(plain.size())) ==
            1 &&
        static_cast<size_t>(len) == plain.size() &&
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &finalLen) == 1 && finalLen == 0 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG_SIZE), tag) ==
            1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        engine::Log::Error(TAG, "encryption failed");
        return std::nullopt;
    }
    return std::string(PREFIX) + engine::Base64Encode(out);
}

std::optional<std::string> SecretBox::Open(std::string_view label, std::string_view sealed) {
    if (!IsSealed(sealed) || label.size() > INT_MAX) {
        return std::nullopt;
    }
    // Only the exact text Seal writes is taken, so every sealed value has one
    // spelling and any edit of the text is caught here or by the tag.
    auto raw = engine::Base64Decode(sealed.substr(PREFIX.size()));
    // The shortest sealed value is that of an empty text: 12 bytes of nonce and 16 of tag, 28 in
    // all.
    if (!raw || raw->size() < NONCE_SIZE + GCM_TAG_SIZE || raw->size() > INT_MAX) {
        return std::nullopt;
    }
    BoxState& state = State();
    std::lock_guard lock(state.mutex);
    if (!EnsureKey(state)) {
        return std::nullopt;
    }
    // For 33 raw bytes this gives 33 - 12 - 16 = 5, so the tag begins at byte 17.
    const size_t cipherSize = raw->size() - NONCE_SIZE - GCM_TAG_SIZE;
    unsigned char* nonce = raw->data();
    unsigned char* cipher = nonce + NONCE_SIZE;
    unsigned char* tag = cipher + cipherSize;
    // The spare byte keeps data() from being null for an empty text; OpenSSL would take a null
    // output as a call that passes label data.
    std::vector<unsigned char> plain(cipherSize + 1);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // The expected tag must be set before the final call, which compares it. Until that call
    // succeeds the decrypted bytes are unproven, so nothing uses them before ok is known.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE),
                            nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, state.key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(label), static_cast<int>(label.size())) ==
            1 &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(cipherSize)) ==
            1 &&
        static_cast<size_t>(len) == cipherSize &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG_SIZE), tag) ==
            1 &&
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &finalLen) > 0 && finalLen == 0;
    // Another key, another label and a changed byte all end here alike, because each makes the tag
    // differ.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(plain.data()), cipherSize);
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

// Works the path out afresh and neither reads nor makes the file. If the environment changed since
// the key was loaded, the path may differ from the one the key came from.
std::string SecretBox::KeyFilePath() {
    BoxState& state = State();
    std::lock_guard lock(state.mutex);
    return state.hasOverride ? state.overridePath : DefaultKeyPath();
}

void SecretBox::SetKeyFileForTests(std::string path) {
    BoxState& state = State();
    std::lock_guard lock(state.mutex);
    // The key from the former path must go first, or it would go on sealing values after the
    // switch.
    state.Forget();
    state.overridePath = std::move(path);
    state.hasOverride = true;
}

void SecretBox::ResetForTests() {
    BoxState& state = State();
    std::lock_guard lock(state.mutex);
    state.Forget();
    state.overridePath.clear();
    state.hasOverride = false;
}

}  // namespace oru
