// Data path of the driver object on a scripted device: raw transfers,
// register commands, escapes, device lock, status, diagnostics, error
// reporting and argument checks.
#include "DriverFixture.h"

#include "stidriver/ErrorText.h"

namespace stidriver_test {
namespace {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::S_OK;
using scandev::kHrNotReady;

// The register helpers and the raw calls share one byte stream to the device file, so the test
// compares what the fake recorded. A register access is a four-byte header of operation, register,
// 0 and count, followed by the data when writing. Raw data must arrive with nothing added.
TEST_F(DriverTest, RegisterFramesAndRawBytesPassUnchanged) {
    UsdRef usd;
    InitFake(usd);
    auto* drv = usd.impl();

    ASSERT_EQ(drv->WriteDeviceRegister(0x2C, 0x3F), S_OK);
    // The value is planted straight into the fake's register array, which is not recorded as an
    // access, so 0x9A can only come back through the read header and the read that follows it.
    Fake().Set(0x45, 0x9A);
    uint8_t value = 0;
    ASSERT_EQ(drv->ReadDeviceRegister(0x45, value), S_OK);
    EXPECT_EQ(value, 0x9A);

    // The pattern wraps at 256: index 36 gives 253 and index 37 gives 260, stored as 4. It starts
    // with 1 and is not four bytes long, so the fake takes it neither for a register write nor for
    // a read header and only records it.
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(usd->RawWriteData(payload.data(), 100, nullptr), S_OK);
    uint8_t in[3] = {};
    uint32_t len = sizeof in;
    // No register is armed at this point, so the fake delivers zeros. What counts is that the full
    // length of 3 comes back in `len`.
    ASSERT_EQ(usd->RawReadData(in, &len, nullptr), S_OK);
    EXPECT_EQ(len, 3u);

    // Three records for four calls: the register read adds one for its header, while RawReadData
    // writes nothing and shows up only in the fake's read counter.
    const auto writes = Fake().Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], Frame({0x00, 0x2C, 0x00, 0x01, 0x3F}));
    EXPECT_EQ(writes[1], Frame({0x01, 0x45, 0x00, 0x01}));
    EXPECT_EQ(writes[2], payload);
}

// Follows the shared "inputs ready" flag through its life: set by the first initialisation,
// honoured by the next one on the same object, and cleared by constructing another object.
TEST_F(DriverTest, ButtonInputsAreSetUpOncePerConstruction) {
    FakeDeviceControl control("fake:0");
    UsdRef usd;
    // Initialize is called directly because InitFake clears the recorded writes, and those are
    // what this test compares.
    ASSERT_EQ(usd->Initialize(&control, 2, kParamsKey), S_OK);
    // The exact order matters, since whole lists are compared. The second entry has operation 1
    // and no data byte: it is the header that reads register 0x02, between the writes to 0x58 and
    // 0x59.
    const std::vector<std::vector<uint8_t>> setup = {
        {0x00, 0x58, 0x00, 0x01, 0x17}, {0x01, 0x02, 0x00, 0x01},
        {0x00, 0x59, 0x00, 0x01, 0xCC}, {0x00, 0x5A, 0x00, 0x01, 0xBC},
        {0x00, 0x5B, 0x00, 0x01, 0xBB},
    };
    EXPECT_EQ(Fake().Writes(), setup);
    EXPECT_TRUE(scandev::ModuleState::ButtonInputsReady());

    // The shared flag is set: a second initialisation leaves the chip alone.
    Fake().Clear();
    ASSERT_EQ(usd->Initialize(&control, 2, kParamsKey), S_OK);
    EXPECT_TRUE(Fake().Writes().empty());

    // A new object clears the flag, so its initialisation sets up again.
    UsdRef second;
    Fake().Clear();
    ASSERT_EQ(second->Initialize(&control, 2, kParamsKey), S_OK);
    EXPECT_EQ(Fake().Writes(), setup);
    // Both objects must be gone before the count is checked. The one reference left is the
    // control's own, so three Initialize calls on two objects have leaked none.
    usd.reset();
    second.reset();
    EXPECT_EQ(control.Refs(), 1u);
}

