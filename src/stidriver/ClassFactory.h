// The class factory of CHalcyonUsd. One instance lives for the whole
// process (never destroyed, so a release from another library's static
// destructor still finds it); its reference count does not keep the
// module loaded, LockServer does.
#pragma once

#include "platform/Com.h"

namespace scandev {

class ClassFactory final : public platform::IClassFactory {
public:
    static ClassFactory& Instance();

    platform::HRESULT QueryInterface(const platform::GUID& iid, void** out) override;
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    platform::HRESULT CreateInstance(platform::IUnknown* outer, const platform::GUID& iid,
                                     void** out) override;
    platform::HRESULT LockServer(int32_t lock) override;

private:
    ClassFactory() = default;
};

} // namespace scandev
