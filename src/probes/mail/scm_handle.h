// A service manager or service handle of a node, opened for reading and closed when it goes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/regtypes.h"
#include "platform/services.h"

class ScHandle {
public:
    ScHandle() = default;
    ~ScHandle() {
        if (handle_) (void)plat::CloseServiceHandle(handle_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;

    // The node's service manager, database "ServicesActive". 0 or the error.
    std::uint32_t openManager(const std::wstring& node) {
        return plat::OpenSCManager(node.c_str(), plat::kServicesActiveDatabase, plat::GENERIC_READ,
                                   &handle_);
    }
    // A service of an open manager. 0 or the error (1060 when there is no such service).
    std::uint32_t openService(const ScHandle& manager, const wchar_t* name) {
        return plat::OpenService(manager.handle_, name, plat::GENERIC_READ, &handle_);
    }
    operator plat::SC_HANDLE() const { return handle_; }

private:
    plat::SC_HANDLE handle_ = nullptr;
};
