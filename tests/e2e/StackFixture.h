// A private world for a whole-stack test: its own registry file and system
// directory, one simulated scanner, and the virtual clock.
#pragma once

#include "platform/Clock.h"
#include "platform/StillImage.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
        UseScenario("lm9831");
    }
    void TearDown() override { platform::Clock::UseReal(); }
    void UseScenario(const std::string& scenario) {
        platform::StiSetSimulatorScenario(scenario);
        m_sim = sim::Simulator::Instance(scenario);
        ASSERT_NE(m_sim, nullptr);
        m_sim->Reset();
    }
    testsupport::TempDir m_tmp;
    std::string m_dir;
    sim::Simulator* m_sim = nullptr;
};

} // namespace e2e