// One row of the failure table. `fail` is a pointer to member that selects which failure field of
// the fake receives `code`; the other columns are the returned HRESULT, the value GetLastError
// then gives, and the line in the error file without its newline.
struct FailureCase {
    const char* what;
    uint32_t FakeDevice::*fail;
    uint32_t code;
    HRESULT expected;
    uint32_t lastError;
    const char* line;
};

// Each row injects one failure, makes the matching call and checks three reports of it: return
// value, last error and error file.
TEST_F(DriverTest, FailedTransfersReturnTheCodeAndAppendTheErrorLine) {
    // Win32 codes come back as 0x80070000 plus the code: 31 is 0x1F and gives 0x8007001F, 1167 is
    // 0x48F and gives 0x8007048F. The write time-out departs from this, with E_FAIL returned and
    // kIoPending as the last error. The data in the lines is hexadecimal without leading zeros,
    // five bytes even where `len` is smaller.
    const FailureCase cases[] = {
        {"write", &FakeDevice::failWrite, platform::win32::kGenFailure,
         static_cast<HRESULT>(0x8007001F), 31, "RawWriteData,len=5,data=0,2c,0,1,3f,err=8007001f"},
        {"write time-out", &FakeDevice::failWrite, platform::win32::kWaitTimeout, E_FAIL,
         platform::win32::kIoPending, "RawWriteData,len=5,data=0,2c,0,1,3f,err=80004005"},
        // A failed read names the write that asked for the data, with err 0.
        {"read", &FakeDevice::failRead, platform::win32::kDeviceNotConnected,
         static_cast<HRESULT>(0x8007048F), 1167, "RawWriteData,len=4,data=1,45,0,1,0,err=0"},
        {"read command", &FakeDevice::failIoctl, platform::win32::kGenFailure,
         static_cast<HRESULT>(0x8007001F), 31, "RawReadCommand,len=0,data=0,0,0,0,0,err=8007001f"},
        {"write command", &FakeDevice::failIoctl, platform::win32::kGenFailure,
         static_cast<HRESULT>(0x8007001F), 31, "RawWriteCommand,len=1,data=0,0,0,0,0,err=8007001f"},
    };
    UsdRef usd;
    InitFake(usd);
    auto* drv = usd.impl();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The driver appends to this file, so the line of the previous row has to go before the
        // whole text can be compared.
        std::remove((m_dir + "/vezuviv_error.txt").c_str());
        {
            // The lock must end with this block. The fake file takes the same non-recursive mutex
            // inside the driver call below, so holding it any longer would deadlock.
            std::lock_guard<std::mutex> lock(Fake().mutex);
            Fake().*(c.fail) = c.code;
        }
        HRESULT hr;
        uint8_t byte = 0;
        platform::IoBlock block{2, 1, &byte, 0};
        const std::string what = c.what;
        if (what == "write" || what == "write time-out") {
            hr = drv->WriteDeviceRegister(0x2C, 0x3F);
        } else if (what == "read") {
            hr = drv->ReadDeviceRegister(0x45, byte);
        } else if (what == "read command") {
            // Starts at 99 so that the zero checked below proves the failing call wrote the count.
            uint32_t got = 99;
            hr = usd->RawReadCommand(&block, &got, nullptr);
            EXPECT_EQ(got, 0u);
        } else {
            hr = usd->RawWriteCommand(&block, 1, nullptr);
        }
        EXPECT_EQ(hr, c.expected);
        uint32_t last = 0;
        ASSERT_EQ(usd->GetLastError(&last), S_OK);
        EXPECT_EQ(last, c.lastError);
        // Comparing the complete file also proves that a failure writes one line and no more.
        EXPECT_EQ(ErrorFileText(), std::string(c.line) + "\n");
    }
}

