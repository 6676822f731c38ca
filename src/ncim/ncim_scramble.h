// Password scrambling: a printable, reversible form of a password so that it is not kept as plain
// text. This is obfuscation, not encryption: the key comes from a two-character salt that is
// stored in front of the scrambled text, so anyone who has the text can undo it. Never log a
// password or its scrambled form.
//
// Scrambled form of an n-byte text: 2 salt characters, then 2n characters, two per byte of the
// RC4 stream (keyed with the MD5 of the salt) applied to the text, high nibble first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The constants the scrambled form depends on, in one place. Peers read what these defaults
// write; change them only for a closed installation.
struct ScrambleSettings {
    // The 64 characters salts are drawn from.
    std::string saltAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // 16 distinct printable characters for the nibble values 0 to 15.
    std::string nibbleChars = "GHJKLMNPQRSTVWXZ";
    // The second salt character is the time in seconds, shifted past the first character's six
    // bits, masked with this (at most 63, so the index stays inside the alphabet).
    std::uint32_t saltMask = 0x3F;
};

inline constexpr std::size_t kScrambleMaxPlainBytes = 2047;

ScrambleSettings scrambleSettings();
// False (and nothing changed) for an alphabet that is not 64 distinct printable characters, a
// nibble set that is not 16, or a mask above 63.
bool setScrambleSettings(const ScrambleSettings& settings);

// Writes two salt characters and a terminator to out (3 characters). 0, or -1 without a buffer
// or when the time cannot be read.
int NCIMMakeSalt(char* out);

// Replaces text by its scrambled form. 0, or -1 with error set and text unchanged: 122 for a text
// longer than 2047 bytes.
int ScramblePassword(std::string& text, std::uint32_t& error);
// The same with a given salt (two characters of the alphabet; 87 otherwise).
int ScramblePasswordWithSalt(std::string& text, std::string_view salt, std::uint32_t& error);
// Replaces a scrambled form by its plain text. 0, or -1 with error set and text unchanged: 87 for
// a text shorter than the salt or longer than a scrambled 2047-byte text, 13 for one that is not a
// scrambled form (odd length, a character outside the salt alphabet or the nibble set).
int UnscramblePassword(std::string& text, std::uint32_t& error);

// The scrambled form of the text's UTF-8 bytes; empty when scrambling fails.
std::wstring NCIMScramblePassword(std::wstring_view text);
