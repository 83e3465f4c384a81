// A private world for a whole-stack test: its own registry file (with the
// models' calibration settings) and system directory, one simulated
// scanner, and the virtual clock.
//
// Built with SCANKIT_E2E_OVER_USB=1 (test_e2e_usb), the scanner is not
// listed as "sim:" but plugged into the libusb test double, so the same
// tests run over the "usb:" back end and its control-transfer framing.
#pragma once

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/StillImage.h"
#include "platform/UsbDeviceFile.h"
#include "sim/Simulator.h"
#include "support/FakeUsb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace e2e {

class StackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        m_dir = m_tmp.Path();
        setenv("SCANKIT_REGISTRY", (m_dir + "/registry.reg").c_str(), 1);
        setenv("SCANKIT_SYSTEM_DIR", m_dir.c_str(), 1);
        platform::Clock::UseVirtual(1000, 1);
#if SCANKIT_E2E_OVER_USB
        setenv("SCANKIT_LIBUSB", testsupport::FakeUsb::LibraryPath().c_str(), 1);
        m_usb = std::make_unique<testsupport::FakeUsb>();
        ASSERT_TRUE(m_usb->Loaded());
        platform::UsbDevices::Unload();
#endif
        for (const char* model : {"M40C", "M50C"})
            PrivateSection(model, "Calibration");
        UseScenario("lm9831");
    }
    // The registry key of a model's settings section (once connected).
    static std::string SectionKey(const std::string& model, const std::string& section) {
        return "Software\\Orvane\\Velmora\\M50\\" + model + "\\" + section;
    }
    // A copy of a model's settings section in this test's registry, which
    // then takes all reads and writes of the section. Calibration stores
    // its results as settings; the registry copy keeps them, and the
    // test's own changes, in this test. A test may also change a copied
    // setting for itself.
    static void PrivateSection(const std::string& model, const std::string& section) {
        const std::string key = SectionKey(model, section);
        std::istringstream in(
            testsupport::ReadText(std::string(SCANKIT_BUILD_LIB_DIR) + "/" + model + ".ini"));
        ASSERT_TRUE(platform::Registry::CreateKey(platform::RegRoot::LocalMachine, key));
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line[0] == '[') {
                inside = line == "[" + section + "]";
                continue;
            }
            const size_t eq = line.find('=');
            if (!inside || eq == std::string::npos || line[0] == ';')
                continue;
            const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
            int32_t n = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
            if (r.ec == std::errc() && r.ptr == value.data() + value.size())
                platform::Registry::SetDword(platform::RegRoot::LocalMachine, key, name,
                                             static_cast<uint32_t>(n));
            else
                platform::Registry::SetString(platform::RegRoot::LocalMachine, key, name, value);
        }
    }
    // The scanners' images in linear light (identity gamma maps, no
    // software encoding), with the pipeline's dark-edge level for linear
    // images: for measurements defined on light, such as flare ratios. The
    // shipped models deliver sRGB otherwise.
    static void LinearOutput() {
        using platform::Registry;
        for (const char* model : {"M40C", "M50C"}) {
            Registry::SetDword(platform::RegRoot::LocalMachine, SectionKey(model, "Calibration"),
                               "GammaFile_On", 0);
            const std::string own = SectionKey(model, model);
            Registry::CreateKey(platform::RegRoot::LocalMachine, own);
            Registry::SetDword(platform::RegRoot::LocalMachine, own, "AutoEdgeBlack", 30);
        }
    }
    void TearDown() override {
        platform::Clock::UseReal();
    }
    // The simulator's ideal scanner, with scans that repeat byte for byte:
    // every scan recalibrates, and a black level measured with the lamp off
    // would let the lamp cool and rewarm by an amount that depends on
    // thread timing. The black strip keeps the lamp at its full light.
    void UseRepeatableIdealScanner() {
        platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                     SectionKey("M40C", "Calibration"),
                                     "Pixel_BlackCalibration_Pos", 300);
        UseScenario("ideal");
    }
    void UseScenario(const std::string& scenario) {
        m_sim = sim::Simulator::Instance(scenario);
        ASSERT_NE(m_sim, nullptr);
        m_sim->Reset();
        m_sim->RecordFrames(true);
#if SCANKIT_E2E_OVER_USB
        platform::StiSetSimulatorScenario("");
        m_usb->reset();
        const bool lm9832 = scenario.find("9832") != std::string::npos;
        m_usb->plug(0x0400, lm9832 ? 0x1001 : 0x1000, ("sim:" + scenario).c_str());
#else
        platform::StiSetSimulatorScenario(scenario);
#endif
    }
    testsupport::TempDir m_tmp;
    std::string m_dir;
    sim::Simulator* m_sim = nullptr;
#if SCANKIT_E2E_OVER_USB
    std::unique_ptr<testsupport::FakeUsb> m_usb;
#endif
};

} // namespace e2e