// The fake reports success but accepts only 8 / 2 = 4 bytes, so the driver can notice the failure
// by the count alone. It is then logged as general failure 0x8007001F, with the full length of 8
// but just the first five data bytes.
TEST_F(DriverTest, ShortWriteIsReportedAsFailure) {
    UsdRef usd;
    InitFake(usd);
    // Set after InitFake, because the flag stays on and would also cut short the button set-up
    // writes made by Initialize.
    Fake().shortWrite = true;
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(platform::Failed(usd->RawWriteData(data, sizeof data, nullptr)));
    EXPECT_EQ(ErrorFileText(), "RawWriteData,len=8,data=1,2,3,4,5,err=8007001f\n");
}

TEST_F(DriverTest, ErrorTextForTheLastError) {
    UsdRef usd;
    InitFake(usd);
    Fake().failRead = platform::win32::kDeviceNotConnected;
    uint8_t b[1];
    uint32_t len = 1;
    // The result is ignored on purpose: the call is here to leave error 1167 behind for
    // GetLastErrorInfo.
    usd->RawReadData(b, &len, nullptr);
    platform::STI_ERROR_INFO info{};
    ASSERT_EQ(usd->GetLastErrorInfo(&info), S_OK);
    EXPECT_EQ(info.dwGenericError, 1167u);
    EXPECT_EQ(info.dwVendorError, 0u);
    EXPECT_EQ(std::u16string(info.szExtendedErrorText), u"The device is not connected.");

    // HRESULTs of Win32 codes read as the code; unknown codes get a generic
    // text; the text never exceeds 254 characters.
    char16_t text[255];
    // The low word 0x21 is the Win32 code, 33. Only the first 26 characters are compared, which
    // leaves the rest of the system's wording open.
    scandev::ErrorText::Format(0x80070021, text, 255);
    EXPECT_EQ(std::u16string(text).substr(0, 26), u"The process cannot access ");
    scandev::ErrorText::Format(0x12345, text, 255);
    EXPECT_EQ(std::u16string(text), u"Unknown error 0x12345.");
    // Six units hold five characters and the terminator, so the text is cut to "The o". Building
    // the string afterwards relies on that terminator.
    char16_t small[6];
    scandev::ErrorText::Format(0, small, 6);
    EXPECT_EQ(std::u16string(small), u"The o");
}

// The fake back end refuses the name "missing" with file-not-found, code 2. Initialize must hand
// it on as 0x80070002, keep the plain 2 as the last error and leave the device closed.
TEST_F(DriverTest, OpenFailureGivesWin32Hresult) {
    FakeDeviceControl control("fake:missing"); // outlives the object
    UsdRef usd;
    EXPECT_EQ(usd->Initialize(&control, 2, kParamsKey), static_cast<HRESULT>(0x80070002));
    uint32_t last = 0;
    usd->GetLastError(&last);
    EXPECT_EQ(last, 2u);
    EXPECT_FALSE(usd.impl()->IsDeviceOpen());
    // A count of exactly 1 shows that the failed open is logged once and not retried with a second
    // line.
    EXPECT_EQ(control.Count("Device handle = FFFFFFFF"), 1);
}

