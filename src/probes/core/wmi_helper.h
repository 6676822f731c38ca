// Direct management-facts access to a node for what the node object does not give: the number of
// processors and the free memory. One connection is kept and reused while the same node (case
// ignored) is asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/facts.h"

class CWMIHelper {
public:
    CWMIHelper() = default;
    CWMIHelper(const CWMIHelper&) = delete;
    CWMIHelper& operator=(const CWMIHelper&) = delete;

    // 0, or E_FAIL (logged) when the node's root\cimv2 cannot be connected.
    int Connect(const std::wstring& node);
    // The property of the first instance of the class on the connected node; 0 or E_FAIL.
    int GetProperty(const std::wstring& className, const std::wstring& property,
                    plat::FactValue& value);
    // NumberOfProcessors of Win32_ComputerSystem; E_FAIL for a failed read or a value that is no
    // 32-bit integer (count untouched).
    int GetCpuCount(const std::wstring& node, std::int32_t& count);
    // FreePhysicalMemory and FreeVirtualMemory of Win32_OperatingSystem in KB: 0 both read, 2 one
    // of them (the other output untouched), E_FAIL neither.
    int GetAvailableMemory(const std::wstring& node, std::int64_t& freePhysical,
                           std::int64_t& freeVirtual);

    // The namespace path for a node: the local namespace for "", "localhost" and the local
    // computer's own name, else the node's.
    static std::wstring namespacePath(const std::wstring& node, const std::wstring& localName);
    // How many connections were made (a reused one does not count).
    int connections() const { return m_connections; }

private:
    bool connectedTo(const std::wstring& node) const;

    std::shared_ptr<plat::FactsConnection> m_pSvc;
    std::wstring m_node;
    int m_connections = 0;
};

// The plug-in's one helper, kept for the life of the library.
CWMIHelper& wmiHelper();
