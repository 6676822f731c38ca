// The update service's product registration, as its registration class offers it to a program
// that installed products: register a product, withdraw it, set one of its properties. Results are
// HRESULT-shaped (0 success, negative failure). The stand-in records the registrations of the node
// this process runs as in state/updates.conf (docs/sim.md, "Update-service registrations").
//
// Fault switch of the node: update_service = <hresult> makes every call of a registration object
// fail with that code and change nothing ("1" or "on": 0x80004005).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

enum : std::uint32_t {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
};

enum : std::int32_t {
    kSOk = 0,
    kSFalse = 1,
    kEFail = std::int32_t(0x80004005),
    kEInvalidArg = std::int32_t(0x80070057),
    kCoNotInitialized = std::int32_t(0x800401F0),
    kRpcChangedMode = std::int32_t(0x80010106),
};

// COM for the calling thread: 0, 1 when it is set up already with the same model (count one more
// use), 0x80010106 with another model. Each success needs one CoUninitialize.
[[nodiscard]] std::int32_t CoInitializeEx(std::uint32_t model);
// Ends one use of COM on the calling thread; nothing when there is none.
void CoUninitialize();

class ProductRegistration {
public:
    // The registration object of the update service (in-process or local server): 0, or
    // 0x800401F0 when the calling thread has no COM.
    [[nodiscard]] static std::int32_t create(std::unique_ptr<ProductRegistration>& out);
    ~ProductRegistration();
    ProductRegistration(const ProductRegistration&) = delete;
    ProductRegistration& operator=(const ProductRegistration&) = delete;

    // Records the product (identifier compared ignoring ASCII case); a second registration of the
    // same identifier replaces the first. reserved is not used. 0, 0x80070057 for an empty
    // identifier, or the fault's code.
    [[nodiscard]] std::int32_t RegisterProduct(std::wstring_view productName,
                                               std::wstring_view version,
                                               std::wstring_view language,
                                               std::wstring_view reserved,
                                               std::wstring_view productId);
    // Withdraws the product: 0 (also when it was not registered), or the fault's code.
    [[nodiscard]] std::int32_t UnregisterProduct(std::wstring_view productId);
    // Sets a property of a registered product: 0, 0x80070057 for an unregistered product or an
    // empty name, or the fault's code.
    [[nodiscard]] std::int32_t SetProductProperty(std::wstring_view productId,
                                                  std::wstring_view name, std::wstring_view value);
    // Reads a property of a registered product into value: 0 with the value; 1 when the product
    // has no such property (value kept); 0x80070057 for an unregistered product or an empty name
    // (value kept); or the fault's code (value kept).
    [[nodiscard]] std::int32_t GetProductProperty(std::wstring_view productId,
                                                  std::wstring_view name, std::wstring& value);

private:
    ProductRegistration() = default;
};

// The update program's own record of a run on the node this process runs as: its arguments and
// the time, kept with the node's registrations. 0, or 0x80004005 when it cannot be written.
[[nodiscard]] std::int32_t recordUpdateProgramRun(std::wstring_view arguments);

}  // namespace plat
