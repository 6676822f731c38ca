/*
 * Builds log lines and appends them as UTF-16LE to a log file, or to another file chosen per call.
 * Logger::init settles folder and level from its arguments or the registry, opens the file with a
 * banner, and only then sets open_. The vlog functions check that the logger is ready, let
 * buildLine compose the line, and hand it to writeToFile or appendToFile. The shared file_ is
 * touched under fileMutex_, and failed writes to it are counted rather than reported to the
 * logging caller. On top of this sit a dump of a key tree to a new file and a scope object that
 * logs entry and exit.
 */
#include "foundation/logger.h"

#include <cstdio>

#include "foundation/keyconverter.h"
#include "foundation/registry_access.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kProductKey = L"SOFTWARE\\Calvory\\Mirel";
// Counted in characters, not bytes. The last one is kept for the terminator, so at most 2047
// characters of a value get through.
constexpr std::size_t kRegBufferChars = 2048;

// A string value of the product key, asked first with full access, then for reading only.
bool readProductValue(const wchar_t* valueName, std::wstring& out) try {
    RegistryAccess reg;
    wchar_t buf[kRegBufferChars] = {};
    if (reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, kProductKey, valueName, buf,
                               kRegBufferChars, plat::KEY_ALL_ACCESS) != 0 &&
        reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, kProductKey, valueName, buf,
                               kRegBufferChars, plat::KEY_READ) != 0)
        return false;
    // Forces a terminator, so the assignment below cannot run past the buffer when a value fills
    // it completely.
    buf[kRegBufferChars - 1] = 0;
    out = buf;
    return true;
} catch (const std::exception&) {
    return false;  // no domain to read from
}

// The part of a source path after its last separator.
std::wstring baseName(const char* sourceFile) {
    // A null path counts as empty. Both separators are searched because the path comes from the
    // compiler: "src/a.cpp" and "src\\a.cpp" both give "a.cpp", and a path without a separator is
    // kept whole.
    std::string_view s(sourceFile ? sourceFile : "");
    std::size_t cut = s.find_last_of("\\/");
    if (cut != std::string_view::npos) s.remove_prefix(cut + 1);
    return plat::fromUtf8(s);
}

void printStdout(const std::wstring& text) {
    std::string bytes = plat::toUtf8(text);
    // Added before the write so that text and line end go out in a single call.
    bytes += '\n';
    (void)plat::writeConsole(1, bytes);
}

// A key name as part of a file name: characters that would name another folder or are not allowed
// in a file name become "_", so an outside key name cannot place the dump elsewhere.
std::wstring fileNamePart(std::wstring_view name) {
    // Replacement is one for one, so the length stays the same: "a\\b:c" becomes "a_b_c".
    std::wstring out(name);
    for (wchar_t& c : out)
        if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
            c = L'_';
    return out;
}

