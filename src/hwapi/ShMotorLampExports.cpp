// The SH_ exports of status, motor, lamp, paper feeder and test hooks. Each
// one forwards to the driver object while a scanner is connected and
// returns 0 otherwise without touching the device; the hooks this scanner
// family has no hardware for answer their fixed value.
#include "chipdrv/LM9831.h"
#include "chipdrv/Registers.h"
#include "chipdrv/ScanRequest.h"
#include "hwapi/ScanPort.h"
#include "scankit/sh.h"
#include "stidriver/ButtonDecoder.h"

#include <cstring>

using chipdrv::CLM9831;

namespace {

// Looks the driver up afresh for each export, and the pointer must not be kept: ScanPort deletes
// the object on a release, a failed connection or a rebuild. It is null until ConnectScanner2 has
// succeeded, so a driver that PreConnect alone has built does not count. No lock is taken here, so
// another thread that releases the port ends the pointer's life.
CLM9831* Connected() {
    return hwapi::ScanPort::Instance().Connected();
}

} // namespace

extern "C" {

int32_t SH_IsScannerReady(void) {
    CLM9831* d = Connected();
    return d ? d->IsScannerReady(0) : 0;
}

int32_t SH_IsScannerHotAndHome(void) {
    CLM9831* d = Connected();
    return d ? d->IsScannerHotAndHome() : 0;
}

int16_t SH_IsScannerHotVKHome(void) {
    CLM9831* d = Connected();
    return d ? d->IsScannerHotVKHome() : 0;
}

int16_t SH_IsButtonPushed(int32_t button) {
    CLM9831* d = Connected();
    return d ? d->IsButtonPushed(button) : 0;
}

// The result says whether the inputs could be read, not whether a button is down; that answer is
// in *button, which stays unwritten when 0 is returned.
int32_t SH_GetHeldButton(int32_t* button) {
    CLM9831* d = Connected();
    uint8_t inputs = 0;
    // The order matters: the null tests come first, so the device is read only with a driver to
    // read it and a place for the answer.
    if (d == nullptr || button == nullptr || !d->ReadRegister(chipdrv::reg::kInputs, &inputs))
        return 0;
    // Bits 0 to 3 set, so the decoder treats four buttons as enabled and none is masked out.
    constexpr uint8_t kAllButtons = 0x0F;
    *button = scandev::ButtonDecoder::EnabledButton(inputs, kAllButtons);
    return 1;
}

int32_t SH_IsQRV5613(void) {
    CLM9831* d = Connected();
    return d ? d->IsQRV5613() : 0;
}

// Without a connected scanner the caller's attachment memory is left as it was.
int16_t SH_GetAttachment(void* attachment) {
    CLM9831* d = Connected();
    return d ? d->GetAttachment(attachment) : 0;
}

int32_t SH_ADFIsPaperReady(int32_t a, int32_t b) {
    CLM9831* d = Connected();
    return d ? d->ADFIsPaperReady(a, b) : 0;
}

int32_t SH_ADFLoadPage(void) {
    CLM9831* d = Connected();
    return d ? d->ADFLoadPage() : 0;
}

int32_t SH_ADFFeedLine(int32_t lines) {
    CLM9831* d = Connected();
    return d ? d->ADFFeedLine(lines) : 0;
}

int32_t SH_ADFFeedOutPage(void) {
    CLM9831* d = Connected();
    return d ? d->ADFFeedOutPage() : 0;
}

int32_t SH_MotorGetPos(void) {
    return 0;
}

int32_t SH_MotorOff(int32_t off) {
    CLM9831* d = Connected();
    return d ? d->MotorOff(off) : 0;
}

// The first argument is dropped and the driver gets a fixed 1 in its place; only wait has an
// effect.
int32_t SH_MotorMoveHome(int32_t, int32_t wait) {
    CLM9831* d = Connected();
    return d ? d->MotorMoveHome(1, wait) : 0;
}

int32_t SH_MotorMoveVKHome(int32_t flag, int32_t ignored) {
    CLM9831* d = Connected();
    return d ? d->MotorMoveVKHome(flag, ignored) : 0;
}

int32_t SH_MotorMove(int16_t steps, int32_t ignored1, int16_t resolution, int32_t ignored2,
                     int32_t wait) {
    CLM9831* d = Connected();
    return d ? d->MotorMove(steps, ignored1, resolution, ignored2, wait) : 0;
}

int32_t SH_MotorMoveTo(int16_t position, int32_t ignored1, int16_t resolution, int32_t ignored2,
                       int32_t wait) {
    CLM9831* d = Connected();
    return d ? d->MotorMoveTo(position, ignored1, resolution, ignored2, wait) : 0;
}

int32_t SH_MotorIsHome(int32_t ignored) {
    CLM9831* d = Connected();
    return d ? d->MotorIsHome(ignored) : 0;
}

// A loop that polls until this gives 0 ends at once when no scanner is connected, so 0 alone does
// not prove that the motor has stopped.
int32_t SH_MotorIsBusy(int32_t timeoutMs) {
    CLM9831* d = Connected();
    return d ? d->MotorIsBusy(timeoutMs) : 0;
}

int32_t SH_MotorAutoLER(void) {
    CLM9831* d = Connected();
    return d ? d->MotorAutoLER() : 0;
}

int32_t SH_MoveChasis(int32_t forward, double inches, int32_t timeoutMs) {
    CLM9831* d = Connected();
    // The driver's direction flag runs the other way round: a forward of 1, or any other nonzero
    // value, is passed as 0, and a forward of 0 as 1.
    return d ? d->MoveChasis(forward != 0 ? 0 : 1, inches, timeoutMs) : 0;
}

int32_t SH_SetLamp(int32_t lamp1On, int32_t lamp2On) {
    CLM9831* d = Connected();
    if (!d)
        return 0;
    // The 1 returned below means only that a connected driver was given the request. SH_SetLampNow
    // differs in handing back the driver's own result.
    d->SetLamp(lamp1On, lamp2On);
    return 1;
}

int32_t SH_SetLampNow(int32_t lamp1On, int32_t lamp2On) {
    CLM9831* d = Connected();
    return d ? d->SetLampNow(lamp1On, lamp2On) : 0;
}

int32_t SH_CisLEDon(int32_t red, int32_t green, int32_t blue) {
    CLM9831* d = Connected();
    return d ? d->CisLEDon(red, green, blue) : 0;
}

int32_t SH_SelfTest(void) {
    CLM9831* d = Connected();
    return d ? d->SelfTest() : 0;
}

int32_t SH_XFerTest(int32_t a, int32_t b, int32_t c, int32_t e, int32_t f) {
    CLM9831* d = Connected();
    return d ? d->XFerTest(a, b, c, e, f) : 0;
}

int32_t SH_FIFOTest(int32_t a, int32_t b, int32_t c) {
    CLM9831* d = Connected();
    return d ? d->FIFOTest(a, b, c) : 0;
}

int32_t SH_WaveTest(uint8_t* buffer, const SH_ScanRequest* request, int16_t lines) {
    CLM9831* d = Connected();
    // A null request is refused here because the copy below reads from it.
    if (!d || !request)
        return 0;
    chipdrv::ScanRequest req;
    // The public request is copied byte for byte into the driver's own type, so both structures
    // must keep the same layout. The length is that of the destination: a field added to one side
    // only would shift or cut off values without a compile error here.
    std::memcpy(&req, request, sizeof req);
    return d->WaveTest(buffer, req, lines);
}

int16_t SH_KeyWaveTest(int32_t a, int32_t b, int32_t c) {
    CLM9831* d = Connected();
    return d ? d->KeyWaveTest(a, b, c) : 0;
}

int32_t SH_PreWaveTest(int32_t a, int32_t b) {
    CLM9831* d = Connected();
    if (!d)
        return 0;
    // The 1 returned below reports a connected scanner, not an outcome of the preparation.
    d->PreWaveTest(a, b);
    return 1;
}

int32_t SH_EndWaveTest(void) {
    CLM9831* d = Connected();
    if (!d)
        return 0;
    d->EndWaveTest();
    return 1;
}

} // extern "C"
