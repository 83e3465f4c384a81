// The four entry points of the driver module.
#include "scankit/scandev.h"

#include "platform/Com.h"
#include "stidriver/ClassFactory.h"
#include "stidriver/ModuleState.h"
#include "stidriver/Registrar.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

using platform::HRESULT;

// The registry script of the module ("REGISTRY" resource 101 of the
// original); %MODULE% becomes the module's path. The type library
// identifier is kept, although this platform has no type-library service
// to register "SCANDEVLib" with.
constexpr const char* kRegistryScript = R"(HKCR
{
    Scandev.HalcyonUsd.1 = s 'HalcyonUsd Class'
    {
        CLSID = s '%CLSID%'
    }
    Scandev.HalcyonUsd = s 'HalcyonUsd Class'
    {
        CLSID = s '%CLSID%'
        CurVer = s 'Scandev.HalcyonUsd.1'
    }
    NoRemove CLSID
    {
        ForceRemove '%CLSID%' = s 'HalcyonUsd Class'
        {
            ProgID = s 'Scandev.HalcyonUsd.1'
            VersionIndependentProgID = s 'Scandev.HalcyonUsd'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            TypeLib = s '%LIBID%'
        }
    }
}
)";

// Absolute path of this module (libscandev.so, or the program that links
// the module's objects statically).
std::string ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&ModulePath), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (char* real = realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    return path;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string Script() {
    std::string script = kRegistryScript;
    ReplaceAll(script, "%CLSID%", platform::GuidToString(scandev::CLSID_HalcyonUsd));
    ReplaceAll(script, "%LIBID%", platform::GuidToString(scandev::LIBID_ScandevLib));
    ReplaceAll(script, "%MODULE%", scandev::Registrar::Quote(ModulePath()));
    return script;
}

// Registration failures: the registry could not be written.
constexpr HRESULT kSelfRegErrorClass = static_cast<HRESULT>(0x80040201);

} // namespace

SCANKIT_EXTERN_C SCANDEV_API HRESULT DllGetClassObject(const platform::GUID& clsid,
                                                       const platform::GUID& iid, void** out) {
    if (!out)
        return platform::E_POINTER;
    *out = nullptr;
    if (clsid != scandev::CLSID_HalcyonUsd)
        return platform::CLASS_E_CLASSNOTAVAILABLE;
    return scandev::ClassFactory::Instance().QueryInterface(iid, out);
}

SCANKIT_EXTERN_C SCANDEV_API HRESULT DllCanUnloadNow() {
    return scandev::ModuleState::CanUnload() ? platform::S_OK : platform::S_FALSE;
}

SCANKIT_EXTERN_C SCANDEV_API HRESULT DllRegisterServer() {
    return scandev::Registrar::Register(Script()) ? platform::S_OK : kSelfRegErrorClass;
}

SCANKIT_EXTERN_C SCANDEV_API HRESULT DllUnregisterServer() {
    return scandev::Registrar::Unregister(Script()) ? platform::S_OK : kSelfRegErrorClass;
}
