// Records of the management API: the owner record of its file locks (LOCK_INFO) and the result
// records the node object fills (operating system, processor, network adapter, logical disk).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/node_answer.h"

// Who holds one of the API's file locks. The owner file beside the locked resource holds the
// record's text form (UTF-16LE, no byte-order mark, no line end):
//   "1\t" <local time, 24 characters> "\t" <seconds since 1970> "\t" node "\t" userName "\t"
//   userDesc "\t" taskName
struct LOCK_INFO {
    std::int32_t dateTime = 0;  // seconds since 1970-01-01 UTC; 0 = unset
    std::wstring node;
    std::wstring userName;
    std::wstring userDesc;
    std::wstring taskName;

    // Describes this process: now, the local computer's full name, the user's principal name
    // (the logon name when there is none), the user's display name when known, and the title of
    // the process's main window (empty without windows).
    void Fill();
    void Clear();
    bool IsValid() const { return !node.empty(); }
    std::wstring Format() const;
    // Replaces the content with what the text holds; a text without the "1\t" marker leaves the
    // record empty. A seventh field ends the parsing.
    void Parse(std::wstring_view text);
    // 0, or the error of opening the file (the record is then empty). At most 1024 bytes are
    // read.
    [[nodiscard]] std::uint32_t ReadFromFile(std::wstring_view path);
    // 0, or the error of creating the file (replaced when it exists).
    [[nodiscard]] std::uint32_t WriteToFile(std::wstring_view path) const;
    // "dateTime=<n> (<local time>) node='..' userName='..' userDesc='..' taskName='..'", or
    // "(null LOCK_INFO)" for a record that is not valid.
    std::wstring ToString() const;
};

// "Www Mmm dd hh:mm:ss yyyy" of the local time of t; empty when it cannot be converted.
std::wstring NCIMLocalTimeText(std::int64_t t);

struct NODE_OS_INFO {
    std::int32_t majorVersion = 0;
    std::int32_t minorVersion = 0;
    std::int32_t servicePackMajor = 0;
    std::int32_t servicePackMinor = 0;
    std::int32_t suiteMask = 0;
    std::int32_t productType = 0;
    std::int32_t sku = 0;
    std::wstring versionText;
    std::wstring serverComment;
    std::wstring otherTypeDescription;

    void Clear() { *this = NODE_OS_INFO(); }
};

struct NODE_PROCESSOR_INFO {
    std::int32_t family = 2;
    std::int32_t architecture = 0xFFFF;  // none
    std::wstring name;
    std::int32_t addressWidth = 0;
    std::int32_t numberOfProcessors = 0;

    void Clear() { *this = NODE_PROCESSOR_INFO(); }
};

struct NODE_NIC_INFO {
    std::int32_t index = 0;  // not set by the adapter reader
    std::wstring connectionName;
    std::wstring macAddress;
    std::wstring name;
    std::wstring adapterType;
    std::wstring manufacturer;
    std::wstring serviceName;
    std::wstring pnpDeviceId;
    std::wstring settingId;
    std::wstring ipAddress;
    std::wstring ipSubnet;
    std::wstring extra;  // not set by the adapter reader
    std::int32_t dhcpEnabled = 0;

    void Clear() { *this = NODE_NIC_INFO(); }
    bool IsValid() const { return !macAddress.empty(); }
};

struct NODE_DISK_INFO {
    std::wstring deviceId;
    std::uint32_t driveType = 0;
    std::uint32_t mediaType = 0;
    std::wstring description;
    std::wstring volumeName;
    std::wstring fileSystem;
    std::wstring volumeSerialNumber;
    std::uint64_t size = 0;
    std::uint64_t freeSpace = 0;

    void Clear() { *this = NODE_DISK_INFO(); }
    bool IsValid() const { return !deviceId.empty(); }
};
