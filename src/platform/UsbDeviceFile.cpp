/*
 * Reaches USB scanners through libusb, which is loaded with dlopen on first use, and presents an
 * opened one as an IDeviceFile. The supported models come from an INI file; a walk over the bus
 * matches them by vendor and product id and names each scanner by bus number and address. Opening
 * such a port finds the endpoints, claims interface 0 and hands the handle to a device file, which
 * serves bulk reads and writes, register access by control transfers, and cancellation from
 * another thread. Open files share ownership of the library, so it stays loaded after Unload until
 * the last of them is gone.
 */
#include "platform/UsbDeviceFile.h"

#include "platform/AsciiCase.h"
#include "platform/Paths.h"

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/time.h>

namespace platform {

namespace {

constexpr const char* kLibusb = "libusb-1.0.so.0";
constexpr const char* kDriverIni = "qddrv.ini";
constexpr const char* kUsbSection = "USB Devices";

// Register access of the chip's USB interface.
constexpr uint8_t kRequestTypeWrite =
    uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | uint8_t(LIBUSB_ENDPOINT_OUT); // 0x40
constexpr uint8_t kRequestTypeRead =
    uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | uint8_t(LIBUSB_ENDPOINT_IN); // 0xC0
static_assert(kRequestTypeWrite == 0x40 && kRequestTypeRead == 0xC0);
constexpr uint8_t kRequestRegisters = 0x04;   // more than one byte
constexpr uint8_t kRequestOneRegister = 0x0C; // exactly one byte

// What a transfer may take when the caller set no time-out: the driver
// module's overlapped wait.
constexpr uint32_t kDefaultTimeoutMs = 20000;

// The entry points of libusb this back end calls, resolved at run time.
struct Libusb {
    // Both are set by LoadLibusb and released by its deleter; module has to be set before Resolve
    // runs.
    void* module = nullptr;
    libusb_context* context = nullptr;
    // The pointer types come from the header by decltype, so nothing here needs libusb at link
    // time.
    decltype(&libusb_init) init = nullptr;
    decltype(&libusb_exit) exit = nullptr;
    decltype(&libusb_get_device_list) get_device_list = nullptr;
    decltype(&libusb_free_device_list) free_device_list = nullptr;
    decltype(&libusb_get_device_descriptor) get_device_descriptor = nullptr;
    decltype(&libusb_get_bus_number) get_bus_number = nullptr;
    decltype(&libusb_get_device_address) get_device_address = nullptr;
    decltype(&libusb_open) open = nullptr;
    decltype(&libusb_close) close = nullptr;
    decltype(&libusb_set_auto_detach_kernel_driver) set_auto_detach_kernel_driver = nullptr;
    decltype(&libusb_claim_interface) claim_interface = nullptr;
    decltype(&libusb_release_interface) release_interface = nullptr;
    decltype(&libusb_get_active_config_descriptor) get_active_config_descriptor = nullptr;
    decltype(&libusb_free_config_descriptor) free_config_descriptor = nullptr;
    decltype(&libusb_control_transfer) control_transfer = nullptr;
    decltype(&libusb_alloc_transfer) alloc_transfer = nullptr;
    decltype(&libusb_free_transfer) free_transfer = nullptr;
    decltype(&libusb_submit_transfer) submit_transfer = nullptr;
    decltype(&libusb_cancel_transfer) cancel_transfer = nullptr;
    decltype(&libusb_handle_events_timeout_completed) handle_events_timeout_completed = nullptr;

