#pragma once
// The identity texts that every device of the module reports alike on every transport: the
// module's version (information id 2), the maker's name (id 3; the interfaces open only cameras
// that carry it) and the maker's information (id 5).
namespace Kovon {

inline constexpr const char* kModuleVersionText = "4.7.0.0";
inline constexpr const char* kVendorNameText = "Tarvek Co., LTD";
inline constexpr const char* kVendorInfoText = "TARVEK URL:http://www.tarvek.com";

}  // namespace Kovon
