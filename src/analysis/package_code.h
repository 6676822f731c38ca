// Reading the product code of an installer package, as the installer-engine library offers it to
// the analysis. The engine's library is not part of this build yet; this reads the simulated
// package format (docs/sim.md, "Package and process methods") until it is.
#pragma once

#include <cstdint>
#include <string>

namespace package_code {

// 0 with the package's product_code in code; 2 when the file cannot be read, 1620 when it names
// no product code (code is then empty).
std::uint32_t read(const std::wstring& packagePath, std::wstring& code);

}  // namespace package_code