// Every data call on an object without an open device.
TEST_F(DriverTest, ClosedDeviceGivesNotReady) {
    FakeDeviceControl empty(""); // outlives the objects
    UsdRef never;                // never initialised: no device mutex either
    UsdRef closed;               // initialised with an empty port name: mutex, no device
    ASSERT_EQ(closed->Initialize(&empty, 2, kParamsKey), S_OK);
    ASSERT_FALSE(closed.impl()->IsDeviceOpen());

    uint8_t buf[4] = {};
    uint32_t len = 4;
    uint8_t byte = 0;
    platform::IoBlock block{2, 1, &byte, 0};
    platform::STI_DIAG diag{};
    // The lambdas take the interface pointer, so the same list runs on both objects. Their
    // arguments are otherwise valid, which means kHrNotReady cannot be mistaken for the outcome of
    // a pointer check.
    const std::pair<const char*, std::function<HRESULT(platform::IStiUSD*)>> calls[] = {
        {"RawReadData", [&](auto* u) { return u->RawReadData(buf, &len, nullptr); }},
        {"RawWriteData", [&](auto* u) { return u->RawWriteData(buf, 4, nullptr); }},
        {"RawReadCommand", [&](auto* u) { return u->RawReadCommand(&block, &len, nullptr); }},
        {"RawWriteCommand", [&](auto* u) { return u->RawWriteCommand(&block, 1, nullptr); }},
        {"DeviceReset", [&](auto* u) { return u->DeviceReset(); }},
        {"Escape", [&](auto* u) { return u->Escape(0, nullptr, 0, nullptr, 0, nullptr); }},
        {"Diagnostic", [&](auto* u) { return u->Diagnostic(&diag); }},
    };
    for (auto* u : {never.get(), closed.get()}) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(u), kHrNotReady);
        }
    }
    // Locking depends on the mutex and not on an open device, which is where the two objects
    // differ.
    EXPECT_EQ(never->LockDevice(), kHrNotReady);
    EXPECT_EQ(never->UnLockDevice(), kHrNotReady);
    EXPECT_EQ(closed->LockDevice(), S_OK);
    EXPECT_EQ(closed->UnLockDevice(), S_OK);
    EXPECT_EQ(Fake().Accesses(), 0u);
    // The register helpers fail without touching anything.
    EXPECT_EQ(closed.impl()->WriteDeviceRegister(7, 0), E_FAIL);
    // The helpers answer E_FAIL, unlike the interface calls above with their kHrNotReady, so
    // callers cannot tell a closed device from another failure by this code.
    EXPECT_EQ(closed.impl()->ReadDeviceRegister(7, byte), E_FAIL);
}

// Bad arguments must be caught before the device is used: the calls run on an open device, and the
// fake must still have seen no access at the end.
TEST_F(DriverTest, NullOrBadPointersGiveInvalidArg) {
    UsdRef usd;
    // Made before InitFake on the same object, so the test also shows that a refused
    // initialisation does not prevent a later good one.
    EXPECT_EQ(usd->Initialize(nullptr, 2, kParamsKey), E_INVALIDARG);
    InitFake(usd);
    uint8_t buf[4] = {};
    uint32_t len = 4;
    // Announces four bytes but has no buffer, to reach the check of the block's contents and not
    // just of the block pointer.
    platform::IoBlock noData{2, 4, nullptr, 0};
    void* none = nullptr;
    scandev::IHalcyonUsd* hal = nullptr;
    // QueryInterface adds a reference, which the Release at the end of the test gives back.
    ASSERT_EQ(usd->QueryInterface(scandev::IID_IHalcyonUsd, reinterpret_cast<void**>(&hal)), S_OK);
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"GetLastError", [&] { return usd->GetLastError(nullptr); }},
        {"GetLastErrorInfo", [&] { return usd->GetLastErrorInfo(nullptr); }},
        {"GetCapabilities", [&] { return usd->GetCapabilities(nullptr); }},
        {"GetStatus", [&] { return usd->GetStatus(nullptr); }},
        {"Diagnostic", [&] { return usd->Diagnostic(nullptr); }},
        {"GetNotificationData", [&] { return usd->GetNotificationData(nullptr); }},
        {"GetModelNumber", [&] { return hal->GetModelNumber(nullptr); }},
        {"RawReadData count", [&] { return usd->RawReadData(buf, nullptr, nullptr); }},
        {"RawReadData buffer", [&] { return usd->RawReadData(nullptr, &len, nullptr); }},
        {"RawWriteData buffer", [&] { return usd->RawWriteData(nullptr, 4, nullptr); }},
        {"RawReadCommand block", [&] { return usd->RawReadCommand(nullptr, &len, nullptr); }},
        {"RawReadCommand data", [&] { return usd->RawReadCommand(&noData, &len, nullptr); }},
        {"RawWriteCommand block", [&] { return usd->RawWriteCommand(nullptr, 1, nullptr); }},
        {"Escape out", [&] { return usd->Escape(0x1234, nullptr, 0, none, 8, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), E_INVALIDARG);
    }
    EXPECT_EQ(Fake().Accesses(), 0u);
    hal->Release();
}

