// The log writer of a module and the trace scope of a traced function.
//
// Every module (program or library) that links the foundation has its own logger, returned by
// moduleLogger(): it is built on first use and never destroyed, so code that runs during static
// start-up or shutdown may log safely (before init() every call is silently ignored). The start-up
// code of the module calls moduleLogger().init(...) once.
//
// The rest of the system logs through the macros at the end of this file:
//
//     int work() {
//         TRACE_SCOPE(L"Installer::work");  // entering and exiting lines at level 9
//         MIREL_LOG(kDbgInfo, L"copied %d files to %s", count, folder);
//         MIREL_LOG_TEXT(kDbgError, outsideText);  // an outside text is never a format
//     }
//
// MIREL_LOG passes the caller's source file and line, flags 8 (no application name) and message id
// 0; its function part is the name of the innermost TRACE_SCOPE of the enclosing function, or the
// function's own name when it has none. (A lambda inside a traced function sees its scope only
// when it captures by reference, [&]; elsewhere use MIREL_LOG_IN(function, ...).)
//
// No logging call throws: a line that cannot be built or written is dropped.
//
// Each line is one write of UTF-16LE bytes: "[" date time "Mirel " level " " Q-16-<product>-<id>
// " " file:function:line "] " text CR LF, with parts left out by the flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/format.h"

class DbKey;

// Severities of Logger::log.
enum : std::uint32_t {
    kSevCritical = 0,
    kSevError = 1,
    kSevWarning = 2,
    kSevNotice = 3,
    kSevInfo = 4
};
// Debug levels of Logger::logDebug ("DBG_1" .. "DBG_10"): errors, progress, trace lines.
enum : std::uint32_t { kDbgError = 0, kDbgInfo = 5, kDbgTrace = 9 };

// Flags: a set bit leaves that part of the line out.
enum : std::uint32_t {
    kLogNoTime = 0x01,
    kLogNoLevel = 0x02,
    kLogNoMessageId = 0x04,
    kLogNoAppName = 0x08,
    kLogNoProduct = 0x10,
    kLogNoLineEnd = 0x20,
    kLogNoBrackets = 0x40,
    kLogNoLocation = 0x80,
    kLogDefaultFlags = kLogNoAppName,  // what every call of the system passes
    kLogTextOnly = 0xDF,               // the text and CR LF
};

// "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO"; empty for any other value.
std::wstring getSeverityName(std::uint32_t severity);
// "DBG_1" .. "DBG_10" for 0..9; empty for any other value.
std::wstring getDebugLevelName(std::uint32_t level);

class Logger {
public:
    using Args = fmt::basic_format_args<fmt::wprintf_context>;

    // Texts of this many UTF-16 units or more are dropped (the largest retry buffer is full).
    static constexpr std::size_t kFirstBuffer = 1024;
    static constexpr std::size_t kLargestBuffer = 10 * 10240;

    enum : std::uint32_t {
        kNotEnoughMemory = 8,
        kErrUnknown = 0xC0060001,
        kErrBadParameter = 0xC0060003,
        kErrLogInit = 0xC006000A,
    };

    Logger();
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens folder\fileName for appending and writes the banner. folder null: LOG_PATH of the
    // product key; level 0: LOG_LEVEL - 1 of the product key; a level of 0 or 10 and more
    // becomes 5. An empty file name or folder leaves the log closed and returns 0. 0 or 0xC006000A.
    std::uint32_t init(std::wstring_view fileName, int productNumber, const wchar_t* folder,
                       std::uint32_t level);
    // Closes the log; later calls are ignored until init() opens one again.
    void close();

