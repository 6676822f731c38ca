/*
 * Runs a hand-kept list of result codes through both text functions and checks the form of each
 * answer, then tries one number outside the table. The codes come from several platform headers,
 * so the test ties constants declared in different places to the one text table. It calls the
 * functions directly and needs no fixture or set-up.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/directory.h"
#include "platform/facts.h"
#include "platform/installer.h"
#include "platform/netresource.h"
#include "platform/pipes.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/sockets.h"
#include "platform/ui/window.h"

using namespace plat;

// Every number the platform layer answers with has the system's text, so a status line or a box
// never shows a bare number.
TEST(ErrorTexts, EveryCodeOfThePlatformHasAText) {
    // A constant added to one of the headers is not picked up by itself; it has to be entered here
    // to be covered. Brace initialisation also guards the types, since a negative constant would
    // not convert to uint32_t and the list would fail to compile. kStillActive is left out, but
    // its value 259 is tested through kErrNoMoreItems.
    const std::uint32_t codes[] = {
        // errors.h
        kOk,
        kErrFileNotFound,
        kErrPathNotFound,
        kErrAccessDenied,
        kErrInvalidHandle,
        kErrNotEnoughMemory,
        kErrBadFormat,
        kErrInvalidData,
        kErrNoMoreFiles,
        kErrNotReady,
        kErrSharingViolation,
        kErrLockViolation,
        kErrHandleEof,
        kErrNotSupported,
        kErrRemNotList,
        kErrBadNetPath,
        kErrBadNetName,
        kErrFileExists,
        kErrInvalidParameter,
        kErrBrokenPipe,
        kErrDiskFull,
        kErrInsufficientBuffer,
        kErrInvalidName,
        kErrModNotFound,
        kErrProcNotFound,
        kErrDirNotEmpty,
        kErrBusy,
        kErrAlreadyExists,
        kErrBadExeFormat,
        kErrFilenameTooLong,
        kErrPipeBusy,
        kErrNoData,
        kErrPipeNotConnected,
        kErrMoreData,
        kErrWaitTimeout,
        kErrNoMoreItems,
        kErrDirectory,
        kErrPipeConnected,
        kErrIoPending,
        kErrFileInvalid,
        kErrKeyDeleted,
        kErrServiceRequestTimeout,
        kErrServiceAlreadyRunning,
        kErrServiceDisabled,
        kErrServiceDoesNotExist,
        kErrServiceCannotAcceptCtrl,
        kErrServiceNotActive,
        kErrProcessAborted,
        kErrServiceExists,
        kErrNoSuchDomain,
        kErrInvalidComputerName,
        kErrCancelled,
        kErrRpcServerUnavailable,
        kErrTimeout,
        kErrLogonFailure,
        kErrNoLogonServers,
        kErrInvalidWindowHandle,
        kErrResourceDataNotFound,
        kErrResourceTypeNotFound,
        kErrResourceNameNotFound,
        kErrDcNotFound,
        kErrFileCorrupt,
        kErrCantResolveFilename,
        // what fromErrno gives for an errno its table does not name
        fromErrno(EIO),
        // the registry, services, installer engine and the other services
        kErrBadDb,
        kErrRegistryIo,
        kErrKeyHasChildren,
        kErrInvalidServiceControl,
        kErrFailedServiceControllerConnect,
        kErrDatabaseDoesNotExist,
        kErrServiceSpecificError,
        kErrInvalidServiceAccount,
        kErrServiceLogonFailed,
        kErrServiceMarkedForDelete,
        kErrServiceDatabaseBad,
        kErrInstallFailure,
        kErrUnknownProduct,
        kErrInstallAlreadyRunning,
        kErrInstallPackageOpenFailed,
        kErrInstallPackageInvalid,
        kErrPatchTargetNotFound,
        kErrSuccessRebootRequired,
        kErrPrivilegeNotHeld,
        kErrNotAllAssigned,
        kErrNoSuchPrivilege,
        kErrNoneMapped,
        kNerrGroupNotFound,
        kNerrUserNotFound,
        kErrDupName,
        kErrInvalidDomainName,
        kNerrInvalidComputer,
        kNerrDcNotFound,
        kErrNoBrowserServersFound,
        kErrNoNetwork,
        kErrInvalidLevel,
        kErrMessageNotFound,
        ui::kErrWindowOfOtherThread,
        ui::kErrNotChild,
        NamedPipe::kErrSemTimeout,
        kWsaAfNotSupported,
        kWsaNoBuffers,
        kWsaTimedOut,
        kWsaConnRefused,
        kWsaHostUnreachable,
        kWsaSysNotReady,
        kWsaNotInitialised,
        kWsaHostNotFound,
        kWsaNoData,
        // a device that does not work (the directory's answer for a broken browser)
        31,
    };
    // The checks are EXPECT and not ASSERT, so one run reports every code that lacks a text. The
    // streamed code puts the number into the failure message, which otherwise would not show which
    // entry failed.
    for (std::uint32_t code : codes) {
        const std::wstring text = systemErrorText(code);
        // The line ending alone is two characters, so more than two means there is a real sentence
        // in front of it. An unknown code gives size 0 and fails here.
        EXPECT_GT(text.size(), 2u) << code;
        EXPECT_TRUE(text.ends_with(L"\r\n")) << code;
        // Equality shows that errorText hands the system's sentence on untouched and does not use
        // its fallback for a known code.
        EXPECT_EQ(errorText(code), text) << code;
    }
    // A number the table does not know is named.
    EXPECT_EQ(systemErrorText(0xDEAD), L"");
    // Pins the exact fallback wording: 0xDEAD is 57005 in decimal, the hex part is padded to eight
    // digits, and no CR LF follows, unlike the known texts above.
    EXPECT_EQ(errorText(0xDEAD), L"Unknown error (code 57005, 0x0000DEAD).");
}
