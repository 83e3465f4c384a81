/*
 * Keeps one ChipModel per scenario text, built on first request under the table's mutex and then
 * shared. Error text is kept per thread, outside that lock.
 */
#include "sim/Simulator.h"

#include "sim/ChipModel.h"
#include "sim/SimDeviceFile.h"

#include <map>
#include <mutex>

namespace sim {

namespace {

struct Instances {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<ChipModel>> byScenario;
};

// Never destroyed: device files opened during static teardown of other
// libraries may still reach it.
Instances& Table() {
    static auto* table = new Instances;
    return *table;
}

thread_local std::string t_lastError;

} // namespace

std::string Simulator::LastError() {
    return t_lastError;
}

std::shared_ptr<ChipModel> SharedInstance(const std::string& scenario) {
    Instances& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The key is the text as given: two spellings of one path yield two chips.
    auto it = t.byScenario.find(scenario);
    if (it != t.byScenario.end())
        return it->second;
    std::string error;
    auto loaded = Scenario::Load(scenario, &error);
    if (!loaded) {
        // Nothing is stored on failure, so the next call tries again.
        t_lastError = error;
        return nullptr;
    }
    std::shared_ptr<ChipModel> chip = ChipModel::Create(*loaded, &error);
    if (!chip) {
        t_lastError = error;
        return nullptr;
    }
    t.byScenario.emplace(scenario, chip);
    return chip;
}

Simulator* Simulator::Instance(const std::string& scenario) {
    // The table's reference keeps this raw pointer valid after the temporary shared_ptr is gone.
    return SharedInstance(scenario).get();
}

void Simulator::DestroyAll() {
    Instances& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A chip still held by an open device file outlives this.
    t.byScenario.clear();
}

} // namespace sim
