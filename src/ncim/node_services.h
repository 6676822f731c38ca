// A node's service manager read three ways: a service is there, it is absent, or the manager or
// the service could not be read. Every check, discovery step and analysis question that asks
// whether a service is installed, how it runs or how it starts goes through the one rule here:
// only "no such service" (1060) says a service is absent.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/node_answer.h"
#include "platform/errors.h"
#include "platform/services.h"

// What the failure of an open (or of a query on an open service) says about the service: 1060
// absent; any other code (the node away, the manager down or refusing, the service denied) says
// nothing, so the service is unreadable. 0 is present.
NodeAnswer NCIMServiceAnswer(std::uint32_t error);

// An open service of a node's service manager, closed with the object.
class NCIMServiceHandle {
public:
    NCIMServiceHandle() = default;
    ~NCIMServiceHandle() { Close(); }
    NCIMServiceHandle(const NCIMServiceHandle&) = delete;
    NCIMServiceHandle& operator=(const NCIMServiceHandle&) = delete;

    void Close();
    plat::SC_HANDLE get() const { return handle_; }
    plat::SC_HANDLE* out() {
        Close();
        return &handle_;
    }

private:
    plat::SC_HANDLE handle_ = nullptr;
};

// A node's service manager, opened for reading ("ServicesActive", GENERIC_READ) with the account
// of the process, and closed with the object.
class NCIMServices {
public:
    NCIMServices() = default;
    ~NCIMServices();
    NCIMServices(const NCIMServices&) = delete;
    NCIMServices& operator=(const NCIMServices&) = delete;

    // Opens the manager of the node (empty: this computer): 0, or the error (1722 the node is
    // away, 5 it refuses the user or the manager is refused, any code of the manager's fault).
    [[nodiscard]] std::uint32_t Open(const std::wstring& node);
    bool IsOpen() const { return manager_ != nullptr; }

    // The service by name: Present with its handle in service, Absent only for 1060, Unreadable
    // for every other failure and while the manager is not open (error then gets the manager's
    // error). error, when given, gets the code (0 when present).
    NodeAnswer FindService(const wchar_t* name, NCIMServiceHandle& service,
                           std::uint32_t* error = nullptr);
    // Its current state (1 stopped ... 7 paused): the open's answers, and Unreadable when the
    // status query fails for any reason but 1060.
    NodeAnswer ReadServiceState(const wchar_t* name, std::uint32_t& state,
                                std::uint32_t* error = nullptr);
    // The state of an open service, by the same rule.
    static NodeAnswer ReadServiceState(const NCIMServiceHandle& service, std::uint32_t& state,
                                       std::uint32_t* error = nullptr);

private:
    plat::SC_HANDLE manager_ = nullptr;
    std::uint32_t openError_ = plat::kErrInvalidHandle;
};
