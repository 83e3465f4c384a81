/*
 * Hands the module's loader the one factory object, which forwards creation to CHalcyonUsd and
 * server locks to the module's count.
 */
#include "stidriver/ClassFactory.h"

#include "stidriver/HalcyonUsd.h"
#include "stidriver/ModuleState.h"

namespace scandev {

ClassFactory& ClassFactory::Instance() {
    static ClassFactory* factory = new ClassFactory;
    return *factory;
}

platform::HRESULT ClassFactory::QueryInterface(const platform::GUID& iid, void** out) {
    if (!out)
        return platform::E_POINTER;
    // No reference is counted here because the instance lives for the whole process. An unknown
    // interface sets the output to null before failing.
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
        *out = static_cast<platform::IClassFactory*>(this);
        return platform::S_OK;
    }
    *out = nullptr;
    return platform::E_NOINTERFACE;
}

platform::HRESULT ClassFactory::CreateInstance(platform::IUnknown* outer, const platform::GUID& iid,
                                               void** out) {
    return CHalcyonUsd::CreateInstance(outer, iid, out);
}

platform::HRESULT ClassFactory::LockServer(int32_t lock) {
    ModuleState::LockServer(lock != 0);
    return platform::S_OK;
}

} // namespace scandev
