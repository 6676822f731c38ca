/*
 * Turns a password into printable characters and back, using an RC4 stream keyed from a
 * two-character salt. Scrambling picks or takes a salt, applies the stream to a copy and writes
 * each byte as two characters behind the salt. Unscrambling reads the salt from the front,
 * rebuilds the bytes and applies the same stream again. The settings are shared by the whole
 * process behind a mutex, and both directions need the same nibble characters to understand each
 * other.
 */
#include "ncim/ncim_scramble.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

std::mutex g_settingsMutex;

// The caller must hold g_settingsMutex for as long as it uses the reference.
ScrambleSettings& settingsRef() {
    static ScrambleSettings s;
    return s;
}

// Returning a copy lets the caller work without the lock and keep one consistent set while another
// thread stores new settings.
ScrambleSettings currentSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return settingsRef();
}

// The characters must be distinct because unscrambling finds a nibble's value by its position.
// Space, DEL and bytes above ASCII are refused.
bool distinctPrintable(const std::string& chars, std::size_t count) {
    if (chars.size() != count) return false;
    bool seen[256] = {};
    for (unsigned char c : chars) {
        if (c <= 0x20 || c >= 0x7F || seen[c]) return false;
        seen[c] = true;
    }
    return true;
}

// The salt's MD5 keys the RC4 stream; the same call scrambles and unscrambles.
void applyStream(std::string_view salt, std::string& bytes) {
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, salt.size(), reinterpret_cast<const std::uint8_t*>(salt.data()));
    std::uint8_t key[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof key, key);
    arcfour_ctx rc4;
    arcfour_set_key(&rc4, sizeof key, key);
    auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
    arcfour_crypt(&rc4, bytes.size(), p, p);
}

int fail(std::uint32_t& error, std::uint32_t code) {
    error = code;
    return -1;
}

}  // namespace

ScrambleSettings scrambleSettings() { return currentSettings(); }

bool setScrambleSettings(const ScrambleSettings& settings) {
    if (!distinctPrintable(settings.saltAlphabet, 64) ||
        !distinctPrintable(settings.nibbleChars, 16) || settings.saltMask > 63)
        return false;
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    settingsRef() = settings;
    return true;
}

int NCIMMakeSalt(char* out) {
    if (!out) return -1;
    std::int64_t now = plat::wallTime();
    if (now < 0) return -1;
    const ScrambleSettings s = currentSettings();
    std::uint64_t t = std::uint64_t(now);
    // The low six bits of the time pick the first character and the next bits the second. With the
    // default settings 1231149600 gives indexes 32 and 40, so the salt is "Uc".
    out[0] = s.saltAlphabet[t % 64];
    out[1] = s.saltAlphabet[(t >> 6) & s.saltMask];
    out[2] = '\0';
    return 0;
}

int ScramblePassword(std::string& text, std::uint32_t& error) {
    char salt[3];
    if (NCIMMakeSalt(salt) != 0) return fail(error, plat::kErrInvalidData);
    return ScramblePasswordWithSalt(text, std::string_view(salt, 2), error);
}

int ScramblePasswordWithSalt(std::string& text, std::string_view salt, std::uint32_t& error) {
    const ScrambleSettings s = currentSettings();
    if (salt.size() != 2 || s.saltAlphabet.find(salt[0]) == std::string::npos ||
        s.saltAlphabet.find(salt[1]) == std::string::npos)
        return fail(error, plat::kErrInvalidParameter);
    if (text.size() > kScrambleMaxPlainBytes) return fail(error, plat::kErrInsufficientBuffer);
    // The work is done on a copy, so text changes only once the whole result is ready.
    std::string work = text;
    applyStream(salt, work);
    std::string out(salt);
    out.reserve(2 + 2 * work.size());
    // With the default characters the byte 0x4A becomes "LS": L stands at position 4 and S at
    // position 10.
    for (unsigned char b : work) {
        out += s.nibbleChars[b >> 4];
        out += s.nibbleChars[b & 0x0F];
    }
    text = std::move(out);
    return 0;
}

int UnscramblePassword(std::string& text, std::uint32_t& error) {
    const ScrambleSettings s = currentSettings();
    // The upper limit is 2 + 2 * 2047 = 4096 characters.
    if (text.size() < 2 || text.size() > 2 + 2 * kScrambleMaxPlainBytes)
        return fail(error, plat::kErrInvalidParameter);
    // This view points into text, so text must not be replaced before applyStream has used the
    // salt.
    std::string_view salt(text.data(), 2);
    if (s.saltAlphabet.find(salt[0]) == std::string::npos ||
        s.saltAlphabet.find(salt[1]) == std::string::npos || (text.size() - 2) % 2 != 0)
        return fail(error, plat::kErrInvalidData);
    std::string bytes;
    bytes.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i < text.size(); i += 2) {
        std::size_t hi = s.nibbleChars.find(text[i]);
        std::size_t lo = s.nibbleChars.find(text[i + 1]);
        if (hi == std::string::npos || lo == std::string::npos)
            return fail(error, plat::kErrInvalidData);
        bytes += char((hi << 4) | lo);
    }
    applyStream(salt, bytes);
    text = std::move(bytes);
    return 0;
}

std::wstring NCIMScramblePassword(std::wstring_view text) {
    try {
        std::string bytes = plat::toUtf8(text);
        std::uint32_t error = 0;
        // An empty password still yields its two salt characters, so an empty result means
        // failure.
        if (ScramblePassword(bytes, error) != 0) return {};
        return plat::fromUtf8(bytes);
    } catch (...) {
        return {};
    }
}
