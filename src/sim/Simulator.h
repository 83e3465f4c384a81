// The chip simulator's public face for tests and the demo device.
//
// A simulator instance models one scanner: an LM9831 or LM9832 with its
// register file, chip memories, motor and carriage, lamp, sensor and analog
// front end, scan engine, and a bed with calibration strips and a document.
// It is reached through the device-file back end "sim:<scenario>" (the
// same scenario text always opens the same instance of the process), so
// the driver talks to it over the real wire protocol; tests inspect and
// steer it through this class.
//
// A scenario is a built-in name ("lm9831", "lm9832", "ideal", ...) or the
// path of a small settings file (see Scenario.h) naming chip type, model
// id, sensor, document, realism effects and faults. "lm9831"/"lm9832" are
// realistic (noise, spreads, defects, optics, carriage errors, USB rate);
// "ideal" is exact.
#pragma once

#include "scankit/export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Faults that a scenario or a test can switch on.
struct Faults {
    // The transfer that carries byte number N (counted over every read and
    // write since the fault was set) fails, or delivers only what came
    // before it when `shortInsteadOfFail` is set. -1 = off.
    int64_t failAfterBytes = -1;
    bool shortInsteadOfFail = false;
    bool readReturnsZero = false;  // every read delivers 0 bytes
    bool noDataEver = false;       // the scan engine never produces a line
    bool stalledRead = false;      // reads never complete (time-out)
    bool neverHome = false;        // the home sensor never triggers
    bool disappeared = false;      // every transfer fails as if unplugged
    int wrongChipType = -1;        // >= 0: value read from register 0x69
    bool lampNeverWarm = false;    // the lamp lights but never reports warm
    bool memoryWriteFails = false; // a transfer writing the memory port fails
    // >= 0: a scan delivers this many lines, then no more data come.
    int64_t truncateAfterLines = -1;
};

class SCANSIM_API Simulator {
public:
    // The instance behind "sim:<scenario>", created on first use. Null when
    // the scenario cannot be loaded.
    static Simulator* Instance(const std::string& scenario);
    // Why the last Instance() (or "sim:" open) of this thread that failed
    // could not load its scenario: "<file>:<line>: <cause>" for a settings
    // file, or the document's fault. Empty when none failed.
    static std::string LastError();
    // Drops every instance (the next Instance() builds a fresh one).
    static void DestroyAll();

    virtual ~Simulator() = default;

    // Power-on state: registers, memories, carriage at home, lamp off,
    // frames and faults cleared.
    virtual void Reset() = 0;

    // --- inspection ---
    virtual uint8_t Register(uint8_t reg) const = 0;
    // Contents of a chip memory bank (0 dark, 1 white, 2 gamma) of one
    // colour channel (0 red, 1 green, 2 blue), in bytes as written.
    virtual std::vector<uint8_t> Memory(int bank, int channel) const = 0;
    // Every write transfer received since the last ClearFrames (up to
    // 100,000), byte-exact, while the record is kept.
    virtual std::vector<std::vector<uint8_t>> Frames() const = 0;
    virtual void ClearFrames() = 0;
    // Keeps the record of write transfers or stops it (and drops what it
    // holds). Off in a new instance: a process that scans page after page,
    // such as a server on the simulated scanner, must not grow with every
    // page; the tests that inspect the wire switch it on. Reset() clears
    // the record but leaves the switch.
    virtual void RecordFrames(bool on) = 0;
    // Carriage position in motor steps from the home sensor (0 = home).
    virtual int32_t CarriagePosition() const = 0;
    virtual bool LampOn() const = 0;
    // The value last written to a register (0 after Reset), where
    // Register() gives what a read returns.
    virtual uint8_t WrittenRegister(uint8_t reg) const = 0;
    // Bad accesses and refused frames since Reset, one line each (also
    // printed to stderr when SCANKIT_SIM_LOG is set).
    virtual std::vector<std::string> Log() const = 0;
    // Sheets left in the document feeder's tray.
    virtual int FeederSheets() const = 0;

    // --- steering ---
    // Holds register 0x02's button inputs so that reads of it return
    // `reg02` (a code as the front panel produces it) until released.
    virtual void PressButton(uint8_t reg02) = 0;
    virtual void ReleaseButtons() = 0;
    virtual void SetFaults(const Faults& faults) = 0;
    virtual Faults GetFaults() const = 0;

    // --- ground truth ---
    // The document's values are sRGB-encoded (document_encoding=srgb), as
    // the scanner's output is; otherwise they are linear reflectances.
    virtual bool SrgbDocument() const = 0;
    // Both give a 24-bit image (rows of blue, green, red bytes, top-down,
    // no padding) of the bed for an area in inches at a resolution in dpi:
    // x from the glass's left edge (sensor pixel 100), y from the glass top
    // (a negative y reaches the calibration strips). Values are
    // reflectances, 255 = perfect white (the white strip reflects 250 of
    // 255), in the document's encoding (document_encoding: sRGB in the
    // realistic scenarios, so what an sRGB scan of a perfect scanner
    // shows); each output pixel is the mean over its area. Empty for an
    // invalid area (non-finite, width or height <= 0, more than 40,000
    // pixels a side or 120 million in all).
    //
    // The ideal image: the document itself, as it lies on the glass (an
    // sRGB document's means taken in light, so a uniform area keeps its
    // value exactly).
    virtual std::vector<uint8_t> GroundTruth(double left, double top, double width, double height,
                                             int xdpi, int ydpi) const = 0;
    // The document through the optics: point-spread blur, flare and
    // colour crosstalk of the scenario applied to the ideal image (equal
    // to GroundTruth in "ideal"), means of linear light over each pixel
    // encoded like the document. Noise, pixel spreads, defects, lamp
    // fall-off and carriage errors are left out: this is the best a
    // perfectly calibrated driver can deliver, the reference for
    // end-to-end measurements of calibration and alignment.
    virtual std::vector<uint8_t> OpticalTruth(double left, double top, double width, double height,
                                              int xdpi, int ydpi) const = 0;
};

} // namespace sim
