// A whole-stack session outside GoogleTest (the tools in bench/): a
// private registry and state directory, the virtual clock, one simulated
// scanner of a scenario, the scan port taken and the pipeline connected.
#pragma once

#include "platform/Clock.h"
#include "platform/StillImage.h"
#include "scankit/sh.h"
#include "scankit/ss.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class StackSession {
public:
    explicit StackSession(const std::string& scenario) {
        setenv("SCANKIT_REGISTRY", m_dir.File("registry.reg").c_str(), 1);
        setenv("SCANKIT_SYSTEM_DIR", m_dir.Path().c_str(), 1);
        platform::Clock::UseVirtual(1000, 1);
        platform::StiSetSimulatorScenario(scenario);
        m_sim = sim::Simulator::Instance(scenario);
        if (m_sim == nullptr) {
            std::fprintf(stderr, "no such scenario: %s\n", scenario.c_str());
            return;
        }
        m_sim->Reset();
        m_port = SH_GetScanPort(0);
        if (m_port == nullptr || !SS_ConnectScannerAuto())
            std::fprintf(stderr, "the simulated scanner did not connect\n");
        else
            m_ok = true;
    }
    ~StackSession() {
        if (m_port)
            SH_ReleaseScanPort(m_port);
    }
    StackSession(const StackSession&) = delete;
    StackSession& operator=(const StackSession&) = delete;

    bool Ok() const { return m_ok; }
    // Gives the scan port up (for a tool that takes it itself).
    void ReleasePort() {
        if (m_port)
            SH_ReleaseScanPort(m_port);
        m_port = nullptr;
    }
    sim::Simulator& Sim() { return *m_sim; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    sim::Simulator* m_sim = nullptr;
    void* m_port = nullptr;
    bool m_ok = false;
};

} // namespace testsupport