// While suppressed, the four raw calls return S_OK without reaching the device. Each row of
// `enders` is one event that must end this state, shown by a write that behaves normally again.
TEST_F(DriverTest, EscapeZeroSuppressesRawTransfersUntilTheNextEscapeOrOpen) {
    UsdRef usd;
    InitFake(usd);
    auto* drv = usd.impl();
    uint8_t byte = 0;
    platform::IoBlock block{2, 1, &byte, 0};
    const uint8_t data[6] = {9, 8, 7, 6, 5, 4};

    // Each way of ending the suppression, and how a write then behaves.
    const std::pair<const char*, std::function<void()>> enders[] = {
        {"other escape", [&] { usd->Escape(0x1234, nullptr, 0, nullptr, 0, nullptr); }},
        {"open", [&] { EXPECT_EQ(drv->OpenDevice(), S_OK); }},
        {"close", [&] { drv->CloseDevice(); }},
    };
    for (const auto& [name, end] : enders) {
        SCOPED_TRACE(name);
        // Needed for any row that follows one which leaves the device shut, as "close" does; the
        // write below requires an open device.
        if (!drv->IsDeviceOpen()) {
            ASSERT_EQ(drv->OpenDevice(), S_OK);
        }
        // Gives the last-write record a known content, six bytes starting with 9, that the
        // suppressed two-byte write must not overwrite.
        ASSERT_EQ(usd->RawWriteData(data, 6, nullptr), S_OK); // the last real write
        ASSERT_EQ(usd->Escape(scandev::kEscapeSuppressRawIo, nullptr, 0, nullptr, 0, nullptr),
                  S_OK);
        Fake().Clear();
        // 0xEE and 77 are markers. If the suppressed read wrote to the buffer or the count, one of
        // them would change.
        uint8_t in[2] = {0xEE, 0xEE};
        uint32_t len = 77;
        EXPECT_EQ(usd->RawWriteData("\x01\x02", 2, nullptr), S_OK);
        EXPECT_EQ(usd->RawReadData(in, &len, nullptr), S_OK);
        EXPECT_EQ(len, 77u); // left as the caller set it
        EXPECT_EQ(in[0], 0xEE);
        EXPECT_EQ(usd->RawReadCommand(&block, &len, nullptr), S_OK);
        EXPECT_EQ(usd->RawWriteCommand(&block, 1, nullptr), S_OK);
        EXPECT_EQ(Fake().Accesses(), 0u);
        // Suppressed writes do not replace the record of the last write.
        const auto rec = scandev::ModuleState::LastRawWrite();
        EXPECT_EQ(rec.length, 6u);
        EXPECT_EQ(rec.bytes[0], 9);

        end();
        // An ender can reach the device itself, as the escape 0x1234 does. Clearing here leaves
        // only the following write to be counted.
        Fake().Clear();
        const HRESULT hr = usd->RawWriteData(data, 2, nullptr);
        if (drv->IsDeviceOpen()) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(Fake().Writes().size(), 1u);
        } else {
            // With suppression still on, this write would have returned S_OK; kHrNotReady shows
            // that closing ended it.
            EXPECT_EQ(hr, kHrNotReady);
        }
    }
}

