// Fixtures of the chip driver tests: a temporary directory that becomes the
// current directory (the driver log lands there), an empty registry file,
// the virtual clock, INI files written by the test, and a driver object on
// the fake chip.
#pragma once

#include "chipdrv/FakeChip.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"
#include "platform/Clock.h"
#include "scankit/sc.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace chipdrv {

// The tests' narrow access to driver state no operation sets from outside:
// the diagnostic log's switch (the model's capabilities set it at the
// connection), the scan state (3 inside a scan start, which a test of one
// step stands for), the shading tables, and the construction's defaults.
class DriverTestAccess {
public:
    static void EnableLog(CLM9831& d) { d.m_bLogEnabled = 1; }
    static void SetScanState(CLM9831& d, int32_t state) { d.m_nScanState = state; }
    static void FillDarkTables(CLM9831& d, uint8_t value) {
        std::memset(d.m_DarkTable, value, sizeof d.m_DarkTable);
    }
    static int16_t YResOverride(const CLM9831& d) { return d.m_nYResOverride; }
    static int32_t WarmUpWait(const CLM9831& d) { return d.m_bWarmUpWait; }
    static const char* IniFileOrig(const CLM9831& d) { return d.m_szIniFileOrig; }
    static void SetModelName(CLM9831& d, const char* name) {
        std::snprintf(d.m_szModelName, kModelNameSize, "%s", name);
    }
    static void SetPendingLines(CLM9831& d, uint32_t lines) { d.m_nPendingLines = lines; }
    static bool LineBufferEmpty(const CLM9831& d) { return d.m_LineBuf.Empty(); }
    // The state ScanInit leaves besides the plan: a started scan in a scan
    // start, padded lines of `padded` bytes (`unpadded` of them image).
    static void AsStarted(CLM9831& d, uint32_t unpadded, uint32_t padded) {
        d.m_nUnpaddedBPL = unpadded;
        d.m_nPaddedBPL = padded;
        d.m_bPadLines = 1;
        d.m_nScanState = 3;
        d.m_bScanStarted = 1;
    }
};

} // namespace chipdrv

namespace chiptest {

using chipdrv::DriverTestAccess;

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

// Per-test environment: temp dir as current directory (holding the model
// INIs, as the libraries' directory does), registry inside it, the state
// directory in its own subdirectory "state" so a file written beside the
// INIs or into the current directory shows, virtual clock, initial key prefix, first-home flag
// set as at process start.
class DriverEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
        setenv("SCANKIT_REGISTRY", m_dir.File("registry.reg").c_str(), 1);
        setenv("SCANKIT_SYSTEM_DIR", m_dir.File("state").c_str(), 1);
        platform::Clock::UseVirtual(0xFFFF0000u); // time-outs must survive the wrap
        chipdrv::SetRegKeyPrefix(chipdrv::kInitialKeyPrefix);
        chipdrv::g_bFirstHome = 1;
        chipdrv::g_bHomeLost = 0;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(m_oldCwd, ec);
    }

public:
    std::string Ini(const std::string& name) const { return m_dir.File(name); }
    // A file the driver writes at run time (overlay INI, gamma file, log).
    std::string State(const std::string& name) const { return m_dir.File("state/" + name); }
    void WriteIni(const std::string& name, const std::string& text) {
        WriteText(m_dir.File(name), text);
    }

    TempDir m_dir;
    std::filesystem::path m_oldCwd;
};

// The driver object on the fake chip.
class FakeChipTest : public DriverEnv {
protected:
    void SetUp() override {
        DriverEnv::SetUp();
        SC_SetSTIHandle(static_cast<platform::IStiDevice*>(&chip));
    }
    void TearDown() override {
        drv.reset();
        SC_ClearSTIHandle();
        DriverEnv::TearDown();
    }
    // A driver whose settings file is `ini` in the temp dir (need not exist).
    template <typename T = chipdrv::CLM9831> T& Make(const std::string& ini = "model.ini") {
        auto p = std::make_unique<T>(Ini(ini).c_str());
        T& ref = *p;
        drv = std::move(p);
        return ref;
    }

    FakeChip chip;
    std::unique_ptr<chipdrv::CLM9831> drv;
};

} // namespace chiptest
