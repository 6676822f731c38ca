// Addresses the pages point the wizard window's link buttons at.
#pragma once

// The product's software compatibility list (m_HyperLink3).
inline constexpr const wchar_t* kCompatibilityListURL =
    L"https://www.calvory.example/support/mirel/compatibility";