// The two wakeup codes are turned into a register-write control call, while a code the driver does
// not know goes to the device as it is, with its input and output buffers.
TEST_F(DriverTest, EscapeCodesReachRemoteWakeupOrTheDevice) {
    UsdRef usd;
    InitFake(usd);
    ASSERT_EQ(usd->Escape(scandev::kEscapeRemoteWakeupOn, nullptr, 0, nullptr, 0, nullptr), S_OK);
    ASSERT_EQ(usd->Escape(scandev::kEscapeRemoteWakeupOff, nullptr, 0, nullptr, 0, nullptr), S_OK);
    uint8_t in[3] = {1, 2, 3};
    uint8_t out[5] = {};
    uint32_t got = 0;
    ASSERT_EQ(usd->Escape(0x80002222, in, 3, out, 5, &got), S_OK);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(out[4], 0xA5);

    const auto io = Fake().Ioctls();
    ASSERT_EQ(io.size(), 3u);
    EXPECT_EQ(scandev::kEscapeRemoteWakeupOn, 0x80002100u);
    EXPECT_EQ(scandev::kEscapeRemoteWakeupOff, 0x80002104u);
    // On and off send the same block, one zero byte at offset 1. Only the index tells them apart:
    // 3 switches on, 1 switches off.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(io[i].code, platform::kIoctlWriteRegisters);
        EXPECT_EQ(io[i].block.offset, 1u);
        EXPECT_EQ(io[i].block.length, 1u);
        EXPECT_EQ(io[i].data, Frame({0}));
    }
    EXPECT_EQ(io[0].block.index, 3u);
    EXPECT_EQ(io[1].block.index, 1u);
    EXPECT_EQ(io[2].code, 0x80002222u);
    EXPECT_EQ(io[2].data, Frame({1, 2, 3}));

    // Code 87 is 0x57, hence the expected 0x80070057: device errors of a passed-on escape reach
    // the caller as HRESULTs.
    Fake().failIoctl = platform::win32::kInvalidParameter;
    EXPECT_EQ(usd->Escape(0x80002222, nullptr, 0, nullptr, 0, nullptr),
              static_cast<HRESULT>(0x80070057));
}

TEST_F(DriverTest, LockIsRecursiveAndMarksActivity) {
    // The count starts 4096 below the 32-bit limit, so advancing by 100000 carries it past the
    // wrap, to 95904 if nothing else moves it.
    platform::Clock::UseVirtual(0xFFFFF000u);
    UsdRef usd;
    InitFake(usd);
    scandev::ModuleState::SetLastActivity(0);
    platform::Clock::Advance(100000);
    const uint32_t before = platform::Clock::TickCount();
    ASSERT_EQ(usd->LockDevice(), S_OK);
    // The unsigned difference also works across the wrap. Had LockDevice left the activity at 0,
    // the subtraction would give a huge number and the check would fail.
    EXPECT_LT(scandev::ModuleState::LastActivity() - before, 10u);
    ASSERT_EQ(usd->LockDevice(), S_OK);
    EXPECT_EQ(usd->UnLockDevice(), S_OK);
    EXPECT_EQ(usd->UnLockDevice(), S_OK);
    EXPECT_EQ(usd->UnLockDevice(), E_FAIL); // not held any more
}

// DeviceReset reads register 7, clears it while bit 0x20 is set and reads again, until the bit is
// gone. Remote wakeup follows, as the control call with index 3.
TEST_F(DriverTest, CommandRegisterResetThenRemoteWakeup) {
    UsdRef usd;
    InitFake(usd);
    Fake().Set(0x07, 0x20);
    ASSERT_EQ(usd->DeviceReset(), S_OK);
    EXPECT_EQ(Fake().Writes(), (std::vector<std::vector<uint8_t>>{
                                   {0x01, 0x07, 0x00, 0x01},
                                   {0x00, 0x07, 0x00, 0x01, 0x00},
                                   {0x01, 0x07, 0x00, 0x01},
                               }));
    ASSERT_EQ(Fake().Ioctls().size(), 1u);
    EXPECT_EQ(Fake().Ioctls()[0].block.index, 3u);

    // A bit that never clears: twenty attempts, then remote wakeup anyway.
    Fake().Clear();
    Fake().stickyCommand = true;
    Fake().Set(0x07, 0x20);
    ASSERT_EQ(usd->DeviceReset(), S_OK);
    const auto writes = Fake().Writes();
    // Twenty attempts with one read header and one write each make 40 transfers.
    EXPECT_EQ(writes.size(), 40u);
    EXPECT_EQ(Fake().Ioctls().size(), 1u);

    // A failed step skips the remote wakeup and returns the failure.
    Fake().Clear();
    // The failure strikes the first register read, so the loop ends at once and its code 31
    // becomes the result.
    Fake().failRead = platform::win32::kGenFailure;
    EXPECT_EQ(usd->DeviceReset(), static_cast<HRESULT>(0x8007001F));
    EXPECT_TRUE(Fake().Ioctls().empty());
}

