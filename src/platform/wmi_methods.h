// Methods of the management facts, run asynchronously on the simulated node they are called on:
//   Win32_Product.Install (static)   PackageLocation, Options, AllUsers
//   Win32_Product.Upgrade            PackageLocation, Options        (on a product instance)
//   Win32_Product.Uninstall          no parameters                   (on a product instance)
//   Win32_Process.Create (static)    CommandLine, CurrentDirectory
// Each call runs on a thread of its own and reports to its sink in this order: progress (only
// when the caller asked for status), then the output parameters (one object with ReturnValue),
// then completion. A method that cannot produce a result completes with a failing status and no
// output object.
//
// What the methods do to the node (formats in docs/sim.md): an install records the product in
// state/products.conf and writes its uninstall entry below
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall; an uninstall removes both; an upgrade
// replaces the recorded version. The package methods share the node's product store with the
// installer engine (installer.h): one installer operation at a time, else ReturnValue 1618. A
// process creation is recorded in state/processes.conf and never runs on the host.
//
// Fault switches of node.conf: package_fail (every package method ends with that ReturnValue and
// changes nothing), package_fail.<package file name> (that package only), package_slow_ms (a
// package method takes that many simulated milliseconds), method_status (every method ends with
// that failing status and no output object), process_create_fail (Create ends with that
// ReturnValue).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facts.h"

namespace plat {

enum : std::uint32_t {
    kWbemFlagSendStatus = 0x80,
    kWbemInvalidParameter = 0x80041008,
    kWbemInvalidMethod = 0x8004102E,
    kWbemCallCancelled = 0x80041032,
    kWbemInvalidObjectPath = 0x8004103A,
};

// Flags of MethodSink::setStatus.
enum : std::int32_t { kWbemStatusComplete = 0, kWbemStatusProgress = 2 };

// ReturnValue codes of the package methods (the installer engine's numbers).
enum : std::uint32_t {
    kInstallFailure = 1603,
    kUnknownProduct = 1605,
    kPackageOpenFailed = 1619,
    kPackageInvalid = 1620,  // e.g. a product code that is not one key name
};

// Receives the reports of one call, on the call's thread. The sink is kept alive by the call until
// it has completed.
class MethodSink {
public:
    virtual ~MethodSink() = default;
    // The output parameters: one object of class __PARAMETERS.
    virtual void indicate(const std::vector<std::shared_ptr<const FactObject>>& objects) = 0;
    // Progress: status is (total << 16) | done. Completion: status is 0 or the failing HRESULT.
    virtual void setStatus(std::int32_t flags, std::uint32_t status, const std::wstring& text,
                           const FactObject* object) = 0;
};

// The input parameters of one method, as the method declares them.
class MethodParams {
public:
    const std::wstring& className() const { return class_; }
    const std::wstring& method() const { return method_; }
    // 0, or kWbemNotFound for a name the method does not declare.
    [[nodiscard]] std::uint32_t put(std::wstring_view name, FactValue value);
    // The value put, or null when none was.
    const FactValue* get(std::wstring_view name) const;

private:
    friend std::uint32_t getMethodParams(const FactsConnection&, std::wstring_view,
                                         std::wstring_view, MethodParams&);
    std::wstring class_, method_;
    std::vector<std::wstring> declared_;
    std::vector<FactObject::Prop> values_;
};

// An empty input instance of a method: kWbemInvalidClass for a class without methods,
// kWbemInvalidMethod for a method the class does not have, or the connection's failure.
[[nodiscard]] std::uint32_t getMethodParams(const FactsConnection& conn,
                                            std::wstring_view className, std::wstring_view method,
                                            MethodParams& out);

// Starts a method. objectPath is a class name for a static method or an object's path
// (__PATH or __RELPATH) for an instance method; in may be null. 0 once the call runs;
// kWbemInvalidObjectPath, kWbemInvalidMethod, kWbemInvalidParameter (no sink, parameters of
// another method, or a text parameter holding a line break), kWbemNotFound (no such object), or
// the connection's failure. A PackageLocation that is neither a drive path (X:\...) nor a share
// path (\\...) is a package that cannot be opened.
[[nodiscard]] std::uint32_t execMethodAsync(const FactsConnection& conn,
                                            std::wstring_view objectPath, std::wstring_view method,
                                            std::uint32_t flags, const MethodParams* in,
                                            std::shared_ptr<MethodSink> sink);

// Asks the call reporting to sink to stop: it ends at its next step, changes nothing more, and
// completes with kWbemCallCancelled. 0, or kWbemNotFound when no call reports to that sink.
[[nodiscard]] std::uint32_t cancelAsyncCall(const MethodSink* sink);

// Waits until the call reporting to sink has made its last report (at once when there is none):
// 0, or 258 when timeoutMs (simulated) runs out.
[[nodiscard]] std::uint32_t waitAsyncCall(const MethodSink* sink, std::uint32_t timeoutMs);

}  // namespace plat
