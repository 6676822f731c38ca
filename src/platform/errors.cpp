/*
 * Turns failure numbers of two kinds into something a caller can branch on or show. An errno value
 * goes through fromErrno and comes out as a Win32-shaped number; that number goes through
 * systemErrorText, which looks up a fixed English sentence, and errorText wraps that lookup so
 * there is text even for a number outside the table. The two switches are separate tables kept in
 * step by hand: a number that fromErrno can return needs an entry in the text table too. There is
 * no shared state and no required order of calls, since each result depends on the argument alone.
 */
#include "platform/errors.h"

#include <fmt/xchar.h>

#include <cerrno>

namespace plat {

// Works on the value passed in and does not read errno itself, so the caller must hand over errno
// before another library call can overwrite it. The mapping is many to one: EACCES, EPERM, EROFS
// and EISDIR all become 5, so the original errno cannot be recovered from the result. Code that
// must tell such cases apart has to look at errno before converting.
std::uint32_t fromErrno(int err) {
    switch (err) {
        case 0:
            return kOk;
        case ENOENT:
            return kErrFileNotFound;
        case ENOTDIR:
            return kErrPathNotFound;
        case EACCES:
        case EPERM:
        // A write refused because the file system is mounted read-only is reported like a missing
        // permission, so the number alone does not tell whether changing the file's rights would
        // help.
        case EROFS:
            return kErrAccessDenied;
        case EBADF:
            return kErrInvalidHandle;
        case ENOMEM:
            return kErrNotEnoughMemory;
        // A busy file or device and a program file that is being executed both answer 32, the
        // number whose text says another process is using the file.
        case EBUSY:
        case ETXTBSY:
            return kErrSharingViolation;
        // This gives 183, not 80 (kErrFileExists), although both numbers mean that the name is
        // taken. A caller testing the result of this function for an existing file must compare
        // with 183.
        case EEXIST:
            return kErrAlreadyExists;
        case EINVAL:
            return kErrInvalidParameter;
        case ENOSPC:
        // An exhausted quota counts as a full disk, so 112 can come back while the volume itself
        // still has free space.
        case EDQUOT:
            return kErrDiskFull;
        case ENAMETOOLONG:
            return kErrFilenameTooLong;
        case ENOTEMPTY:
            return kErrDirNotEmpty;
        // A directory where a file was expected answers 5. It does not use kErrDirectory (267),
        // which stands for the opposite mistake, a file where a folder is needed.
        case EISDIR:
            return kErrAccessDenied;
        case EPIPE:
            return kErrBrokenPipe;
        // A refused connection gives 2, the same as ENOENT, so a caller sees one answer whether
        // the name is missing or nobody is listening behind it. The socket number 10061 has its
        // own sentence in the text table but never comes from here.
        case ECONNREFUSED:
            return kErrFileNotFound;
        // The table below has several timeout numbers: 121, 258, 1460 and 10060. An errno timeout
        // becomes 1460, so a check against kErrWaitTimeout (258) does not catch it.
        case ETIMEDOUT:
            return kErrTimeout;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so this label covers both, and adding
        // a second label for it would not compile there. The answer is 232, not 259
        // (kErrNoMoreItems).
        case EAGAIN:
            return kErrNoData;
        case ENOEXEC:
            return kErrBadExeFormat;
        case ELOOP:
            return kErrCantResolveFilename;
        case ECANCELED:
            return kErrCancelled;
        // Catches EIO and whatever else has no label, negative values included: passing -ENOENT
        // gives 1117, not 2. As a result a nonzero argument never turns into kOk.
        default:
            return 1117;  // ERROR_IO_DEVICE: an input/output error the table does not name
    }
}

// Each known case only selects a literal, and the single return at the end adds the line ending.
// An unknown number leaves through the default branch with an empty string. Known results are
// therefore never empty, which is what errorText relies on to tell the two apart.
std::wstring systemErrorText(std::uint32_t code) {
    // Stays null only on the default path, which returns before the pointer is used. A new case
    // that breaks without setting it would build a wstring from a null pointer, which is undefined
    // behaviour.
    const wchar_t* t = nullptr;
    // The labels are in ascending order, which only helps the reader, but each number may appear
    // once. Two constants with the same value, such as kErrNoMoreItems and kStillActive (both
    // 259), could not both be labels here.
    switch (code) {
        case 0:
            // Zero has a sentence too, so showing the text of a successful result reads as success
            // and not as an unknown error.
            t = L"The operation completed successfully.";
            break;
        case 1:
            t = L"Incorrect function.";
            break;
        case 2:
            t = L"The system cannot find the file specified.";
            break;
        case 3:
            t = L"The system cannot find the path specified.";
            break;
        case 5:
            t = L"Access is denied.";
            break;
        case 6:
            t = L"The handle is invalid.";
            break;
        case 8:
            t = L"Not enough storage is available to process this command.";
            break;
        case 11:
            t = L"An attempt was made to load a program with an incorrect format.";
            break;
        case 13:
            t = L"The data is invalid.";
            break;
        case 18:
            t = L"There are no more files.";
            break;
        case 21:
            t = L"The device is not ready.";
            break;
        case 31:
            t = L"A device attached to the system is not functioning.";
            break;
        case 32:
            t = L"The process cannot access the file because it is being used by another process.";
            break;
        case 33:
            // Adjacent literals are joined by the compiler with nothing in between, so the space
            // before the closing quote is what separates "portion" from "of". The other split
            // sentences need the same care when they are rewrapped.
            t = L"The process cannot access the file because another process has locked a portion "
                L"of the file.";
            break;
        case 38:
            t = L"Reached the end of the file.";
            break;
        case 50:
            t = L"The request is not supported.";
            break;
        case 51:
            t = L"Windows cannot find the network path. Verify that the network path is correct "
                L"and the destination computer is not busy or turned off. If Windows still cannot "
                L"find the network path, contact your network administrator.";
            break;
        case 52:
            t = L"You were not connected because a duplicate name exists on the network. If "
                L"joining a domain, go to System in Control Panel to change the computer name and "
                L"try again. If joining a workgroup, choose another workgroup name.";
            break;
        case 53:
            t = L"The network path was not found.";
            break;
        case 67:
            t = L"The network name cannot be found.";
            break;
        case 80:
            t = L"The file exists.";
            break;
        case 87:
            t = L"The parameter is incorrect.";
            break;
        case 109:
            t = L"The pipe has been ended.";
            break;
        case 112:
            t = L"There is not enough space on the disk.";
            break;
        case 121:
            t = L"The semaphore timeout period has expired.";
            break;
        case 122:
            t = L"The data area passed to a system call is too small.";
            break;
        case 123:
            t = L"The filename, directory name, or volume label syntax is incorrect.";
            break;
        case 124:
            t = L"The system call level is not correct.";
            break;
        case 126:
            t = L"The specified module could not be found.";
            break;
        case 127:
            t = L"The specified procedure could not be found.";
            break;
        case 145:
            t = L"The directory is not empty.";
            break;
        case 170:
            t = L"The requested resource is in use.";
            break;
        case 183:
            t = L"Cannot create a file when that file already exists.";
            break;
        case 193:
            // The %1 is part of the returned text. Nothing here fills it in, so a caller that
            // wants a program name in its place has to substitute it. ENOEXEC leads to this entry.
            t = L"%1 is not a valid Win32 application.";
            break;
        case 206:
            t = L"The filename or extension is too long.";
            break;
        case 231:
            t = L"All pipe instances are busy.";
            break;
        case 232:
            t = L"The pipe is being closed.";
            break;
        case 233:
            t = L"No process is on the other end of the pipe.";
            break;
        case 234:
            t = L"More data is available.";
            break;
        case 258:
            // This is the text for a wait that ran out, number 258. It differs from 1460 further
            // down, the one fromErrno produces for ETIMEDOUT, so the two timeouts also read
            // differently on screen.
            t = L"The wait operation timed out.";
            break;
        case 259:
            // The number 259 is also kStillActive. The lookup sees only the number, so passing the
            // status of a process that is still running yields this sentence about data.
            t = L"No more data is available.";
            break;
        case 267:
            t = L"The directory name is invalid.";
            break;
        case 317:
            // Both %1 and %2 are returned as they stand, like the marker in entry 193. A caller
            // that displays this text has to fill in the message number and the source itself.
            t = L"The system cannot find message text for message number 0x%1 in the message file "
                L"for %2.";
            break;
        case 535:
            t = L"There is a process on other end of the pipe.";
            break;
        case 997:
            t = L"Overlapped I/O operation is in progress.";
            break;
        case 1006:
            t = L"The volume for a file has been externally altered so that the opened file is no "
                L"longer valid.";
            break;
        case 1009:
            t = L"The configuration registry database is corrupt.";
            break;
        case 1016:
            t = L"An I/O operation initiated by the registry failed unrecoverably. The registry "
                L"could not read in, or write out, or flush, one of the files that contain the "
                L"system's image of the registry.";
            break;
        case 1018:
            t = L"Illegal operation attempted on a registry key that has been marked for deletion.";
            break;
        case 1020:
            t = L"Cannot create a symbolic link in a registry key that already has subkeys or "
                L"values.";
            break;
        case 1052:
            t = L"The requested control is not valid for this service.";
            break;
        case 1053:
            t = L"The service did not respond to the start or control request in a timely fashion.";
            break;
        case 1056:
            t = L"An instance of the service is already running.";
            break;
        case 1057:
            t = L"The account name is invalid or does not exist, or the password is invalid for "
                L"the account name specified.";
            break;
        case 1058:
            t = L"The service cannot be started, either because it is disabled or because it has "
                L"no enabled devices associated with it.";
            break;
        case 1060:
            t = L"The specified service does not exist as an installed service.";
            break;
        case 1061:
            t = L"The service cannot accept control messages at this time.";
            break;
        case 1062:
            t = L"The service has not been started.";
            break;
        case 1063:
            t = L"The service process could not connect to the service controller.";
            break;
        case 1065:
            t = L"The database specified does not exist.";
            break;
        case 1066:
            t = L"The service has returned a service-specific error code.";
            break;
        case 1067:
            t = L"The process terminated unexpectedly.";
            break;
        case 1069:
            t = L"The service did not start due to a logon failure.";
            break;
        case 1072:
            t = L"The specified service has been marked for deletion.";
            break;
        case 1073:
            t = L"The specified service already exists.";
            break;
        case 1117:
            // The counterpart of the default branch in fromErrno. Without this entry every errno
            // that has no label there would be shown by errorText as "Unknown error (code 1117,
            // 0x0000045D)."
            t = L"The request could not be performed because of an I/O device error.";
            break;
        case 1210:
            t = L"The format of the specified computer name is invalid.";
            break;
        case 1212:
            t = L"The format of the specified domain name is invalid.";
            break;
        case 1222:
            t = L"The network is not present or not started.";
            break;
        case 1223:
            t = L"The operation was canceled by the user.";
            break;
        case 1300:
            t = L"Not all privileges or groups referenced are assigned to the caller.";
            break;
        case 1311:
            t = L"There are currently no logon servers available to service the logon request.";
            break;
        case 1313:
            t = L"A specified privilege does not exist.";
            break;
        case 1314:
            t = L"A required privilege is not held by the client.";
            break;
        case 1326:
            t = L"The user name or password is incorrect.";
            break;
        case 1332:
            t = L"No mapping between account names and security IDs was done.";
            break;
        case 1355:
            t = L"The specified domain either does not exist or could not be contacted.";
            break;
        case 1392:
            t = L"The file or directory is corrupted and unreadable.";
            break;
        case 1400:
            t = L"Invalid window handle.";
            break;
        case 1408:
            t = L"Invalid window; it belongs to other thread.";
            break;
        case 1442:
            t = L"The window is not a child window.";
            break;
        case 1460:
            t = L"This operation returned because the timeout period expired.";
            break;
        case 1603:
            t = L"Fatal error during installation.";
            break;
        case 1605:
            t = L"This action is only valid for products that are currently installed.";
            break;
        case 1618:
            t = L"Another installation is already in progress. Complete that installation before "
                L"proceeding with this install.";
            break;
        case 1619:
            t = L"This installation package could not be opened. Verify that the package exists "
                L"and that you can access it, or contact the application vendor to verify that "
                L"this is a valid Windows Installer package.";
            break;
        case 1620:
            t = L"This installation package could not be opened. Contact the application vendor to "
                L"verify that this is a valid Windows Installer package.";
            break;
        case 1642:
            t = L"The upgrade cannot be installed by the Windows Installer service because the "
                L"program to be upgraded may be missing, or the upgrade may update a different "
                L"version of the program. Verify that the program to be upgraded exists on your "
                L"computer and that you have the correct upgrade.";
            break;
        case 1722:
            t = L"The RPC server is unavailable.";
            break;
        case 1812:
            t = L"The specified image file did not contain a resource section.";
            break;
        case 1813:
            t = L"The specified resource type cannot be found in the image file.";
            break;
        case 1814:
            t = L"The specified resource name cannot be found in the image file.";
            break;
        case 1824:
            t = L"A UUID that is valid only on this computer has been allocated.";
            break;
        case 1908:
            // Nearly the same words as entry 2453, which lacks only "the". Code that needs to know
            // which of the two occurred must keep the number, since matching on text is fragile.
            t = L"Could not find the domain controller for this domain.";
            break;
        case 1921:
            t = L"The name of the file cannot be resolved by the system.";
            break;
        case 2220:
            t = L"The group name could not be found.";
            break;
        case 2221:
            t = L"The user name could not be found.";
            break;
        case 2351:
            t = L"This computer name is invalid.";
            break;
        case 2453:
            t = L"Could not find domain controller for this domain.";
            break;
        case 3010:
            // A nonzero number that reports success. A caller that treats everything except 0 as
            // failure would show this sentence as an error.
            t = L"The requested operation is successful. Changes will not be effective until the "
                L"system is rebooted.";
            break;
        case 6118:
            t = L"The list of servers for this workgroup is not currently available";
            break;
        case 10047:
            // From here on the numbers belong to the socket range, 10047 to 11004. fromErrno
            // returns none of them, so they reach this table only from code that uses the socket
            // numbers directly.
            t = L"An address incompatible with the requested protocol was used.";
            break;
        case 10055:
            t = L"An operation on a socket could not be performed because the system lacked "
                L"sufficient buffer space or because a queue was full.";
            break;
        case 10060:
            t = L"A connection attempt failed because the connected party did not properly respond "
                L"after a period of time, or established connection failed because connected host "
                L"has failed to respond.";
            break;
        case 10061:
            t = L"No connection could be made because the target machine actively refused it.";
            break;
        case 10065:
            t = L"A socket operation was attempted to an unreachable host.";
            break;
        case 10091:
            t = L"WSAStartup cannot function at this time because the underlying system it uses to "
                L"provide network services is currently unavailable.";
            break;
        case 10093:
            t = L"Either the application has not called WSAStartup, or WSAStartup failed.";
            break;
        case 11001:
            t = L"No such host is known.";
            break;
        case 11004:
            t = L"The requested name is valid, but no data of the requested type was found.";
            break;
        default:
            // The empty string is the signal for "not in the table". It cannot be confused with a
            // known entry, because even the shortest of those carries the two characters of the
            // line ending.
            return {};
    }
    // The line ending is added here once for all entries, so a literal above must not carry its
    // own or the text would end in two line breaks. Callers that put the text inside a longer line
    // have to trim it.
    return std::wstring(t) + L"\r\n";
}

// Known numbers pass through unchanged, with the trailing CR LF, while the fallback sentence has
// no line ending. Callers must not assume that either form applies to every code.
std::wstring errorText(std::uint32_t code) {
    std::wstring text = systemErrorText(code);
    // The code is passed twice because each pair of braces takes the next argument: first as
    // decimal, then as upper-case hex padded with zeros to eight digits. For 0xDEAD this gives
    // "code 57005, 0x0000DEAD". The wide format string is why fmt/xchar.h is included.
    if (text.empty()) text = fmt::format(L"Unknown error (code {}, 0x{:08X}).", code, code);
    return text;
}

}  // namespace plat