// In these cases bit 0x10 yields 0x2001 and wins over the low bits, as 0x17 shows; low bits alone,
// as in 0x03, yield 0x101; bit 0x20 alone changes nothing and leaves 0x1.
TEST_F(DriverTest, StatusFromTheCommandRegister) {
    const std::pair<uint8_t, uint32_t> cases[] = {
        {0x00, 0x1}, {0x10, 0x2001}, {0x03, 0x101}, {0x17, 0x2001}, {0x20, 0x1},
    };
    UsdRef usd;
    InitFake(usd);
    for (const auto& [reg7, online] : cases) {
        SCOPED_TRACE(reg7);
        Fake().Set(0x07, reg7);
        platform::STI_DEVICE_STATUS st{};
        st.StatusMask = platform::STI_DEVSTATUS_ONLINE_STATE;
        // Filled with ones so that bits GetStatus failed to replace would show up in the
        // comparison.
        st.dwOnlineState = 0xFFFF;
        ASSERT_EQ(usd->GetStatus(&st), S_OK);
        EXPECT_EQ(st.dwOnlineState, online);
    }
    Fake().failRead = platform::win32::kGenFailure;
    platform::STI_DEVICE_STATUS st{};
    st.StatusMask = platform::STI_DEVSTATUS_ONLINE_STATE;
    EXPECT_EQ(usd->GetStatus(&st), static_cast<HRESULT>(0x8007001F));
    EXPECT_EQ(st.dwOnlineState, 0u);
    // Five table rows and the failing call make six, so the line is logged even when the register
    // cannot be read.
    EXPECT_EQ(m_control->Count("In CHalcyonUsd::GetStatus - Online Status : 1, Event Status : 0"),
              6);
    // The mutex was released after every status read.
    EXPECT_EQ(usd->UnLockDevice(), E_FAIL);
}

TEST_F(DriverTest, CapabilitiesAndDiagnostic) {
    UsdRef usd;
    InitFake(usd);
    platform::STI_USD_CAPS caps{};
    ASSERT_EQ(usd->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps.dwVersion, 2u);
    EXPECT_EQ(caps.dwGenericCaps, 1u);

    platform::STI_DIAG diag{};
    EXPECT_EQ(usd->Diagnostic(&diag), S_OK);
    EXPECT_EQ(diag.sErrorInfo.dwGenericError, 0u);
    EXPECT_TRUE(m_control->Has("CHalcyonUsd::Diagnostic : testing : 0x0", 1));
    ASSERT_FALSE(Fake().Ioctls().empty());
    EXPECT_EQ(Fake().Ioctls().back().code, platform::kIoctlGetChannelAlignRqst);

    // Diagnostic judges the device by this first value of the channel reply: 4, the fake's
    // default, passed above, and 0 must fail although the control call itself succeeds.
    Fake().channelInfo[0] = 0; // no event channel
    EXPECT_EQ(usd->Diagnostic(&diag), E_FAIL);
    // The return value stays the general E_FAIL; the actual cause, 1167, is found only in the
    // error information of the structure.
    Fake().failIoctl = platform::win32::kDeviceNotConnected;
    EXPECT_EQ(usd->Diagnostic(&diag), E_FAIL);
    EXPECT_EQ(diag.sErrorInfo.dwGenericError, 1167u);
    EXPECT_EQ(std::u16string(diag.sErrorInfo.szExtendedErrorText), u"The device is not connected.");
}

} // namespace
} // namespace stidriver_test