    // One missing entry point makes the whole result false, so the rest of the code calls these
    // pointers without checking them.
    bool Resolve() {
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            // fn is a reference to the member, so its decltype is a reference type; the reference
            // has to be stripped before the cast to the function pointer type.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(module, name));
            ok = ok && fn != nullptr;
        };
        get(init, "libusb_init");
        get(exit, "libusb_exit");
        get(get_device_list, "libusb_get_device_list");
        get(free_device_list, "libusb_free_device_list");
        get(get_device_descriptor, "libusb_get_device_descriptor");
        get(get_bus_number, "libusb_get_bus_number");
        get(get_device_address, "libusb_get_device_address");
        get(open, "libusb_open");
        get(close, "libusb_close");
        get(set_auto_detach_kernel_driver, "libusb_set_auto_detach_kernel_driver");
        get(claim_interface, "libusb_claim_interface");
        get(release_interface, "libusb_release_interface");
        get(get_active_config_descriptor, "libusb_get_active_config_descriptor");
        get(free_config_descriptor, "libusb_free_config_descriptor");
        get(control_transfer, "libusb_control_transfer");
        get(alloc_transfer, "libusb_alloc_transfer");
        get(free_transfer, "libusb_free_transfer");
        get(submit_transfer, "libusb_submit_transfer");
        get(cancel_transfer, "libusb_cancel_transfer");
        get(handle_events_timeout_completed, "libusb_handle_events_timeout_completed");
        return ok;
    }
};

std::mutex g_libusbMutex;
std::shared_ptr<Libusb> g_libusb;
// Tells "not tried yet" from "tried and failed", which both leave g_libusb null.
bool g_libusbTried = false;

// The loaded libusb with its context, or null when there is none. Open
// device files hold a reference, so an Unload never pulls the library
// from under a transfer.
std::shared_ptr<Libusb> LoadLibusb() {
    std::lock_guard<std::mutex> lock(g_libusbMutex);
    if (g_libusbTried)
        return g_libusb;
    // Set before the attempt, so a failure is remembered too: later calls return null at once
    // until Unload clears the flag.
    g_libusbTried = true;
    // secure_getenv returns null in a process running with raised privileges, such as a
    // set-user-ID program; the default library name is used then, as it is for an empty setting.
    const char* chosen = secure_getenv("SCANKIT_LIBUSB");
    const char* name = chosen && *chosen ? chosen : kLibusb;
    void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    // The deleter runs when the last owner lets go. The context has to be ended before dlclose,
    // because exit points into the module being closed.
    auto lib = std::shared_ptr<Libusb>(new Libusb, [](Libusb* l) {
        if (l->context)
            l->exit(l->context);
        dlclose(l->module);
        delete l;
    });
    lib->module = module;
    if (!lib->Resolve() || lib->init(&lib->context) != LIBUSB_SUCCESS) {
        // No context was created, so the deleter must not call exit, which may itself be
        // unresolved.
        lib->context = nullptr;
        return nullptr; // the deleter closes the module
    }
    g_libusb = lib;
    return g_libusb;
}

// The whole text has to be one to four hex digits: "1a2b" gives 0x1A2B, while "0x1a" fails because
// parsing stops at the x. On failure value may already hold the digits before the fault, so
// callers must use it only after true.
bool ParseHex16(const std::string& text, uint16_t& value) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value, 16);
    return r.ec == std::errc() && r.ptr == end && !text.empty() && text.size() <= 4;
}

// Carriage returns are cut as well, so an INI file with CRLF line ends reads the same. For "  ab "
// the first kept index is 2 and the last 3, which gives the length 3 - 2 + 1 = 2.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Takes "<bus>:<address>" in decimal: "3:17" gives bus 3 and address 17. Both numbers have to fill
// their side of the colon completely, so "3:" and "3:17x" fail.
bool ParsePort(const std::string& rest, int& bus, int& address) {
    const auto colon = rest.find(':');
    if (colon == std::string::npos)
        return false;
    const char* p = rest.data();
    auto r1 = std::from_chars(p, p + colon, bus);
    auto r2 = std::from_chars(p + colon + 1, p + rest.size(), address);
    return r1.ec == std::errc() && r1.ptr == p + colon && r2.ec == std::errc() &&
           r2.ptr == p + rest.size() && bus >= 0 && bus <= 255 && address >= 0 && address <= 255;
}

// The first match wins when a pair of ids is listed twice. The result points into models and is
// valid only as long as that vector is unchanged.
const UsbModel* FindModel(const std::vector<UsbModel>& models, uint16_t vid, uint16_t pid) {
    for (const UsbModel& m : models)
        if (m.vendorId == vid && m.productId == pid)
            return &m;
    return nullptr;
}

// One claimed scanner.
class UsbDeviceFile final : public IDeviceFile {
public:
    // Takes over handle, which must be open with interface 0 claimed, since the destructor
    // releases and closes both. The packet sizes are copied.
    UsbDeviceFile(std::shared_ptr<Libusb> lib, libusb_device_handle* handle, uint8_t bulkIn,
                  uint8_t bulkOut, const uint32_t packetSizes[3])
        : m_lib(std::move(lib)), m_handle(handle), m_bulkIn(bulkIn), m_bulkOut(bulkOut) {
        std::memcpy(m_packetSizes, packetSizes, sizeof m_packetSizes);
    }
    // The body runs before the members are destroyed, so the handle is closed while m_lib still
    // keeps the library and its context alive.
    ~UsbDeviceFile() override {
        m_lib->release_interface(m_handle, 0);
        m_lib->close(m_handle);
    }

