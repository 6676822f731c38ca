/*
 * Opens a node's service manager and sorts the error codes of opens and status queries into three
 * answers: present, absent or unreadable. Open comes first; its error is kept, and a lookup
 * without a manager hands that error back. Reading a state by name is a lookup that fills a
 * self-closing handle, followed by a query on that handle.
 */
#include "ncim/node_services.h"

#include "platform/errors.h"
#include "platform/regtypes.h"

NodeAnswer NCIMServiceAnswer(std::uint32_t error) {
    if (error == 0) return NodeAnswer::Present;
    return error == plat::kErrServiceDoesNotExist ? NodeAnswer::Absent : NodeAnswer::Unreadable;
}

void NCIMServiceHandle::Close() {
    if (handle_) (void)plat::CloseServiceHandle(handle_);
    handle_ = nullptr;
}

NCIMServices::~NCIMServices() {
    if (manager_) (void)plat::CloseServiceHandle(manager_);
}

std::uint32_t NCIMServices::Open(const std::wstring& node) {
    // A reopen drops the earlier manager first, so a failed one never leaves the last node's
    // manager in use.
    if (manager_) (void)plat::CloseServiceHandle(manager_);
    manager_ = nullptr;
    openError_ = plat::OpenSCManager(node.c_str(), plat::kServicesActiveDatabase,
                                     plat::GENERIC_READ, &manager_);
    if (openError_ != 0) manager_ = nullptr;
    return openError_;
}

NodeAnswer NCIMServices::FindService(const wchar_t* name, NCIMServiceHandle& service,
                                     std::uint32_t* error) {
    service.Close();
    // The fallback keeps the code nonzero even if an open reported 0 but gave no handle.
    std::uint32_t rc = openError_ != 0 ? openError_ : plat::kErrInvalidHandle;
    // A manager that did not open says nothing of any service, 1060 of its fault included.
    if (!manager_) {
        if (error) *error = rc;
        return NodeAnswer::Unreadable;
    }
    rc = plat::OpenService(manager_, name, plat::GENERIC_READ, service.out());
    if (error) *error = rc;
    return NCIMServiceAnswer(rc);
}

NodeAnswer NCIMServices::ReadServiceState(const NCIMServiceHandle& service, std::uint32_t& state,
                                          std::uint32_t* error) {
    plat::ServiceStatus status;
    const std::uint32_t rc = service.get() ? plat::QueryServiceStatus(service.get(), &status)
                                           : std::uint32_t(plat::kErrInvalidHandle);
    if (error) *error = rc;
    // state is written only on success; after a failure the caller still has its old value.
    if (rc == 0) state = status.currentState;
    return NCIMServiceAnswer(rc);
}

NodeAnswer NCIMServices::ReadServiceState(const wchar_t* name, std::uint32_t& state,
                                          std::uint32_t* error) {
    NCIMServiceHandle service;
    const NodeAnswer found = FindService(name, service, error);
    if (found != NodeAnswer::Present) return found;
    return ReadServiceState(service, state, error);
}
