// The entry points of libsane-scankit.so.1: sane_scankit_* as a dll-style
// loader looks them up, and the plain sane_* names for loaders that take a
// backend library as the whole of SANE. Every entry refuses null pointers
// and unknown handles with a status instead of following them.
#include "sane/Backend.h"
#include "sane/SaneAbi.h"

// extern "C" keeps each name unmangled, so a loader can find it by its plain string, and the
// visibility attribute exports it even if the library is built with hidden symbols by default. An
// entry declared without this macro could vanish from the symbol table.
#define SANE_BACKEND_API extern "C" __attribute__((visibility("default")))

using sane::Backend;

// The authorization callback is left unnamed because nothing here passes it on; Init only gets the
// version pointer.
SANE_BACKEND_API SANE_Status sane_scankit_init(SANE_Int* version_code, SANE_Auth_Callback) {
    return Backend::Instance().Init(version_code);
}

SANE_BACKEND_API void sane_scankit_exit(void) {
    Backend::Instance().Exit();
}

// The local-only flag is ignored, so a caller gets the same list whichever value it passes.
SANE_BACKEND_API SANE_Status sane_scankit_get_devices(const SANE_Device*** device_list, SANE_Bool) {
    return Backend::Instance().GetDevices(device_list);
}

SANE_BACKEND_API SANE_Status sane_scankit_open(SANE_String_Const name, SANE_Handle* handle) {
    return Backend::Instance().Open(name, handle);
}

SANE_BACKEND_API void sane_scankit_close(SANE_Handle handle) {
    Backend::Instance().Close(handle);
}

// Null is the answer both for an unknown handle and for an option number out of range, which
// OptionSet::Descriptor refuses. Front ends can thus walk the numbers without a prior count.
SANE_BACKEND_API const SANE_Option_Descriptor*
sane_scankit_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
    sane::Device* d = Backend::Instance().Find(handle);
    return d ? d->Descriptor(option) : nullptr;
}

SANE_BACKEND_API SANE_Status sane_scankit_control_option(SANE_Handle handle, SANE_Int option,
                                                         SANE_Action action, void* value,
                                                         SANE_Int* info) {
    // Cleared before the handle is looked up, so a caller that reads the flags after a failure
    // finds no stale request to reload options or parameters.
    if (info)
        *info = 0;
    sane::Device* d = Backend::Instance().Find(handle);
    return d ? d->Control(option, action, value, info) : SANE_STATUS_INVAL;
}

SANE_BACKEND_API SANE_Status sane_scankit_get_parameters(SANE_Handle handle,
                                                         SANE_Parameters* params) {
    sane::Device* d = Backend::Instance().Find(handle);
    // The && binds tighter than the ?:, so both the device and the pointer must be there before
    // Parameters runs.
    return d && params ? d->Parameters(params) : SANE_STATUS_INVAL;
}

SANE_BACKEND_API SANE_Status sane_scankit_start(SANE_Handle handle) {
    sane::Device* d = Backend::Instance().Find(handle);
    return d ? d->Start() : SANE_STATUS_INVAL;
}

SANE_BACKEND_API SANE_Status sane_scankit_read(SANE_Handle handle, SANE_Byte* data,
                                               SANE_Int max_length, SANE_Int* length) {
    // Zeroed before any check, so that each refusal below also reports no bytes to a caller that
    // looks at the length only.
    if (length)
        *length = 0;
    sane::Device* d = Backend::Instance().Find(handle);
    // Device::Read can count on a buffer, a length pointer and room for at least one byte; a
    // request for zero bytes is an invalid argument here, not an empty success.
    if (!d || !data || !length || max_length <= 0)
        return SANE_STATUS_INVAL;
    return d->Read(data, max_length, length);
}

SANE_BACKEND_API void sane_scankit_cancel(SANE_Handle handle) {
    // The SANE signature returns nothing, so an unknown handle is passed over silently. Cancel
    // only asks for the end of the scan; the reader thread carries it out.
    if (sane::Device* d = Backend::Instance().Find(handle))
        d->Cancel();
}