    // A line with the severity name, whatever the configured level.
    template <typename... A>
    void log(std::uint32_t severity, const wchar_t* function, const char* sourceFile, int line,
             std::uint32_t flags, std::uint32_t messageId, const wchar_t* format,
             const A&... args) {
        vlog(severity, function, sourceFile, line, flags, messageId, format,
             fmt::make_wprintf_args(args...));
    }
    // Same, to filePath when it is given (opened for appending and closed again).
    template <typename... A>
    void logToFile(const wchar_t* filePath, std::uint32_t severity, const wchar_t* function,
                   const char* sourceFile, int line, std::uint32_t flags, std::uint32_t messageId,
                   const wchar_t* format, const A&... args) {
        vlogToFile(filePath, severity, function, sourceFile, line, flags, messageId, format,
                   fmt::make_wprintf_args(args...));
    }
    // A line with the debug-level name when the level is not above the configured one.
    template <typename... A>
    void logDebug(std::uint32_t level, const wchar_t* function, const char* sourceFile, int line,
                  std::uint32_t flags, std::uint32_t messageId, const wchar_t* format,
                  const A&... args) {
        vlogDebug(level, function, sourceFile, line, flags, messageId, format,
                  fmt::make_wprintf_args(args...));
    }
    template <typename... A>
    void logDebugToFile(const wchar_t* filePath, std::uint32_t level, const wchar_t* function,
                        const char* sourceFile, int line, std::uint32_t flags,
                        std::uint32_t messageId, const wchar_t* format, const A&... args) {
        vlogDebugToFile(filePath, level, function, sourceFile, line, flags, messageId, format,
                        fmt::make_wprintf_args(args...));
    }
    // The text and CR LF appended to filePath; works whether or not the log is open.
    template <typename... A>
    void writeLine(const wchar_t* filePath, const wchar_t* format, const A&... args) {
        vwriteLine(filePath, format, fmt::make_wprintf_args(args...));
    }

    virtual void vlog(std::uint32_t severity, const wchar_t* function, const char* sourceFile,
                      int line, std::uint32_t flags, std::uint32_t messageId, const wchar_t* format,
                      Args args);
    virtual void vlogToFile(const wchar_t* filePath, std::uint32_t severity,
                            const wchar_t* function, const char* sourceFile, int line,
                            std::uint32_t flags, std::uint32_t messageId, const wchar_t* format,
                            Args args);
    virtual void vlogDebug(std::uint32_t level, const wchar_t* function, const char* sourceFile,
                           int line, std::uint32_t flags, std::uint32_t messageId,
                           const wchar_t* format, Args args);
    virtual void vlogDebugToFile(const wchar_t* filePath, std::uint32_t level,
                                 const wchar_t* function, const char* sourceFile, int line,
                                 std::uint32_t flags, std::uint32_t messageId,
                                 const wchar_t* format, Args args);
    virtual void vwriteLine(const wchar_t* filePath, const wchar_t* format, Args args);

    // Writes key as key-tree XML text to folder\<key name>.<new UUID>.txt (empty folder: the
    // program's folder; characters of the name that a file name cannot hold become "_") and sets
    // path to it. 0; 0xC0060003 for a null key; 0xC0060001 when no UUID
    // can be made or the file cannot be written.
    std::uint32_t dumpKeyToFile(const DbKey* key, std::wstring& path, std::wstring folder);

    // The message text (left unchanged when it does not fit in 1024 characters), "Mirel", the
    // severity name and the message-id field with its trailing blank. Returns 0.
    template <typename... A>
    std::uint32_t formatParts(std::wstring& text, std::wstring& productWord,
                              std::wstring& levelName, std::wstring& messageIdField,
                              std::uint32_t severity, std::uint32_t messageId,
                              const wchar_t* format, const A&... args) {
        return vformatParts(text, productWord, levelName, messageIdField, severity, messageId,
                            format, fmt::make_wprintf_args(args...));
    }
    std::uint32_t vformatParts(std::wstring& text, std::wstring& productWord,
                               std::wstring& levelName, std::wstring& messageIdField,
                               std::uint32_t severity, std::uint32_t messageId,
                               const wchar_t* format, Args args);

    // How many lines (the banner counts as one) could not be written to the open log, and why
    // the first could not: a full disk loses lines without a word otherwise.
    std::uint32_t lostLines(std::uint32_t* firstError = nullptr) const;