    uint32_t Read(void* buf, uint32_t len, uint32_t& got) override {
        got = 0;
        if (!buf && len)
            return win32::kInvalidParameter;
        return Bulk(m_bulkIn, static_cast<uint8_t*>(buf), len, got);
    }

    uint32_t Write(const void* buf, uint32_t len, uint32_t& written) override {
        written = 0;
        if (!buf && len)
            return win32::kInvalidParameter;
        // libusb does not write through the pointer of an OUT transfer.
        return Bulk(m_bulkOut, static_cast<uint8_t*>(const_cast<void*>(buf)), len, written);
    }

    // Register access runs as a synchronous control transfer and does not register itself in
    // m_inFlight. A Cancel during it therefore does not end it, but stays pending for the next
    // bulk transfer unless WithdrawCancel comes first.
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                       uint32_t& returned) override {
        returned = 0;
        if (code == kIoctlGetChannelAlignRqst) {
            if (!out || outLen < sizeof m_packetSizes)
                return win32::kInvalidParameter;
            // The caller gets three 32-bit values, 12 bytes in all, in the order interrupt, bulk
            // IN, bulk OUT.
            std::memcpy(out, m_packetSizes, sizeof m_packetSizes);
            returned = sizeof m_packetSizes;
            return win32::kSuccess;
        }
        if (code != kIoctlReadRegisters && code != kIoctlWriteRegisters)
            return win32::kInvalidParameter;
        if (!in || inLen < sizeof(IoBlock))
            return win32::kInvalidParameter;
        // Working on a copy means that in needs no particular alignment.
        IoBlock block;
        std::memcpy(&block, in, sizeof block);
        // A control transfer carries 16-bit value, index and length.
        if (block.offset > 0xFFFF || block.index > 0xFFFF || block.length > 0xFFFF)
            return win32::kInvalidParameter;
        const bool read = code == kIoctlReadRegisters;
        // A read goes to out when the caller gave one, otherwise to the block's own data; a write
        // takes its bytes from the block and ignores out.
        uint8_t* data = read && out ? static_cast<uint8_t*>(out) : block.data;
        if (block.length && !data)
            return win32::kInvalidParameter;
        if (read && out && outLen < block.length)
            return win32::kInvalidParameter;
        // A length of 1 uses request 0x0C; every other length, zero included, uses 0x04.
        const uint8_t request = block.length == 1 ? kRequestOneRegister : kRequestRegisters;
        const int r = m_lib->control_transfer(
            m_handle, read ? kRequestTypeRead : kRequestTypeWrite, request, uint16_t(block.offset),
            uint16_t(block.index), data, uint16_t(block.length), m_timeoutMs.load());
        if (r < 0)
            return UsbDevices::Win32FromLibusb(r);
        // A read reports the bytes that really came, which may be fewer than block.length. For a
        // write returned stays 0.
        if (read)
            returned = uint32_t(r);
        return win32::kSuccess;
    }

    // Ends the bulk transfer in progress on another thread with
    // kOperationAborted; with none in progress, the next one ends so at
    // once (a cancel that came just before the transfer started is not
    // lost).
    void Cancel() override {
        // Bulk clears m_inFlight under this same mutex before it frees the transfer, so holding
        // the lock across cancel_transfer keeps the pointer valid.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancel = true;
        if (m_inFlight)
            m_lib->cancel_transfer(m_inFlight); // fails harmlessly when not yet submitted
    }
    void WithdrawCancel() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With a transfer in progress the cancel already belongs to it, and Bulk clears the flag
        // itself when that transfer ends.
        if (!m_inFlight)
            m_cancel = false;
    }
    // libusb takes a time-out of 0 as unlimited, so 0 is turned into the default. Each transfer
    // reads the value when it starts; one already under way keeps its old limit.
    void SetTimeout(uint32_t ms) override { m_timeoutMs.store(ms ? ms : kDefaultTimeoutMs); }

