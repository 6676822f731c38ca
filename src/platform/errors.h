// Win32-shaped result numbers that callers branch on, and the one errno mapping.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

enum : std::uint32_t {
    kOk = 0,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrNotEnoughMemory = 8,
    kErrBadFormat = 11,
    kErrInvalidData = 13,
    kErrNoMoreFiles = 18,
    kErrNotReady = 21,
    kErrSharingViolation = 32,
    kErrLockViolation = 33,
    kErrHandleEof = 38,
    kErrNotSupported = 50,
    kErrRemNotList = 51,
    kErrBadNetPath = 53,
    kErrBadNetName = 67,
    kErrFileExists = 80,
    kErrInvalidParameter = 87,
    kErrBrokenPipe = 109,
    kErrDiskFull = 112,
    kErrInsufficientBuffer = 122,
    kErrInvalidName = 123,
    kErrModNotFound = 126,
    kErrProcNotFound = 127,
    kErrDirNotEmpty = 145,
    kErrBusy = 170,
    kErrAlreadyExists = 183,
    kErrBadExeFormat = 193,
    kErrFilenameTooLong = 206,
    kErrPipeBusy = 231,
    kErrNoData = 232,
    kErrPipeNotConnected = 233,
    kErrMoreData = 234,
    kErrWaitTimeout = 258,
    kErrNoMoreItems = 259,
    kStillActive = 259,
    kErrDirectory = 267,  // a file where a folder is needed
    kErrPipeConnected = 535,
    kErrIoPending = 997,
    kErrFileInvalid = 1006,
    kErrKeyDeleted = 1018,
    kErrServiceRequestTimeout = 1053,
    kErrServiceAlreadyRunning = 1056,
    kErrServiceDisabled = 1058,
    kErrServiceDoesNotExist = 1060,
    kErrServiceCannotAcceptCtrl = 1061,
    kErrServiceNotActive = 1062,
    kErrProcessAborted = 1067,
    kErrFileCorrupt = 1392,
    kErrServiceExists = 1073,
    kErrNoSuchDomain = 1355,
    kErrInvalidComputerName = 1210,
    kErrCancelled = 1223,
    kErrRpcServerUnavailable = 1722,
    kErrTimeout = 1460,
    kErrLogonFailure = 1326,
    kErrNoLogonServers = 1311,
    kErrInvalidWindowHandle = 1400,
    kErrResourceDataNotFound = 1812,
    kErrResourceTypeNotFound = 1813,
    kErrResourceNameNotFound = 1814,
    kErrCantResolveFilename = 1921,  // a link to nothing or in a loop
    kErrDcNotFound = 1908,
};

// The Win32 number for an errno value (one table for the whole layer).
std::uint32_t fromErrno(int err);

// The system's text for a Win32 number, as Windows gives it (ending with CR LF), or empty for a
// number the table does not know.
std::wstring systemErrorText(std::uint32_t code);

// The text a box shows for a result code: the system's text, or one that names the code for a
// number the table does not know, so a box is never empty.
std::wstring errorText(std::uint32_t code);

}  // namespace plat
