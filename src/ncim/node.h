// NCIMNode: one computer of the domain (the local one or a remote one) reached through its
// management facts, its registry, network management calls and its administrative shares.
// Connecting only resolves the names and reads the node's server information; the facts are
// connected by the first query that needs them and cached per object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/regtypes.h"

class NCIMDomain;

// The records (NODE_OS_INFO, NODE_PROCESSOR_INFO, NODE_NIC_INFO, NODE_DISK_INFO), NCIMObject and
// the exceptions come from the management API's base headers; included here once they land.

class NCIMNode /* : public NCIMObject */ {
public:
    NCIMNode();
    explicit NCIMNode(const std::wstring& name);
    NCIMNode(const std::wstring& name, NCIMDomain* domain);
    virtual ~NCIMNode();
    NCIMNode(const NCIMNode&) = delete;
    NCIMNode& operator=(const NCIMNode&) = delete;

    // --- connection ---
    int Connect(const std::wstring& name);
    int Connect(const std::wstring& name, NCIMDomain* domain);
    int Disconnect();
    bool IsConnected() const { return connected_; }
    bool IsLocalNode() const;
    bool IsAlive() const;
    std::wstring GetName() const;
    std::wstring GetFQN() const;
    std::wstring GetDomainName();
    std::wstring GetForestName();
    int ConnectToWMI();
    int ClearCache();

    // --- registry, remote paths, cluster transport files ---

private:
    bool connected_ = false;
};
