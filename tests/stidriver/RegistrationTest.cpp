// Module entry points: registration, the class object, unloading, object
// identity and aggregation.
#include "DriverFixture.h"

#include "platform/Com.h"
#include "platform/StillImage.h"
#include "scankit/scandev.h"
#include "stidriver/Registrar.h"

#include <climits>

namespace stidriver_test {
namespace {

using platform::Registry;
using platform::RegRoot;
using platform::S_OK;

// Reads a string value for comparison. A missing value and one of another type both give
// "<absent>", so the tables can list absence like any other text.
std::string Text(RegRoot root, const std::string& key, const std::string& name) {
    char buf[PATH_MAX + 64] = {};
    // The last byte is held back, so the zeroed buffer stays terminated even when a value fills
    // the rest.
    uint32_t size = sizeof buf - 1;
    platform::RegType type{};
    if (!Registry::QueryValue(root, key, name, type, buf, size) ||
        type != platform::RegType::String)
        return "<absent>";
    return buf;
}

// Registers over a stale key, compares each value, then unregisters and checks that a neighbouring
// class is untouched.
TEST_F(DriverTest, RegistrationWritesAndRemovesTheClassKeys) {
    const std::string clsid = platform::GuidToString(scandev::CLSID_HalcyonUsd);
    // The two constants are defined apart but must stay equal.
    EXPECT_EQ(clsid, platform::GuidToString(platform::kDefaultUsdClass));
    const std::string classKey = "CLSID\\" + clsid;
    const std::string otherClass = "CLSID\\{00000000-1111-2222-3333-444444444444}";
    ASSERT_TRUE(Registry::SetString(RegRoot::ClassesRoot, otherClass, "", "Other"));
    // A stale value under the class key goes (the key is force-removed).
    ASSERT_TRUE(Registry::SetString(RegRoot::ClassesRoot, classKey, "Stale", "x"));

    ASSERT_EQ(DllRegisterServer(), S_OK);
    char self[PATH_MAX] = {};
    // The module under test runs inside the test program, so the path it registers as its server
    // is that of the running executable.
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    // Each row is key, value name and expected text; an empty name means the key's default value.
    const std::tuple<std::string, std::string, std::string> expected[] = {
        {"Scandev.HalcyonUsd.1", "", "HalcyonUsd Class"},
        {"Scandev.HalcyonUsd.1\\CLSID", "", clsid},
        {"Scandev.HalcyonUsd", "", "HalcyonUsd Class"},
        {"Scandev.HalcyonUsd\\CLSID", "", clsid},
        {"Scandev.HalcyonUsd\\CurVer", "", "Scandev.HalcyonUsd.1"},
        {classKey, "", "HalcyonUsd Class"},
        {classKey + "\\ProgID", "", "Scandev.HalcyonUsd.1"},
        {classKey + "\\VersionIndependentProgID", "", "Scandev.HalcyonUsd"},
        {classKey + "\\InprocServer32", "", self},
        {classKey + "\\InprocServer32", "ThreadingModel", "Both"},
        {classKey + "\\TypeLib", "", platform::GuidToString(scandev::LIBID_ScandevLib)},
        {classKey, "Stale", "<absent>"},
    };
    for (const auto& [key, name, value] : expected) {
        SCOPED_TRACE(key + " " + name);
        EXPECT_EQ(Text(RegRoot::ClassesRoot, key, name), value);
    }

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    for (const char* key : {"Scandev.HalcyonUsd.1", "Scandev.HalcyonUsd"})
        EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, key));
    EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, classKey));
    // The CLSID key is shared by all classes, so unregistering may remove only the driver's own
    // branch below it.
    EXPECT_TRUE(Registry::KeyExists(RegRoot::ClassesRoot, "CLSID"));
    EXPECT_EQ(Text(RegRoot::ClassesRoot, otherClass, ""), "Other");
}

TEST_F(DriverTest, RegistrarScripts) {
    // Quoted texts keep doubled apostrophes as one; values and DWORDs.
    const std::string path = "/opt/o'neil/lib";
    // Quote doubles the apostrophe, so o'neil becomes o''neil and does not end the text early.
    // Reading the value back must give the single one again.
    const std::string good = "HKLM { 'Soft Ware' = s '" + scandev::Registrar::Quote(path) +
                             "' { val Count = d '30' val Hex = d '0x1F' Sub } }";
    ASSERT_TRUE(scandev::Registrar::Register(good));
    EXPECT_EQ(Text(RegRoot::LocalMachine, "Soft Ware", ""), path);
    EXPECT_TRUE(Registry::KeyExists(RegRoot::LocalMachine, "Soft Ware\\Sub"));
    uint32_t v = 0, size = 4;
    platform::RegType type{};
    ASSERT_TRUE(Registry::QueryValue(RegRoot::LocalMachine, "Soft Ware", "Hex", type, &v, size));
    // The prefix 0x selects hexadecimal, so '0x1F' is stored as 31.
    EXPECT_EQ(v, 0x1Fu);

    // Some of these are valid up to the error: the unclosed block already holds a complete entry
    // for A. Since A must not exist afterwards, a failing script may leave nothing behind.
    // 99999999999 fails because a DWORD ends at 4294967295.
    const char* bad[] = {
        "HKXX { A = s 'x' }",     // unknown root
        "HKLM { A = s 'x' ",      // unclosed block
        "HKLM { A = s 'x }",      // unterminated text
        "HKLM { A = q 'x' }",     // unknown type
        "HKLM { A = s x }",       // unquoted datum
        "HKLM { A { val = s } }", // value without name and datum
        "HKLM { val A = s 'x' }", // value outside a key
        "HKLM { A { val N = d 'ten' } }",
        "HKLM { A { val N = d '99999999999' } }",
        "HKLM { '' = s 'x' }",
    };
    for (const char* script : bad) {
        SCOPED_TRACE(script);
        EXPECT_FALSE(scandev::Registrar::Register(script));
        EXPECT_FALSE(Registry::KeyExists(RegRoot::LocalMachine, "A"));
    }
    // Unregister takes the same script as Register and removes the key it names, including the
    // subkey.
    ASSERT_TRUE(scandev::Registrar::Unregister(good));
    EXPECT_FALSE(Registry::KeyExists(RegRoot::LocalMachine, "Soft Ware"));
}