private:
    // Runs inside libusb's event handling, on whichever thread does that. It writes to a local
    // variable of Bulk, which is why Bulk must not return while a submitted transfer is still
    // pending.
    static void LIBUSB_CALL Completed(libusb_transfer* transfer) {
        *static_cast<int*>(transfer->user_data) = 1;
    }

    // A bulk transfer through libusb's asynchronous interface, so that
    // Cancel can end it while it waits for a device that sends nothing:
    // the synchronous call would keep its thread until the time-out.
    uint32_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t len, uint32_t& done) {
        done = 0;
        libusb_transfer* transfer = m_lib->alloc_transfer(0);
        if (!transfer)
            return win32::kGenFailure;
        int completed = 0;
        libusb_fill_bulk_transfer(transfer, m_handle, endpoint, data, int(len), &Completed,
                                  &completed, m_timeoutMs.load());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The test of m_cancel and the setting of m_inFlight share one lock. A Cancel thus
            // either comes before and is served here, without touching the device, or comes after
            // and finds the transfer.
            if (m_cancel) {
                m_cancel = false;
                m_lib->free_transfer(transfer);
                return win32::kOperationAborted;
            }
            m_inFlight = transfer;
        }
        const int submitted = m_lib->submit_transfer(transfer);
        // A Cancel before the submission found nothing to cancel yet; one
        // later cancels the transfer itself. Event handling that fails
        // cannot be waited out either: the transfer is cancelled then. Both
        // are cancelled once, and the transfer is reaped before it is freed.
        bool cancelSent = false, eventsFailed = false;
        int events = LIBUSB_SUCCESS;
        // When the submission failed no callback will ever come, so the loop is skipped and only
        // the cleanup below runs.
        while (submitted == LIBUSB_SUCCESS) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (completed)
                    break;
                if (!cancelSent &&
                    (m_cancel || (events < 0 && events != LIBUSB_ERROR_INTERRUPTED))) {
                    // Remembers who caused the cancellation, since libusb reports the same status
                    // for both: a Cancel ends as kOperationAborted, failed event handling as
                    // kGenFailure, even if a Cancel follows later.
                    eventsFailed = !m_cancel;
                    cancelSent = true;
                    m_lib->cancel_transfer(transfer);
                }
            }
            // The wait wakes when any transfer of the context completes;
            // the bound only limits how long a missed wake-up could last.
            timeval tv{1, 0};
            // Passing completed lets libusb return at once if another thread's event handling has
            // already finished this transfer.
            events = m_lib->handle_events_timeout_completed(m_lib->context, &tv, &completed);
        }
        bool byCaller = false;
        {
            // A cancel while this transfer was in progress was meant for it.
            std::lock_guard<std::mutex> lock(m_mutex);
            // The flag is cleared even when the transfer finished before the cancellation took
            // effect; otherwise the late Cancel would abort the next, unrelated transfer.
            byCaller = m_cancel && !eventsFailed;
            m_inFlight = nullptr;
            m_cancel = false;
        }
        // Status and length have to be read before the transfer is freed. The status means
        // something only after a successful submission, so a submission error is returned before
        // the switch.
        const libusb_transfer_status status = transfer->status;
        done = transfer->actual_length > 0 ? uint32_t(transfer->actual_length) : 0;
        m_lib->free_transfer(transfer);
        if (submitted != LIBUSB_SUCCESS)
            return UsbDevices::Win32FromLibusb(submitted);
        switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return win32::kSuccess;
        // If 512 of 4096 bytes arrived, the result is kSuccess with done at 512; with no bytes it
        // is kWaitTimeout.
        case LIBUSB_TRANSFER_TIMED_OUT:
            // A time-out after some bytes came is a short transfer, as the
            // kernel driver completes it.
            return done > 0 ? win32::kSuccess : win32::kWaitTimeout;
        case LIBUSB_TRANSFER_CANCELLED:
            return byCaller ? win32::kOperationAborted : win32::kGenFailure;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return win32::kDeviceNotConnected;
        default: // a stalled endpoint, an overflow, an I/O error
            return win32::kGenFailure;
        }
    }

    std::shared_ptr<Libusb> m_lib;
    libusb_device_handle* m_handle;
    uint8_t m_bulkIn, m_bulkOut;
    uint32_t m_packetSizes[3];
    std::mutex m_mutex;                    // guards the two below
    libusb_transfer* m_inFlight = nullptr; // the bulk transfer under way
    bool m_cancel = false;                 // Cancel came and is not yet served
    std::atomic<unsigned> m_timeoutMs{kDefaultTimeoutMs};
};