// Makes a random identifier of 32 hex digits in five groups from two random 64-bit numbers. The
// words are printed in halves where a group has four digits, so the last group is the low half of
// w[2] followed by w[3].
std::wstring newUuidText() {
    const std::uint64_t high = plat::randomNumber(), low = plat::randomNumber();
    std::uint32_t w[4] = {std::uint32_t(high >> 32), std::uint32_t(high), std::uint32_t(low >> 32),
                          std::uint32_t(low)};
    // Bits 12 to 15 are replaced, which is the first digit of the third group: 0x1234abcd becomes
    // 0x12344bcd and prints as "1234-4bcd".
    w[1] = (w[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4
    // The top two bits become binary 10, so the fourth group begins with 8, 9, a or b.
    w[2] = (w[2] & 0x3FFFFFFFu) | 0x80000000u;  // variant 1
    return plat::wsprintf(L"%08x-%04x-%04x-%04x-%04x%08x", w[0], w[1] >> 16, w[1] & 0xFFFF,
                          w[2] >> 16, w[2] & 0xFFFF, w[3]);
}

}  // namespace

// An unknown severity gives an empty name, not an error; the line is still written, just without a
// word at that place.
std::wstring getSeverityName(std::uint32_t severity) {
    static const wchar_t* const names[] = {L"CRITICAL", L"ERROR", L"WARNING", L"NOTICE", L"INFO"};
    return severity < 5 ? names[severity] : L"";
}

// Levels count from 0 but their names from 1: level 0 is "DBG_1" and level 9 is "DBG_10". Anything
// higher gives an empty name.
std::wstring getDebugLevelName(std::uint32_t level) {
    return level <= 9 ? L"DBG_" + std::to_wstring(level + 1) : std::wstring();
}

Logger::Logger() = default;

// The stream is left to the end of the process; nothing else may log through a destroyed logger.
Logger::~Logger() { open_.store(0); }

// The instance is created on first use and deliberately never deleted, so code that runs while
// static objects are being destroyed can still log through it.
Logger& moduleLogger() {
    static Logger* const instance = new Logger;
    return *instance;
}

std::uint32_t Logger::init(std::wstring_view fileName, int productNumber, const wchar_t* folder,
                           std::uint32_t level) {
    fileName_ = fileName;
    productNumber_ = productNumber;
    folder_ = folder ? std::wstring(folder) : getLogPathFromRegistry();
    // A missing name or folder is not a failure: init returns 0 and leaves open_ as it was, so a
    // logger not opened before simply stays silent.
    if (fileName_.empty() || folder_.empty()) return 0;
    if (folder_.back() != L'\\') folder_ += L'\\';
    std::uint32_t configured = level != 0 ? level : getLogLevelFromRegistry();
    // Level 0 means "not given" and 10 or more is out of range; both fall back to 5, whether they
    // came from the caller or the registry.
    if (configured == 0 || configured >= 10) configured = 5;
    level_.store(configured);
    if (openLogFile() != 0) return kErrLogInit;
    // Set last, with release order, so a thread that sees the logger open through an acquiring
    // read also sees the level and names stored above.
    open_.store(1, std::memory_order_release);
    return 0;
}

std::uint32_t Logger::getLogLevelFromRegistry() {
    std::wstring value;
    if (!readProductValue(L"LOG_LEVEL", value)) return 0;
    printStdout(plat::wsprintf(L"loglevel from registry = %s", value));
    // The registry counts levels from 1, the logger from 0: "3" gives 2, which is named "DBG_3". A
    // value read as 0 wraps to 4294967295, which init then replaces with its fallback level.
    return std::uint32_t(std::int64_t(wideToInt(value)) - 1);
}

std::wstring Logger::getLogPathFromRegistry() {
    std::wstring value;
    if (!readProductValue(L"LOG_PATH", value)) return {};
    printStdout(plat::wsprintf(L"logPath from registry = %s", value));
    return value;
}

std::uint32_t Logger::openLogFile() try {
    plat::File file;
    // Others may read the log and append to it while it is open.
    if (file.open(folder_ + fileName_, plat::kAccessAppend, plat::kShareRead | plat::kShareWrite,
                  plat::Disposition::OpenAlways) != 0)
        return kErrLogInit;
    std::wstring stamp;
    getTimeStamp(stamp);
    // The banner contains applicationName_ as it is at this moment, so a name set after init does
    // not show up in it.
    const std::wstring rule(55, L'/');
    std::wstring banner = rule + L"\n" + applicationName_ + L" Logging starting at :" + stamp +
                          L"\n" + rule + L"\n\n";
    std::string bytes = plat::toUtf16le(banner);
    std::lock_guard<std::mutex> lock(fileMutex_);
    // A banner that cannot be written is counted as a lost line, but the file is still taken over
    // and init succeeds.
    lost(file.write(bytes.data(), bytes.size()));
    (void)file.flush();  // the write above is counted; a flush only hurries it to the disk
    // Only a file that opened replaces file_; when the open fails, the earlier handle stays
    // untouched. The lock keeps writeToFile from using the handle during the swap.
    file_ = std::move(file);
    return 0;
} catch (const std::exception&) {
    return kErrLogInit;
}

// Takes the result of a write and ignores 0. The exchange succeeds only while lostError_ is still
// 0, so the first error code is kept while the count goes on rising.
void Logger::lost(std::uint32_t rc) {
    if (rc == 0) return;
    std::uint32_t none = 0;
    (void)lostError_.compare_exchange_strong(none, rc);
    lostLines_.fetch_add(1);
}

std::uint32_t Logger::lostLines(std::uint32_t* firstError) const {
    if (firstError) *firstError = lostError_.load();
    return lostLines_.load();
}

void Logger::close() {
    // Cleared before the lock is taken: new calls are turned away at once, while a write already
    // in progress finishes before the handle is closed.
    open_.store(0, std::memory_order_release);
    std::lock_guard<std::mutex> lock(fileMutex_);
    file_.close();
}

std::uint32_t Logger::getTimeStamp(std::wstring& out) const {
    std::tm t = plat::localNow();
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as "2024/03". The trailing
    // space separates the stamp from the next field in buildLine.
    out = plat::wsprintf(L"%d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                         t.tm_hour, t.tm_min, t.tm_sec);
    return 0;
}

// Appends one line to out. With no flags set it looks like "[2024/03/05 07:08:09 Mirel App ERROR
// Q-16-7-12 a.cpp:run:0042] text" plus CR LF. Each flag drops one field along with its separator.
// On an exception out may hold part of a line, so callers must use it only when 0 is returned.
std::uint32_t Logger::buildLine(std::wstring& out, const std::wstring& levelName,
                                const wchar_t* function, const char* sourceFile, int line,
                                std::uint32_t flags, std::uint32_t messageId, const wchar_t* format,
                                Args args) const try {
    // The text first: a line whose text fits no buffer is not written at all.
    std::wstring text = plat::vwsprintf(format, args);
    // Measured in UTF-16 units, as the limits are meant for the written form; where wchar_t is
    // wider, a character outside the basic plane counts as two.
    std::size_t units = plat::utf16Length(text);
    if (units >= kFirstBuffer) {
        // The heap retries hold up to 102400 characters, terminator included.
        if (units >= kLargestBuffer) return kNotEnoughMemory;
    }
    out.reserve(out.size() + text.size() + 128);
    if (!(flags & kLogNoBrackets)) out += L'[';
    if (!(flags & kLogNoTime)) {
        std::wstring stamp;
        getTimeStamp(stamp);
        out += stamp;
    }
    if (!(flags & kLogNoProduct)) out += L"Mirel ";
    if (!(flags & kLogNoAppName) && !applicationName_.empty()) {
        out += applicationName_;
        out += L' ';
    }
    if (!(flags & kLogNoLevel)) {
        out += levelName;
        out += L' ';
    }
    if (!(flags & kLogNoMessageId))
        out += plat::wsprintf(L"%s-%d-%d ", L"Q-16", productNumber_, std::int32_t(messageId));
    // A null function leaves out the whole location, file and line included.
    if (!(flags & kLogNoLocation) && function)
        out += plat::wsprintf(L"%s:%s:%.4d", baseName(sourceFile), function, line);
    if (!(flags & kLogNoBrackets)) out += L"] ";
    out += text;
    if (!(flags & kLogNoLineEnd)) out += L"\r\n";
    return 0;
} catch (const std::exception&) {
    return kNotEnoughMemory;
}

std::uint32_t Logger::formatLine(std::wstring& out, std::uint32_t severity, const wchar_t* function,
                                 const char* sourceFile, int line, std::uint32_t flags,
                                 std::uint32_t messageId, const wchar_t* format, Args args) const {
    return buildLine(out, getSeverityName(severity), function, sourceFile, line, flags, messageId,
                     format, args);
}

std::uint32_t Logger::formatDebugLine(std::wstring& out, std::uint32_t level,
                                      const wchar_t* function, const char* sourceFile, int line,
                                      std::uint32_t flags, std::uint32_t messageId,
                                      const wchar_t* format, Args args) const {
    return buildLine(out, getDebugLevelName(level), function, sourceFile, line, flags, messageId,
                     format, args);
}

std::uint32_t Logger::writeToFile(std::wstring_view line) try {
    std::string bytes = plat::toUtf16le(line);
    std::lock_guard<std::mutex> lock(fileMutex_);
    // Checked again under the lock, because close may have run between the caller's test of the
    // open state and this point.
    if (!file_.isOpen()) return kErrBadParameter;
    // The handle appends: each line is one write at the end, so lines of several threads or
    // processes never overwrite or interleave each other.
    lost(file_.write(bytes.data(), bytes.size()));
    (void)file_.flush();  // the write above is counted; a flush only hurries it to the disk
    return 0;
} catch (const std::exception&) {
    return 0;  // a failed write is not reported, and logging never throws
}

// Opens and closes the file for each line, so no handle is kept. The one mutex serves all such
// files and all loggers. Failures are returned here and do not enter the lostLines count.
bool Logger::appendToFile(const wchar_t* filePath, std::wstring_view line) try {
    static std::mutex otherFiles;
    std::string bytes = plat::toUtf16le(line);
    std::lock_guard<std::mutex> lock(otherFiles);
    plat::File file;
    if (file.open(filePath, plat::kAccessAppend, plat::kShareRead | plat::kShareWrite,
                  plat::Disposition::OpenAlways) != 0)
        return false;
    if (file.write(bytes.data(), bytes.size()) != 0) return false;
    (void)file.flush();  // written: a flush only hurries it to the disk
    return true;
} catch (const std::exception&) {
    return false;
}

void Logger::vlog(std::uint32_t severity, const wchar_t* function, const char* sourceFile, int line,
                  std::uint32_t flags, std::uint32_t messageId, const wchar_t* format, Args args) {
    if (!isOpen() || !format) return;
    std::wstring out;
    if (formatLine(out, severity, function, sourceFile, line, flags, messageId, format, args) == 0)
        writeToFile(out);
}

void Logger::vlogToFile(const wchar_t* filePath, std::uint32_t severity, const wchar_t* function,
                        const char* sourceFile, int line, std::uint32_t flags,
                        std::uint32_t messageId, const wchar_t* format, Args args) {
    // The logger must be open even when the line goes to another file; a null filePath sends it to
    // the logger's own file.
    if (!isOpen() || !format) return;
    std::wstring out;
    if (formatLine(out, severity, function, sourceFile, line, flags, messageId, format, args) != 0)
        return;
    if (filePath)
        appendToFile(filePath, out);
    else
        writeToFile(out);
}

void Logger::vlogDebug(std::uint32_t level, const wchar_t* function, const char* sourceFile,
                       int line, std::uint32_t flags, std::uint32_t messageId,
                       const wchar_t* format, Args args) {
    if (!format || !enabled(level)) return;
    std::wstring out;
    if (formatDebugLine(out, level, function, sourceFile, line, flags, messageId, format, args) ==
        0)
        writeToFile(out);
}

void Logger::vlogDebugToFile(const wchar_t* filePath, std::uint32_t level, const wchar_t* function,
                             const char* sourceFile, int line, std::uint32_t flags,
                             std::uint32_t messageId, const wchar_t* format, Args args) {
    if (!format || !enabled(level)) return;
    std::wstring out;
    if (formatDebugLine(out, level, function, sourceFile, line, flags, messageId, format, args) !=
        0)
        return;
    if (filePath)
        appendToFile(filePath, out);
    else
        writeToFile(out);
}

// Writes bare text to the named file without asking whether the logger is open, so it works before
// init and after close. A null path drops the line, as there is no fallback to the log file here.
void Logger::vwriteLine(const wchar_t* filePath, const wchar_t* format, Args args) {
    if (!filePath || !format) return;
    std::wstring out;
    if (formatLine(out, 0, nullptr, nullptr, 0, kLogTextOnly, 0, format, args) == 0)
        appendToFile(filePath, out);
}

std::uint32_t Logger::vformatParts(std::wstring& text, std::wstring& productWord,
                                   std::wstring& levelName, std::wstring& messageIdField,
                                   std::uint32_t severity, std::uint32_t messageId,
                                   const wchar_t* format, Args args) {
    if (format) {
        std::wstring formatted = plat::vwsprintf(format, args);
        // Text that does not fit the first buffer leaves the caller's string unchanged, while the
        // other fields are still filled in. This limit is tighter than the one in buildLine.
        if (plat::utf16Length(formatted) < kFirstBuffer) text = std::move(formatted);
    }
    productWord = L"Mirel";
    levelName = getSeverityName(severity);
    messageIdField = plat::wsprintf(L"%s-%d-%d ", L"Q-16", productNumber_, std::int32_t(messageId));
    return 0;
}

std::uint32_t Logger::dumpKeyToFile(const DbKey* key, std::wstring& path, std::wstring folder) {
    if (!key) return kErrBadParameter;
    std::wstring uuid;
    try {
        uuid = newUuidText();
    } catch (const std::exception&) {
        return kErrUnknown;
    }
    // The path is handed back before anything is written, so the caller has it even when the write
    // fails. The fresh identifier keeps repeated dumps of the same key in separate files.
    path = folderFilePath(folder, fileNamePart(key->getName()) + L"." + uuid + L".txt");
    KeyConverter converter;
    // Must come before the conversion below, so that passwords are masked in the text that reaches
    // the disk.
    converter.setMaskPasswords(true);
    std::uint32_t written;
    try {
        written = plat::writeFile(path, plat::toUtf16le(converter.convertDbKeyToXML(key)));
    } catch (const std::exception&) {
        written = kErrUnknown;
    }
    if (written != 0) {
        // A dump that did not land is no success.
        logDebug(kDbgError, L"", __FILE__, __LINE__, kLogDefaultFlags, 0,
                 L"%s key could not be saved in file %s", key->getName(), path);
        return kErrUnknown;
    }
    logDebug(kDbgError, L"", __FILE__, __LINE__, kLogDefaultFlags, 0, L"%s key saved in file %s",
             key->getName(), path);
    return 0;
}

// Copies the name, because the destructor needs it again and the view may no longer be valid by
// then. With a null logger the object does nothing.
TraceScope::TraceScope(std::wstring_view name, Logger* logger) : name_(name), logger_(logger) {
    if (logger_)
        logger_->logDebug(kDbgTrace, name_.c_str(), __FILE__, __LINE__, kLogDefaultFlags, 0,
                          L">> Entering %s", name_);
}

// Runs on every way out of the scope, early returns and exceptions included, so each entry line
// gets its matching exit line.
TraceScope::~TraceScope() {
    if (logger_)
        logger_->logDebug(kDbgTrace, name_.c_str(), __FILE__, __LINE__, kLogDefaultFlags, 0,
                          L"<< Exiting %s", name_);
}