// The module may be unloaded only while no driver object lives and no server lock is held.
TEST_F(DriverTest, ClassObjectAndUnloading) {
    void* out = nullptr;
    EXPECT_EQ(DllGetClassObject(platform::IID_IStiUSD, platform::IID_IClassFactory, &out),
              platform::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(scandev::CLSID_HalcyonUsd, platform::IID_IClassFactory, nullptr),
              platform::E_POINTER);
    ASSERT_EQ(DllGetClassObject(scandev::CLSID_HalcyonUsd, platform::IID_IClassFactory, &out),
              S_OK);
    auto* factory = static_cast<platform::IClassFactory*>(out);
    // The class object itself does not hold the module: the answer is S_OK although the factory is
    // still referenced.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    void* obj = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, platform::IID_IStiUSD, &obj), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), platform::S_FALSE);
    static_cast<platform::IStiUSD*>(obj)->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // Locks are counted apart from objects, so a lock alone must keep the module loaded.
    ASSERT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), platform::S_FALSE);
    ASSERT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory->Release();
}

// COM requires that a query for IUnknown gives the same pointer through each interface of an
// object, since callers compare these pointers to tell objects apart.
TEST_F(DriverTest, InterfacesAndIdentity) {
    UsdRef usd;
    void* unk1 = nullptr;
    void* unk2 = nullptr;
    void* hal = nullptr;
    // Starts as a non-null value, so the null found after the failed query shows that the driver
    // cleared it.
    void* wia = reinterpret_cast<void*>(1);
    ASSERT_EQ(usd->QueryInterface(platform::IID_IUnknown, &unk1), S_OK);
    ASSERT_EQ(usd->QueryInterface(scandev::IID_IHalcyonUsd, &hal), S_OK);
    ASSERT_EQ(
        static_cast<scandev::IHalcyonUsd*>(hal)->QueryInterface(platform::IID_IUnknown, &unk2),
        S_OK);
    EXPECT_EQ(unk1, unk2);
    // 99 is likewise a marker: the 0 below must have been written by the call, here on an object
    // that was not initialised.
    uint32_t model = 99;
    EXPECT_EQ(static_cast<scandev::IHalcyonUsd*>(hal)->GetModelNumber(&model), S_OK);
    EXPECT_EQ(model, 0u);
    EXPECT_EQ(usd->QueryInterface(scandev::IID_IWiaMiniDrv, &wia), platform::E_NOINTERFACE);
    EXPECT_EQ(wia, nullptr);
    void* other = nullptr;
    EXPECT_EQ(usd->QueryInterface(platform::IID_IStillImage, &other), platform::E_NOINTERFACE);
    static_cast<platform::IUnknown*>(unk1)->Release();
    static_cast<platform::IUnknown*>(unk2)->Release();
    static_cast<scandev::IHalcyonUsd*>(hal)->Release();
    // One reference left: ours.
    EXPECT_EQ(usd->AddRef(), 2u);
    EXPECT_EQ(usd->Release(), 1u);
}

// A controlling object that counts the references its inner object passes on.
class Outer final : public platform::RefCounted<platform::IUnknown, platform::LastRelease::Keep> {
public:
    // Gives out itself for any interface id, so a query that was passed on can be recognised by
    // the pointer. Keep is needed because the test holds this object on its stack, where the last
    // release must not delete it.
    platform::HRESULT QueryInterface(const platform::GUID&, void** out) override {
        *out = this;
        AddRef();
        return S_OK;
    }
};

TEST_F(DriverTest, AggregatedObjectDelegatesToItsOuter) {
    Outer outer;
    void* out = nullptr;
    // An outer object may ask only for IUnknown at creation, because it needs the inner object's
    // own, non-delegating one. Other ids are refused.
    EXPECT_EQ(scandev::CHalcyonUsd::CreateInstance(&outer, platform::IID_IStiUSD, &out),
              platform::CLASS_E_NOAGGREGATION);
    ASSERT_EQ(scandev::CHalcyonUsd::CreateInstance(&outer, platform::IID_IUnknown, &out), S_OK);
    auto* inner = static_cast<platform::IUnknown*>(out);
    void* sti = nullptr;
    ASSERT_EQ(inner->QueryInterface(platform::IID_IStiUSD, &sti), S_OK);
    auto* usd = static_cast<platform::IStiUSD*>(sti);
    // Taken after the query for IStiUSD, so it already includes that reference. From here AddRef
    // gives one more, Release takes it back, and the query for IUnknown adds one again: before + 1
    // at the end.
    const uint32_t before = outer.Refs();
    usd->AddRef();
    EXPECT_EQ(outer.Refs(), before + 1);
    usd->Release();
    void* viaUsd = nullptr;
    usd->QueryInterface(platform::IID_IUnknown, &viaUsd);
    EXPECT_EQ(viaUsd, &outer);
    // References taken through the object's interfaces went to the outer
    // object; the inner unknown holds only the creation reference.
    EXPECT_EQ(outer.Refs(), before + 1);
    // The outer object's count does not keep the inner one alive, so this release destroys it and
    // the interface pointer must not be used afterwards.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

} // namespace
} // namespace stidriver_test
