// The control interface of the libusb test double (libusb-1.0.so.0 built
// from tests/support/FakeLibusb.cpp into <build>/fakeusb/). The double
// exports the libusb functions the "usb:" back end calls and answers them
// from a simulated scanner's device file, so the back end's own code runs
// down to the control-transfer framing. Every transfer is recorded.
//
// Tests reach these functions through FakeUsb (below), which loads the
// double the way the back end does and points the back end at it.
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <vector>

extern "C" {

// One transfer as the double saw it.
struct FakeUsbTransfer {
    int device;          // index returned by fakeusb_plug
    int control;         // 1 = control transfer, 0 = bulk
    uint8_t requestType; // control: bmRequestType
    uint8_t request;     // control: bRequest
    uint16_t value;      // control: wValue
    uint16_t index;      // control: wIndex
    uint8_t endpoint;    // bulk: endpoint address
    int result;          // libusb result code returned
    uint32_t length;     // bytes carried (OUT: sent, IN: delivered)
    const uint8_t* data; // those bytes (valid until fakeusb_reset)
};

typedef void (*FakeUsbResetFn)(void);
typedef int (*FakeUsbPlugFn)(uint16_t vid, uint16_t pid, const char* simPort);
typedef void (*FakeUsbUnplugFn)(int device);
typedef void (*FakeUsbUnplugAfterFn)(int device, long transfers);
// hold != 0: the device's bulk IN transfers get no data (they end by their
// time-out or a cancel only), as from a scanner that never sends.
typedef void (*FakeUsbHoldReadsFn)(int device, int hold);
// The held transfers submitted and not yet completed.
typedef int (*FakeUsbPendingFn)(void);
typedef long (*FakeUsbCountFn)(void);
typedef int (*FakeUsbTransferFn)(long i, struct FakeUsbTransfer* out);
typedef int (*FakeUsbOpenHandlesFn)(void);
}

namespace testsupport {

class FakeUsb {
public:
    static std::string LibraryPath() { return SCANKIT_FAKEUSB_LIB; }

    // Loads the double and makes the back end load it too.
    FakeUsb() {
        m_module = dlopen(SCANKIT_FAKEUSB_LIB, RTLD_NOW | RTLD_LOCAL);
        if (!m_module)
            return;
        reset = Get<FakeUsbResetFn>("fakeusb_reset");
        plug = Get<FakeUsbPlugFn>("fakeusb_plug");
        unplug = Get<FakeUsbUnplugFn>("fakeusb_unplug");
        unplugAfter = Get<FakeUsbUnplugAfterFn>("fakeusb_unplug_after");
        holdReads = Get<FakeUsbHoldReadsFn>("fakeusb_hold_reads");
        pending = Get<FakeUsbPendingFn>("fakeusb_pending");
        count = Get<FakeUsbCountFn>("fakeusb_transfer_count");
        transfer = Get<FakeUsbTransferFn>("fakeusb_transfer");
        openHandles = Get<FakeUsbOpenHandlesFn>("fakeusb_open_handles");
        reset();
    }
    ~FakeUsb() {
        if (m_module) {
            reset();
            dlclose(m_module);
        }
    }
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    bool Loaded() const {
        return m_module && reset && plug && unplug && unplugAfter && holdReads && pending &&
               count && transfer && openHandles;
    }

    std::vector<FakeUsbTransfer> Transfers() const {
        std::vector<FakeUsbTransfer> all(static_cast<size_t>(count()));
        for (size_t i = 0; i < all.size(); ++i)
            transfer(long(i), &all[i]);
        return all;
    }
    // The bulk OUT payloads: the wire protocol's write transfers.
    std::vector<std::vector<uint8_t>> BulkOutFrames() const {
        std::vector<std::vector<uint8_t>> frames;
        for (const FakeUsbTransfer& t : Transfers())
            if (!t.control && !(t.endpoint & 0x80) && t.result == 0)
                frames.emplace_back(t.data, t.data + t.length);
        return frames;
    }

    FakeUsbResetFn reset = nullptr;
    FakeUsbPlugFn plug = nullptr;
    FakeUsbUnplugFn unplug = nullptr;
    FakeUsbUnplugAfterFn unplugAfter = nullptr;
    FakeUsbHoldReadsFn holdReads = nullptr;
    FakeUsbPendingFn pending = nullptr;
    FakeUsbCountFn count = nullptr;
    FakeUsbTransferFn transfer = nullptr;
    FakeUsbOpenHandlesFn openHandles = nullptr;

private:
    template <class Fn> Fn Get(const char* name) {
        return reinterpret_cast<Fn>(dlsym(m_module, name));
    }
    void* m_module = nullptr;
};

} // namespace testsupport