    bool isOpen() const { return open_.load(std::memory_order_acquire) != 0; }
    std::uint32_t configuredLevel() const { return level_.load(std::memory_order_relaxed); }
    // Whether logDebug at this level would write (lets the macros skip building arguments).
    bool enabled(std::uint32_t level) const { return isOpen() && level <= configuredLevel(); }
    int productNumber() const { return productNumber_; }
    const std::wstring& fileName() const { return fileName_; }
    const std::wstring& folder() const { return folder_; }
    const std::wstring& applicationName() const { return applicationName_; }

protected:
    // LOG_LEVEL of the product key minus 1, or 0 when it cannot be read.
    std::uint32_t getLogLevelFromRegistry();
    // LOG_PATH of the product key, or empty.
    std::wstring getLogPathFromRegistry();
    std::uint32_t openLogFile();
    // Appends the parts of a line to out: 0, or 8 when the text is too long for every buffer.
    std::uint32_t formatLine(std::wstring& out, std::uint32_t severity, const wchar_t* function,
                             const char* sourceFile, int line, std::uint32_t flags,
                             std::uint32_t messageId, const wchar_t* format, Args args) const;
    std::uint32_t formatDebugLine(std::wstring& out, std::uint32_t level, const wchar_t* function,
                                  const char* sourceFile, int line, std::uint32_t flags,
                                  std::uint32_t messageId, const wchar_t* format, Args args) const;
    // "%d/%02d/%02d %02d:%02d:%02d " of the local time. Always 0.
    std::uint32_t getTimeStamp(std::wstring& out) const;
    // Counts a line of the log that could not be written (rc not 0).
    void lost(std::uint32_t rc);
    // One write of the line's UTF-16LE bytes at the end of the open log; 0xC0060003 when closed.
    std::uint32_t writeToFile(std::wstring_view line);
    // Appends the line to another file ("a+b"); false when it cannot be opened.
    static bool appendToFile(const wchar_t* filePath, std::wstring_view line);

private:
    std::uint32_t buildLine(std::wstring& out, const std::wstring& levelName,
                            const wchar_t* function, const char* sourceFile, int line,
                            std::uint32_t flags, std::uint32_t messageId, const wchar_t* format,
                            Args args) const;

    std::wstring name_;
    std::wstring applicationName_;
    std::wstring fileName_;
    std::wstring folder_;
    plat::File file_;
    std::mutex fileMutex_;  // one line at a time on the handle (seek to end, write)
    int productNumber_ = 0;
    std::atomic<std::uint32_t> level_{5};
    std::atomic<std::uint32_t> open_{0};
    std::atomic<std::uint32_t> lostLines_{0};
    std::atomic<std::uint32_t> lostError_{0};
};

// The logger of this module.
Logger& moduleLogger();

// The function name and logger a traced function logs with. Entering and exiting lines go at
// level 9 with the logger's own source file and line.
class TraceScope {
public:
    TraceScope(std::wstring_view name, Logger* logger);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    std::wstring getName() const { return name_; }
    const wchar_t* c_name() const { return name_.c_str(); }

private:
    std::wstring name_;
    Logger* logger_;
};

namespace logdetail {

struct NoTraceScope {};

// The function part of a line: a traced function's name, or the compiler's name of the function.
class FunctionName {
public:
    explicit FunctionName(const wchar_t* wide) : wide_(wide) {}
    explicit FunctionName(const char* narrow) : own_(narrow, narrow + std::strlen(narrow)) {}
    const wchar_t* c_str() const { return wide_ ? wide_ : own_.c_str(); }

private:
    const wchar_t* wide_ = nullptr;
    std::wstring own_;
};

inline FunctionName functionName(const TraceScope& scope, const char*) {
    return FunctionName(scope.c_name());
}
inline FunctionName functionName(NoTraceScope, const char* func) { return FunctionName(func); }

}  // namespace logdetail

// Found by MIREL_LOG when no TRACE_SCOPE of the same name is in scope.
inline constexpr logdetail::NoTraceScope mirelTraceScope_{};

#define TRACE_SCOPE(name) ::TraceScope mirelTraceScope_((name), &::moduleLogger())

#define MIREL_LOG_AS_(level, msgId, function, format, ...)                                     \
    do {                                                                                       \
        ::Logger& mirelLogger_ = ::moduleLogger();                                             \
        if (mirelLogger_.enabled(level))                                                       \
            mirelLogger_.logDebug((level), (function), __FILE__, __LINE__, ::kLogDefaultFlags, \
                                  (msgId), (format)__VA_OPT__(, ) __VA_ARGS__);                \
    } while (0)

// Logs format and arguments at a debug level with message id 0.
#define MIREL_LOG(level, format, ...)                                                       \
    MIREL_LOG_AS_(level, 0u, ::logdetail::functionName(mirelTraceScope_, __func__).c_str(), \
                  format __VA_OPT__(, ) __VA_ARGS__)
// Same with a message id (the engine's rollback lines).
#define MIREL_LOG_MSG(level, msgId, format, ...)                                               \
    MIREL_LOG_AS_(level, msgId, ::logdetail::functionName(mirelTraceScope_, __func__).c_str(), \
                  format __VA_OPT__(, ) __VA_ARGS__)
// Same with the function part given (a wide text).
#define MIREL_LOG_IN(function, level, format, ...) \
    MIREL_LOG_AS_(level, 0u, function, format __VA_OPT__(, ) __VA_ARGS__)
// Logs a plain text, never read as a format.
#define MIREL_LOG_TEXT(level, text) MIREL_LOG(level, L"%s", text)
