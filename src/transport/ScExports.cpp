// The SC_ exports: thin wrappers over the process-wide transport object.
#include "scankit/sc.h"

#include "transport/USBInterface.h"

using transport::CUSBInterface;

namespace {

// Built by whichever export runs first; that opens no device, so transfers fail until SC_Open or
// SC_SetSTIHandle supplies one.
CUSBInterface& Usb() {
    return CUSBInterface::Instance();
}

} // namespace

extern "C" {

int32_t SC_Open(void) {
    return Usb().Open();
}
int32_t SC_Close(void) {
    return Usb().Close();
}
int32_t SC_Reset(void) {
    return Usb().Reset();
}

// The register number is cut to its low 8 bits, so 0x138 reaches register 0x38.
int32_t SC_BulkIn(int32_t reg, uint8_t* buffer, uint32_t count, uint8_t increment) {
    return Usb().BulkIn(static_cast<uint8_t>(reg), buffer, count, increment);
}

int32_t SC_BulkOut(int32_t reg, const uint8_t* buffer, uint32_t count, uint8_t increment) {
    return Usb().BulkOut(static_cast<uint8_t>(reg), buffer, count, increment);
}

int32_t SC_RegIn(int32_t reg, uint8_t* value) {
    return Usb().BulkIn(static_cast<uint8_t>(reg), value, 1, 0);
}

// The address of the parameter suffices because BulkOut copies the byte into its own transfer
// buffer before sending.
int32_t SC_RegOut(int32_t reg, uint8_t value) {
    return Usb().BulkOut(static_cast<uint8_t>(reg), &value, 1, 0);
}
int32_t SC_CmdWrite1(int32_t reg, uint8_t value) __attribute__((alias("SC_RegOut")));

uint8_t SC_CmdRead1(int32_t reg) {
    uint8_t value = 0;
    // The export has no failure indication; a failed read reads as 0.
    if (!Usb().BulkIn(static_cast<uint8_t>(reg), &value, 1, 0))
        value = 0;
    return value;
}

// A read that breaks off partway also returns 0, though its first bytes are already in the buffer.
uint32_t SC_CmdRead(int32_t reg, uint8_t* buffer, uint32_t count) {
    return Usb().BulkIn(static_cast<uint8_t>(reg), buffer, count, 0) ? count : 0;
}

uint32_t SC_CmdWrite(int32_t reg, const uint8_t* buffer, uint32_t count) {
    return Usb().BulkOut(static_cast<uint8_t>(reg), buffer, count, 0) ? count : 0;
}

// The caller keeps ownership: SC_Close resets this device but neither releases nor forgets it.
int32_t SC_SetSTIHandle(void* device) {
    return Usb().SetSTIHandle(static_cast<platform::IStiDevice*>(device));
}
int32_t SC_ClearSTIHandle(void) {
    return Usb().ClearSTIHandle();
}

void SC_Beep(int32_t) {}
void SC_SetBase(int32_t) __attribute__((alias("SC_Beep")));
void SC_SetMode(int32_t) __attribute__((alias("SC_Beep")));
uint16_t SC_CmdRead2(void) {
    return 0;
}
uint8_t SC_Cmd2Read(void) {
    return 0;
}
int32_t SC_Cmd2Write(int32_t) {
    return 0;
}
// An alias needs its target defined in this same source file, so SC_Cmd2Write must stay here.
int32_t SH_CalibSmart(int32_t) __attribute__((alias("SC_Cmd2Write")));

} // extern "C"
