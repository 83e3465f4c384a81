// A libusb-1.0 test double: the functions the "usb:" back end calls, with
// libusb's own declarations, answered from a simulated scanner's device
// file ("sim:<scenario>"). A control transfer is checked against the chip's
// register requests (vendor, 0x04 for several bytes and 0x0C for one, the
// direction in the request type) and turned back into the register I/O
// control; bulk transfers on the data endpoints become the device file's
// writes and reads. A request the chip would not understand stalls, as the
// chip's control endpoint does. Unplugging makes every call on the device
// fail with LIBUSB_ERROR_NO_DEVICE, as libusb reports a vanished device.
// Bulk transfers go through libusb's asynchronous interface (below).
#include "platform/DeviceFile.h"
#include "support/FakeUsb.h"

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr uint8_t kInterruptIn = 0x81, kBulkIn = 0x82, kBulkOut = 0x03;
constexpr uint16_t kInterruptPacket = 8, kBulkPacket = 64;

struct Device {
    int index = 0;
    uint16_t vid = 0, pid = 0;
    std::string simPort;
    bool plugged = true;
    long unplugAfter = -1;  // transfers left before the device vanishes
    bool holdReads = false; // bulk IN transfers get no data
};

struct Record {
    FakeUsbTransfer t{};
    std::vector<uint8_t> bytes;
};

std::mutex g_mutex;
std::condition_variable g_async; // a transfer completed or was submitted
std::vector<std::shared_ptr<Device>> g_devices;
// Held bulk IN transfers with their deadlines; transfers the device file is
// carrying out (true once cancelled); completed ones whose callback is due.
std::map<libusb_transfer*, std::chrono::steady_clock::time_point> g_pending;
std::map<libusb_transfer*, bool> g_running;
std::deque<libusb_transfer*> g_done;
std::vector<Record> g_records;
int g_openHandles = 0;

// Counts one transfer against the device's unplug countdown; false when
// the device is gone (before or by this transfer).
bool Present(Device& d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (d.plugged && d.unplugAfter >= 0 && d.unplugAfter-- == 0)
        d.plugged = false;
    return d.plugged;
}

void RecordTransfer(const Device& d, bool control, uint8_t requestType, uint8_t request,
                    uint16_t value, uint16_t index, uint8_t endpoint, int result,
                    const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Record r;
    r.t.device = d.index;
    r.t.control = control ? 1 : 0;
    r.t.requestType = requestType;
    r.t.request = request;
    r.t.value = value;
    r.t.index = index;
    r.t.endpoint = endpoint;
    r.t.result = result;
    r.t.length = length;
    if (data && length)
        r.bytes.assign(data, data + length);
    g_records.push_back(std::move(r));
}

int LibusbFromWin32(uint32_t e) {
    switch (e) {
    case platform::win32::kSuccess:
        return LIBUSB_SUCCESS;
    case platform::win32::kDeviceNotConnected:
        return LIBUSB_ERROR_NO_DEVICE;
    case platform::win32::kWaitTimeout:
        return LIBUSB_ERROR_TIMEOUT;
    case platform::win32::kOperationAborted:
        return LIBUSB_ERROR_INTERRUPTED;
    default: // the simulator refuses a frame as a stalled endpoint would
        return LIBUSB_ERROR_PIPE;
    }
}

} // namespace

struct libusb_context {
    int unused = 0;
};
struct libusb_device {
    std::shared_ptr<Device> device;
    int refs = 1;
};
struct libusb_device_handle {
    std::shared_ptr<Device> device;
    std::unique_ptr<platform::IDeviceFile> file;
    bool claimed = false;
};

extern "C" {

// --- control interface -------------------------------------------------------

__attribute__((visibility("default"))) void fakeusb_reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices.clear();
    g_records.clear();
}

__attribute__((visibility("default"))) int fakeusb_plug(uint16_t vid, uint16_t pid,
                                                        const char* simPort) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto d = std::make_shared<Device>();
    d->index = int(g_devices.size());
    d->vid = vid;
    d->pid = pid;
    d->simPort = simPort ? simPort : "";
    g_devices.push_back(d);
    return d->index;
}

__attribute__((visibility("default"))) void fakeusb_unplug(int device) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (device < 0 || size_t(device) >= g_devices.size())
        return;
    const Device* gone = g_devices[size_t(device)].get();
    g_devices[size_t(device)]->plugged = false;
    // libusb completes what was pending on a vanished device.
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (it->first->dev_handle->device.get() == gone) {
            it->first->status = LIBUSB_TRANSFER_NO_DEVICE;
            g_done.push_back(it->first);
            it = g_pending.erase(it);
        } else {
            ++it;
        }
    }
    g_async.notify_all();
}

__attribute__((visibility("default"))) void fakeusb_unplug_after(int device, long transfers) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (device >= 0 && size_t(device) < g_devices.size())
        g_devices[size_t(device)]->unplugAfter = transfers;
}

