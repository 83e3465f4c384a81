// The still-image driver module libscandev.so: its class and interface
// identifiers, the module's own interface IHalcyonUsd and the four module
// entry points. The still-image service stand-in loads the module at run
// time and only needs DllGetClassObject; the rest serves installers and
// tests.
#pragma once

#include "scankit/com.h"
#include "scankit/export.h"

#include <cstdint>

namespace scandev {

// Class identifier of CHalcyonUsd; equal to the still-image stand-in's
// platform::kDefaultUsdClass, under which an installation registers the
// scanner's driver.
constexpr platform::GUID CLSID_HalcyonUsd = {
    0x5A7C1E3B, 0x9D24, 0x4F61, {0x8B, 0x0E, 0x3C, 0x2D, 0x7A, 0x19, 0xF6, 0xE4}};
// Type library "SCANDEVLib" (kept as an identifier; this platform has no
// type-library service).
constexpr platform::GUID LIBID_ScandevLib = {
    0x3E8B41D2, 0x6C0F, 0x4A95, {0x9D, 0x31, 0x57, 0xE2, 0x0B, 0xA4, 0x8C, 0x6F}};
constexpr platform::GUID IID_IHalcyonUsd = {
    0x91D4F6A7, 0x2B3E, 0x4C58, {0xA0, 0x6B, 0xE1, 0x5F, 0x73, 0x2C, 0x94, 0xD8}};
// Device events of front-panel buttons 0 and 1, as the installation
// registers them with the still-image service.
constexpr platform::GUID GUID_ScanButtonEvent = {
    0xC7A2E915, 0x4D6B, 0x4F38, {0x8E, 0x21, 0x6A, 0x0D, 0xB3, 0x57, 0xC4, 0x19}};
constexpr platform::GUID GUID_CopyButtonEvent = {
    0xC7A2E916, 0x4D6B, 0x4F38, {0x8E, 0x21, 0x6A, 0x0D, 0xB3, 0x57, 0xC4, 0x19}};

// Interfaces the object answers besides IStiUSD.
constexpr platform::GUID IID_IWiaMiniDrv = {
    0xD8CDEE14, 0x3C6C, 0x11D2, {0x9A, 0x35, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};

constexpr const char* kProgId = "Scandev.HalcyonUsd.1";
constexpr const char* kVersionIndependentProgId = "Scandev.HalcyonUsd";

class IHalcyonUsd : public platform::IUnknown {
public:
    // Stores the model number field into *dwModelNo.
    virtual platform::HRESULT GetModelNumber(uint32_t* dwModelNo) = 0;

protected:
    ~IHalcyonUsd() = default;
};

} // namespace scandev

SCANKIT_EXTERN_C SCANDEV_API platform::HRESULT
DllGetClassObject(const platform::GUID& clsid, const platform::GUID& iid, void** out);
SCANKIT_EXTERN_C SCANDEV_API platform::HRESULT DllCanUnloadNow();
SCANKIT_EXTERN_C SCANDEV_API platform::HRESULT DllRegisterServer();
SCANKIT_EXTERN_C SCANDEV_API platform::HRESULT DllUnregisterServer();