// The data endpoints (first bulk IN and OUT) and the packet sizes of the
// interrupt, bulk IN and bulk OUT endpoints of interface 0.
bool FindEndpoints(Libusb& lib, libusb_device* dev, uint8_t& in, uint8_t& out, uint32_t sizes[3]) {
    libusb_config_descriptor* config = nullptr;
    if (lib.get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS || !config)
        return false;
    in = out = 0;
    sizes[0] = sizes[1] = sizes[2] = 0;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        // Only the first alternate setting is looked at; claiming the interface selects no other
        // one.
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            const bool isIn =
                (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            // The first endpoint of each kind counts. Bulk IN 0x81 and bulk OUT 0x02 with 512
            // bytes each and an interrupt endpoint with 1 byte give in 0x81, out 0x02 and sizes
            // {1, 512, 512}.
            if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && !sizes[0]) {
                sizes[0] = ep.wMaxPacketSize;
            } else if (type == LIBUSB_TRANSFER_TYPE_BULK && isIn && !in) {
                in = ep.bEndpointAddress;
                sizes[1] = ep.wMaxPacketSize;
            } else if (type == LIBUSB_TRANSFER_TYPE_BULK && !isIn && !out) {
                out = ep.bEndpointAddress;
                sizes[2] = ep.wMaxPacketSize;
            }
        }
    }
    lib.free_config_descriptor(config);
    // Both bulk endpoints are required. A missing interrupt endpoint is accepted and leaves
    // sizes[0] at 0.
    return in && out;
}

// Calls `visit(device, descriptor, model)` for every supported scanner on
// the bus; `visit` returns false to stop.
template <class Visit> void ForEachScanner(Libusb& lib, Visit visit) {
    // The model and the device passed to visit live only for this walk, so a visitor has to copy
    // the model or open the device before it returns.
    const std::vector<UsbModel> models = UsbDevices::SupportedModels();
    libusb_device** list = nullptr;
    const ssize_t n = lib.get_device_list(lib.context, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        if (lib.get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS)
            continue;
        const UsbModel* model = FindModel(models, desc.idVendor, desc.idProduct);
        if (model && !visit(list[i], *model))
            break;
    }
    // A negative n is an error and leaves no list to free. The 1 also drops the list's device
    // references; an opened handle holds its own.
    if (n >= 0)
        lib.free_device_list(list, 1);
}

std::string PortOf(Libusb& lib, libusb_device* dev) {
    return "usb:" + std::to_string(lib.get_bus_number(dev)) + ":" +
           std::to_string(lib.get_device_address(dev));
}

} // namespace

// Maps the return codes of libusb calls. The status of a finished bulk transfer is a different
// enumeration, which Bulk translates itself.
uint32_t UsbDevices::Win32FromLibusb(int error) {
    switch (error) {
    case LIBUSB_SUCCESS:
        return win32::kSuccess;
    case LIBUSB_ERROR_NO_DEVICE:
        return win32::kDeviceNotConnected;
    case LIBUSB_ERROR_TIMEOUT:
        return win32::kWaitTimeout;
    case LIBUSB_ERROR_INTERRUPTED:
        return win32::kOperationAborted;
    case LIBUSB_ERROR_NOT_FOUND:
        return win32::kFileNotFound;
    case LIBUSB_ERROR_ACCESS:
        return 5; // ERROR_ACCESS_DENIED
    case LIBUSB_ERROR_BUSY:
        return 170; // ERROR_BUSY
    case LIBUSB_ERROR_INVALID_PARAM:
        return win32::kInvalidParameter;
    default: // a stalled endpoint (LIBUSB_ERROR_PIPE), overflow, I/O error
        return win32::kGenFailure;
    }
}

// Reads a line such as "1a2b:3c4d = Vendor, Flat, Bed". The value is split at its first comma, so
// the description is "Flat, Bed". Both texts must be non-empty, and model is left unchanged on
// failure.
bool UsbDevices::ParseModel(const std::string& key, const std::string& value, UsbModel& model) {
    const auto colon = key.find(':');
    const auto comma = value.find(',');
    if (colon == std::string::npos || comma == std::string::npos)
        return false;
    UsbModel m;
    if (!ParseHex16(Trim(key.substr(0, colon)), m.vendorId) ||
        !ParseHex16(Trim(key.substr(colon + 1)), m.productId))
        return false;
    m.vendor = Trim(value.substr(0, comma));
    m.description = Trim(value.substr(comma + 1));
    if (m.vendor.empty() || m.description.empty())
        return false;
    model = std::move(m);
    return true;
}