SANE_BACKEND_API SANE_Status sane_scankit_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    sane::Device* d = Backend::Instance().Find(handle);
    return d ? d->SetIoMode(non_blocking) : SANE_STATUS_INVAL;
}

SANE_BACKEND_API SANE_Status sane_scankit_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    sane::Device* d = Backend::Instance().Find(handle);
    // The descriptor pointer is checked here together with the handle, so SelectFd has a place to
    // write its result.
    return d && fd ? d->SelectFd(fd) : SANE_STATUS_INVAL;
}

// The texts are string literals: they stay valid for the life of the library and the caller must
// not free them.
SANE_BACKEND_API SANE_String_Const sane_scankit_strstatus(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_GOOD:
        return "Success";
    case SANE_STATUS_UNSUPPORTED:
        return "Operation not supported";
    case SANE_STATUS_CANCELLED:
        return "Operation was cancelled";
    case SANE_STATUS_DEVICE_BUSY:
        return "Device busy";
    case SANE_STATUS_INVAL:
        return "Invalid argument";
    case SANE_STATUS_EOF:
        return "End of file reached";
    case SANE_STATUS_JAMMED:
        return "Document feeder jammed";
    case SANE_STATUS_NO_DOCS:
        return "Document feeder out of documents";
    case SANE_STATUS_COVER_OPEN:
        return "Scanner cover is open";
    case SANE_STATUS_IO_ERROR:
        return "Error during device I/O";
    case SANE_STATUS_NO_MEM:
        return "Out of memory";
    case SANE_STATUS_ACCESS_DENIED:
        return "Access to resource has been denied";
    }
    // Reached by a number that matches none of the cases. The switch has no default, which lets a
    // compiler warn when a status added to the enum is left out above.
    return "Unknown SANE status code";
}

// The plain names.
SANE_BACKEND_API SANE_Status sane_init(SANE_Int* version_code, SANE_Auth_Callback authorize) {
    // The plain names hold no logic of their own: each forwards to its prefixed twin, so the
    // checks on handles and pointers exist once. A change to the behaviour belongs in the prefixed
    // function.
    return sane_scankit_init(version_code, authorize);
}
SANE_BACKEND_API void sane_exit(void) {
    sane_scankit_exit();
}
SANE_BACKEND_API SANE_Status sane_get_devices(const SANE_Device*** device_list,
                                              SANE_Bool local_only) {
    return sane_scankit_get_devices(device_list, local_only);
}
SANE_BACKEND_API SANE_Status sane_open(SANE_String_Const name, SANE_Handle* handle) {
    return sane_scankit_open(name, handle);
}
SANE_BACKEND_API void sane_close(SANE_Handle handle) {
    sane_scankit_close(handle);
}
SANE_BACKEND_API const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle handle,
                                                                          SANE_Int option) {
    return sane_scankit_get_option_descriptor(handle, option);
}
SANE_BACKEND_API SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option,
                                                 SANE_Action action, void* value, SANE_Int* info) {
    return sane_scankit_control_option(handle, option, action, value, info);
}
SANE_BACKEND_API SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
    return sane_scankit_get_parameters(handle, params);
}
SANE_BACKEND_API SANE_Status sane_start(SANE_Handle handle) {
    return sane_scankit_start(handle);
}
SANE_BACKEND_API SANE_Status sane_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length,
                                       SANE_Int* length) {
    return sane_scankit_read(handle, data, max_length, length);
}
SANE_BACKEND_API void sane_cancel(SANE_Handle handle) {
    sane_scankit_cancel(handle);
}
SANE_BACKEND_API SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    return sane_scankit_set_io_mode(handle, non_blocking);
}
SANE_BACKEND_API SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    return sane_scankit_get_select_fd(handle, fd);
}
SANE_BACKEND_API SANE_String_Const sane_strstatus(SANE_Status status) {
    return sane_scankit_strstatus(status);
}