__attribute__((visibility("default"))) void fakeusb_hold_reads(int device, int hold) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (device >= 0 && size_t(device) < g_devices.size())
        g_devices[size_t(device)]->holdReads = hold != 0;
}

__attribute__((visibility("default"))) int fakeusb_pending(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_pending.size());
}

__attribute__((visibility("default"))) long fakeusb_transfer_count(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return long(g_records.size());
}

__attribute__((visibility("default"))) int fakeusb_transfer(long i, FakeUsbTransfer* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (i < 0 || size_t(i) >= g_records.size() || !out)
        return 0;
    *out = g_records[size_t(i)].t;
    out->data = g_records[size_t(i)].bytes.data();
    return 1;
}

__attribute__((visibility("default"))) int fakeusb_open_handles(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_openHandles;
}

// --- libusb ------------------------------------------------------------------

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    if (ctx)
        *ctx = new libusb_context;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    delete ctx;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<libusb_device*> present;
    for (const auto& d : g_devices)
        if (d->plugged)
            present.push_back(new libusb_device{d});
    auto** out = new libusb_device*[present.size() + 1];
    for (size_t i = 0; i < present.size(); ++i)
        out[i] = present[i];
    out[present.size()] = nullptr;
    *list = out;
    return ssize_t(present.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (!list)
        return;
    for (libusb_device** p = list; *p; ++p)
        if (unrefDevices && --(*p)->refs == 0)
            delete *p;
    delete[] list;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                             struct libusb_device_descriptor* desc) {
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0110;
    desc->bMaxPacketSize0 = 8;
    desc->idVendor = dev->device->vid;
    desc->idProduct = dev->device->pid;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*) {
    return 1;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return uint8_t(dev->device->index + 2);
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device*,
                                                    struct libusb_config_descriptor** config) {
    // Interface 0 of the chip: interrupt IN (buttons), bulk IN and OUT data.
    auto* eps = new libusb_endpoint_descriptor[3]();
    const uint8_t addr[3] = {kInterruptIn, kBulkIn, kBulkOut};
    const uint8_t type[3] = {LIBUSB_TRANSFER_TYPE_INTERRUPT, LIBUSB_TRANSFER_TYPE_BULK,
                             LIBUSB_TRANSFER_TYPE_BULK};
    const uint16_t size[3] = {kInterruptPacket, kBulkPacket, kBulkPacket};
    for (int i = 0; i < 3; ++i) {
        eps[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        eps[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        eps[i].bEndpointAddress = addr[i];
        eps[i].bmAttributes = type[i];
        eps[i].wMaxPacketSize = size[i];
    }
    auto* alt = new libusb_interface_descriptor();
    alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt->bDescriptorType = LIBUSB_DT_INTERFACE;
    alt->bNumEndpoints = 3;
    alt->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    alt->endpoint = eps;
    auto* itf = new libusb_interface();
    itf->altsetting = alt;
    itf->num_altsetting = 1;
    auto* c = new libusb_config_descriptor();
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->bNumInterfaces = 1;
    c->bConfigurationValue = 1;
    c->interface = itf;
    *config = c;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (!config)
        return;
    delete[] config->interface->altsetting->endpoint;
    delete config->interface->altsetting;
    delete config->interface;
    delete config;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    if (!Present(*dev->device))
        return LIBUSB_ERROR_NO_DEVICE;
    uint32_t error = 0;
    auto file = platform::DeviceFiles::Open(dev->device->simPort, error);
    if (!file)
        return LibusbFromWin32(error);
    *handle = new libusb_device_handle{dev->device, std::move(file)};
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_openHandles;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (!handle)
        return;
    delete handle;
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_openHandles;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int iface) {
    if (!Present(*handle->device))
        return LIBUSB_ERROR_NO_DEVICE;
    if (iface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    handle->claimed = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int) {
    handle->claimed = false;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType,
                                        uint8_t request, uint16_t value, uint16_t index,
                                        unsigned char* data, uint16_t length, unsigned int) {
    Device& d = *handle->device;
    int result;
    uint32_t carried = 0;
    const bool in = (requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    if (!Present(d)) {
        result = LIBUSB_ERROR_NO_DEVICE;
    } else if (!handle->claimed) {
        result = LIBUSB_ERROR_IO;
    } else if ((requestType & 0x60) != LIBUSB_REQUEST_TYPE_VENDOR ||
               (requestType & 0x1F) != LIBUSB_RECIPIENT_DEVICE ||
               request != (length == 1 ? 0x0C : 0x04) || (length && !data)) {
        result = LIBUSB_ERROR_PIPE;
    } else {
        platform::IoBlock block{value, length, data, index};
        uint32_t returned = 0;
        const uint32_t e = handle->file->IoControl(
            in ? platform::kIoctlReadRegisters : platform::kIoctlWriteRegisters, &block,
            sizeof block, in ? data : nullptr, in ? length : 0, returned);
        result = LibusbFromWin32(e);
        carried = in ? returned : (e == 0 ? length : 0);
        if (result == LIBUSB_SUCCESS)
            result = int(carried);
    }
    RecordTransfer(d, true, requestType, request, value, index, 0, result < 0 ? result : 0, data,
                   in ? carried : length);
    return result;
}

// --- asynchronous transfers ----------------------------------------------------
//
// A submitted bulk transfer is carried out at once on the simulator's device
// file (which keeps its own time-outs on the platform clock) and completes;
// its callback runs in the next event handling, as libusb calls it. A bulk
// IN transfer to a device told to hold its reads (a scanner that never sends
// anything) stays pending until libusb's time-out on the real clock or its
// cancellation. Cancelling a transfer the device file is carrying out
// cancels the device file's transfer.

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
    if (isoPackets != 0)
        return nullptr; // the back end needs no isochronous transfers
    return new libusb_transfer();
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* transfer) {
    delete transfer;
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
    libusb_device_handle* handle = t->dev_handle;
    if (!handle || t->type != LIBUSB_TRANSFER_TYPE_BULK || t->length < 0 ||
        (t->endpoint != kBulkIn && t->endpoint != kBulkOut))
        return LIBUSB_ERROR_INVALID_PARAM;
    Device& d = *handle->device;
    if (!Present(d))
        return LIBUSB_ERROR_NO_DEVICE;
    t->actual_length = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_pending.count(t) || g_running.count(t))
            return LIBUSB_ERROR_BUSY;
        if (t->endpoint == kBulkIn && d.holdReads) {
            const auto now = std::chrono::steady_clock::now();
            g_pending[t] = t->timeout ? now + std::chrono::milliseconds(t->timeout)
                                      : std::chrono::steady_clock::time_point::max();
            g_async.notify_all();
            return LIBUSB_SUCCESS;
        }
        g_running[t] = false;
    }
    uint32_t done = 0;
    int result;
    if (!handle->claimed) {
        result = LIBUSB_ERROR_PIPE;
    } else {
        const uint32_t e = t->endpoint == kBulkIn
                               ? handle->file->Read(t->buffer, uint32_t(t->length), done)
                               : handle->file->Write(t->buffer, uint32_t(t->length), done);
        result = LibusbFromWin32(e);
    }
    RecordTransfer(d, false, 0, 0, 0, 0, t->endpoint, result, t->buffer, done);
    std::lock_guard<std::mutex> lock(g_mutex);
    t->actual_length = int(done);
    const bool cancelled = g_running[t];
    g_running.erase(t);
    switch (result) {
    case LIBUSB_SUCCESS:
        t->status = LIBUSB_TRANSFER_COMPLETED;
        break;
    case LIBUSB_ERROR_TIMEOUT:
        t->status = LIBUSB_TRANSFER_TIMED_OUT;
        break;
    case LIBUSB_ERROR_NO_DEVICE:
        t->status = LIBUSB_TRANSFER_NO_DEVICE;
        break;
    case LIBUSB_ERROR_INTERRUPTED:
        t->status = cancelled ? LIBUSB_TRANSFER_CANCELLED : LIBUSB_TRANSFER_ERROR;
        break;
    default:
        t->status = LIBUSB_TRANSFER_STALL;
        break;
    }
    g_done.push_back(t);
    g_async.notify_all();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_pending.erase(t)) {
        t->status = LIBUSB_TRANSFER_CANCELLED;
        g_done.push_back(t);
        g_async.notify_all();
        return LIBUSB_SUCCESS;
    }
    const auto running = g_running.find(t);
    if (running == g_running.end())
        return LIBUSB_ERROR_NOT_FOUND;
    running->second = true;
    platform::IDeviceFile* file = t->dev_handle->file.get();
    lock.unlock();
    file->Cancel();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval* tv,
                                                       int* completed) {
    using Clock = std::chrono::steady_clock;
    const auto wait = tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
                         : std::chrono::microseconds(std::chrono::seconds(60));
    const Clock::time_point until = Clock::now() + wait;
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
        if (completed && *completed)
            return LIBUSB_SUCCESS;
        // Held reads whose time is up complete as timed out.
        const Clock::time_point now = Clock::now();
        Clock::time_point next = until;
        for (auto it = g_pending.begin(); it != g_pending.end();) {
            if (it->second <= now) {
                it->first->status = LIBUSB_TRANSFER_TIMED_OUT;
                g_done.push_back(it->first);
                it = g_pending.erase(it);
            } else {
                next = std::min(next, it->second);
                ++it;
            }
        }
        if (!g_done.empty()) {
            std::vector<libusb_transfer*> done(g_done.begin(), g_done.end());
            g_done.clear();
            lock.unlock();
            for (libusb_transfer* t : done)
                t->callback(t);
            // Another thread may wait for one of these.
            lock.lock();
            g_async.notify_all();
            return LIBUSB_SUCCESS;
        }
        if (now >= until)
            return LIBUSB_SUCCESS;
        g_async.wait_until(lock, next);
    }
}

} // extern "C"
