// A SANE front end of our own for the tests: loads the built backend with
// dlopen, resolves its entry points by the names a dll-style loader uses
// (sane_scankit_*), and drives it as an application does: options by
// name, sane_start, sane_read until EOF, sane_cancel.
#pragma once

#include "sane/SaneAbi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace sanetest {

struct SaneApi {
    SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
    void (*exit)() = nullptr;
    SANE_Status (*get_devices)(const SANE_Device***, SANE_Bool) = nullptr;
    SANE_Status (*open)(SANE_String_Const, SANE_Handle*) = nullptr;
    void (*close)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor* (*get_option_descriptor)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*control_option)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
    SANE_Status (*get_parameters)(SANE_Handle, SANE_Parameters*) = nullptr;
    SANE_Status (*start)(SANE_Handle) = nullptr;
    SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
    void (*cancel)(SANE_Handle) = nullptr;
    SANE_Status (*set_io_mode)(SANE_Handle, SANE_Bool) = nullptr;
    SANE_Status (*get_select_fd)(SANE_Handle, SANE_Int*) = nullptr;
    SANE_String_Const (*strstatus)(SANE_Status) = nullptr;

    void* library = nullptr;

    // prefix: "sane_scankit_" or "sane_". False (with a message) when the
    // library or a symbol is missing.
    bool Load(const std::string& path, const std::string& prefix, std::string& why) {
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            why = dlerror();
            return false;
        }
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            void* sym = dlsym(library, (prefix + name).c_str());
            if (!sym) {
                why += prefix + name + " missing; ";
                ok = false;
            }
            std::memcpy(&fn, &sym, sizeof sym);
        };
        get(init, "init");
        get(exit, "exit");
        get(get_devices, "get_devices");
        get(open, "open");
        get(close, "close");
        get(get_option_descriptor, "get_option_descriptor");
        get(control_option, "control_option");
        get(get_parameters, "get_parameters");
        get(start, "start");
        get(read, "read");
        get(cancel, "cancel");
        get(set_io_mode, "set_io_mode");
        get(get_select_fd, "get_select_fd");
        get(strstatus, "strstatus");
        return ok;
    }
};

inline std::string BackendPath() {
    return std::string(SCANKIT_BUILD_LIB_DIR) + "/libsane-scankit.so.1";
}

// The process's one copy of the backend (dlopen of the same file returns
// the same library).
inline SaneApi& Api() {
    static SaneApi api;
    static bool loaded = [] {
        std::string why;
        const bool ok = api.Load(BackendPath(), "sane_scankit_", why);
        if (!ok)
            ADD_FAILURE() << "cannot load the backend: " << why;
        return ok;
    }();
    (void)loaded;
    return api;
}

// The option of that name, or -1.
inline SANE_Int FindOption(SANE_Handle h, const std::string& name) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = Api().get_option_descriptor(h, i);
        if (!d)
            return -1;
        if (d->name && name == d->name && d->type != SANE_TYPE_GROUP)
            return i;
    }
}

inline SANE_Status SetWord(SANE_Handle h, const std::string& name, SANE_Word v,
                           SANE_Int* info = nullptr) {
    return Api().control_option(h, FindOption(h, name), SANE_ACTION_SET_VALUE, &v, info);
}

inline SANE_Status SetString(SANE_Handle h, const std::string& name, const std::string& v,
                             SANE_Int* info = nullptr) {
    const SANE_Option_Descriptor* d = Api().get_option_descriptor(h, FindOption(h, name));
    std::vector<char> buf(d ? size_t(std::max<SANE_Int>(d->size, SANE_Int(v.size() + 1))) : 1);
    std::memcpy(buf.data(), v.c_str(), std::min(buf.size(), v.size() + 1));
    return Api().control_option(h, FindOption(h, name), SANE_ACTION_SET_VALUE, buf.data(), info);
}

inline SANE_Word GetWord(SANE_Handle h, const std::string& name) {
    SANE_Word v = -12345;
    EXPECT_EQ(Api().control_option(h, FindOption(h, name), SANE_ACTION_GET_VALUE, &v, nullptr),
              SANE_STATUS_GOOD)
        << name;
    return v;
}

inline std::string GetString(SANE_Handle h, const std::string& name) {
    const SANE_Option_Descriptor* d = Api().get_option_descriptor(h, FindOption(h, name));
    if (!d)
        return {};
    std::vector<char> buf(size_t(d->size) + 1, 0);
    EXPECT_EQ(
        Api().control_option(h, FindOption(h, name), SANE_ACTION_GET_VALUE, buf.data(), nullptr),
        SANE_STATUS_GOOD);
    return buf.data();
}

// One frame as sane_read delivered it.
struct Frame {
    SANE_Parameters params{};
    std::vector<uint8_t> bytes;
    SANE_Status end = SANE_STATUS_GOOD; // the status that ended the reading
};

// sane_start, then sane_read in pieces of `chunk` bytes until a status
// other than GOOD; stopAfter > 0: sane_cancel once that many bytes came.
inline Frame ScanFrame(SANE_Handle h, SANE_Int chunk = 65536, size_t stopAfter = 0) {
    Frame f;
    const SANE_Status started = Api().start(h);
    EXPECT_EQ(started, SANE_STATUS_GOOD) << Api().strstatus(started);
    if (started != SANE_STATUS_GOOD) {
        f.end = started;
        return f;
    }
    EXPECT_EQ(Api().get_parameters(h, &f.params), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buf(static_cast<size_t>(chunk));
    for (int guard = 0; guard < 10000000; ++guard) {
        SANE_Int len = -1;
        const SANE_Status s = Api().read(h, buf.data(), chunk, &len);
        if (s != SANE_STATUS_GOOD) {
            EXPECT_EQ(len, 0) << "a read that ends the frame carries no bytes";
            f.end = s;
            break;
        }
        f.bytes.insert(f.bytes.end(), buf.begin(), buf.begin() + len);
        if (stopAfter && f.bytes.size() >= stopAfter)
            Api().cancel(h);
    }
    Api().cancel(h); // what a front end does after EOF
    return f;
}

} // namespace sanetest