std::vector<UsbModel> UsbDevices::SupportedModels() {
    std::vector<UsbModel> models;
    // The INI file is read again on every call, so a change takes effect at the next walk; a file
    // that cannot be opened gives an empty list. The name is appended without a separator, so the
    // directory has to end in one.
    std::ifstream ini(Paths::ModuleDirOf(reinterpret_cast<const void*>(&UsbDevices::List)) +
                      kDriverIni);
    std::string line;
    bool inSection = false;
    while (std::getline(ini, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // For "[USB Devices]" the bracket closes at index 12, and the 11 characters from index
            // 1 are the name. Any other header, or one without a closing bracket, ends the
            // section.
            inSection = close != std::string::npos &&
                        EqualsNoCase(Trim(line.substr(1, close - 1)), kUsbSection);
            continue;
        }
        const auto eq = line.find('=');
        UsbModel m;
        if (inSection && eq != std::string::npos &&
            ParseModel(line.substr(0, eq), line.substr(eq + 1), m))
            models.push_back(std::move(m));
    }
    return models;
}

std::vector<UsbScanner> UsbDevices::List() {
    std::vector<UsbScanner> found;
    const std::shared_ptr<Libusb> lib = LoadLibusb();
    if (!lib)
        return found;
    ForEachScanner(*lib, [&](libusb_device* dev, const UsbModel& model) {
        found.push_back({PortOf(*lib, dev), model});
        return true;
    });
    return found;
}

DeviceFileBackend UsbDevices::Backend() {
    DeviceFileBackend backend;
    backend.open = [](const std::string& rest, uint32_t& error) -> std::unique_ptr<IDeviceFile> {
        int bus = 0, address = 0;
        const std::shared_ptr<Libusb> lib = LoadLibusb();
        if (!lib || !ParsePort(rest, bus, address)) {
            error = win32::kFileNotFound;
            return nullptr;
        }
        std::unique_ptr<IDeviceFile> file;
        // This result stands when no supported scanner is found at that address; the visitor
        // replaces it once the address matches.
        error = win32::kFileNotFound;
        ForEachScanner(*lib, [&](libusb_device* dev, const UsbModel&) {
            // True moves on to the next scanner. Once the address matches, each path below returns
            // false, because no second device can have it.
            if (lib->get_bus_number(dev) != bus || lib->get_device_address(dev) != address)
                return true;
            uint8_t in = 0, out = 0;
            uint32_t sizes[3];
            if (!FindEndpoints(*lib, dev, in, out, sizes)) {
                error = win32::kGenFailure;
                return false;
            }
            libusb_device_handle* handle = nullptr;
            int r = lib->open(dev, &handle);
            if (r != LIBUSB_SUCCESS) {
                error = Win32FromLibusb(r);
                return false;
            }
            // A kernel driver bound to the interface (none ships for this
            // chip today) is detached while the scanner is claimed.
            lib->set_auto_detach_kernel_driver(handle, 1);
            r = lib->claim_interface(handle, 0);
            if (r != LIBUSB_SUCCESS) {
                // No device file owns the handle yet, so it has to be closed here.
                lib->close(handle);
                error = Win32FromLibusb(r);
                return false;
            }
            // From here on the device file owns the handle and shares the library.
            file = std::make_unique<UsbDeviceFile>(lib, handle, in, out, sizes);
            error = win32::kSuccess;
            return false;
        });
        return file;
    };
    backend.describe = [](const std::string& rest, std::string& vendor, std::string& description) {
        // Walks the bus again on each call, so a scanner that has been unplugged is no longer
        // described.
        for (const UsbScanner& s : List()) {
            if (s.portName == "usb:" + rest) {
                vendor = s.model.vendor;
                description = s.model.description;
                return true;
            }
        }
        return false;
    };
    return backend;
}

void UsbDevices::Unload() {
    std::lock_guard<std::mutex> lock(g_libusbMutex);
    // Drops only this reference; libusb is closed here if no device file or running call still
    // holds one. Clearing the flag lets the next LoadLibusb try again, also after a failure.
    g_libusb.reset();
    g_libusbTried = false;
}

} // namespace platform
