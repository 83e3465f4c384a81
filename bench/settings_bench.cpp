// Listing names in large settings files: the subkeys of a registry key (the
// still-image device list reads them on every open) and the section names
// of an INI file. Both must grow linearly with the number of names.
#include "platform/Profile.h"
#include "platform/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string ScratchFile(const char* name) {
    static const std::string dir = [] {
        std::string templ =
            (std::filesystem::temp_directory_path() / "scankit-bench-XXXXXX").string();
        return mkdtemp(templ.data()) ? templ : std::string(".");
    }();
    return dir + "/" + name;
}

void RegistrySubKeys(benchmark::State& state) {
    const std::string file = ScratchFile("registry.reg");
    {
        std::ofstream out(file);
        out << "REGEDIT4\n\n";
        for (int64_t i = 0; i < state.range(0); ++i)
            out << "[HKEY_LOCAL_MACHINE\\Devices\\Dev" << i << "]\n\"A\"=dword:00000001\n\n";
    }
    setenv("SCANKIT_REGISTRY", file.c_str(), 1);
    for (auto _ : state) {
        auto names = platform::Registry::SubKeys(platform::RegRoot::LocalMachine, "Devices");
        benchmark::DoNotOptimize(names.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(RegistrySubKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void IniSectionNames(benchmark::State& state) {
    const std::string file = ScratchFile("many.ini");
    {
        std::ofstream out(file);
        for (int64_t i = 0; i < state.range(0); ++i)
            out << "[Section" << i << "]\nk=1\n";
    }
    std::vector<char> buf(1 << 24);
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::Profile::GetString(
            nullptr, nullptr, "", buf.data(), static_cast<uint32_t>(buf.size()), file.c_str()));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(IniSectionNames)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

} // namespace

BENCHMARK_MAIN();
