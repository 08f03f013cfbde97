// The compiled kernel units themselves: the baseline units must hold no VEX-encoded instruction
// (they run on processors without AVX), the Fma unit no F16C instruction, and no unit may define
// a weak symbol outside its own namespace (the linker could keep that copy for every caller).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RequiredReference.h"

namespace {

std::vector<std::string> samplerObjects()
{
    std::vector<std::string> objects;
    std::stringstream list(NORV_SAMPLER_OBJECTS);
    for (std::string path; std::getline(list, path, '|');) objects.push_back(path);
    return objects;
}

std::string objectOf(const std::string& unit)
{
    for (const std::string& path : samplerObjects())
        if (path.find("norv_sampler_" + unit + ".cpp.o") != std::string::npos) return path;
    return {};
}

// The standard output of a command; empty when it cannot be run.
std::string run(const std::string& command)
{
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), n);
    return output;
}

// Mnemonics of the unit's instructions.
std::vector<std::string> mnemonics(const std::string& object)
{
    std::vector<std::string> result;
    std::stringstream text(run("objdump -d --no-show-raw-insn '" + object + "'"));
    static const std::regex instruction(R"(^\s+[0-9a-f]+:\s+([a-z][a-z0-9.]*))");
    std::smatch m;
    for (std::string line; std::getline(text, line);)
        if (std::regex_search(line, m, instruction)) result.push_back(m[1]);
    return result;
}

struct Unit
{
    const char* name;
    bool vexAllowed;
    bool f16cAllowed;
};
constexpr Unit units[] = {
    {"fmaf16c", true, true}, {"fma", true, false}, {"sse2", false, false}, {"generic", false, false}};

TEST(SamplerUnits, UseOnlyTheirOwnInstructionSets)
{
    for (const Unit& unit : units) {
        SCOPED_TRACE(unit.name);
        const std::string object = objectOf(unit.name);
        ASSERT_FALSE(object.empty()) << "no object for the unit among " << NORV_SAMPLER_OBJECTS;
        const std::vector<std::string> ops = mnemonics(object);
        if (ops.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "objdump is not available";
        int vex = 0, f16c = 0, fused = 0;
        std::string firstVex;
        for (const std::string& op : ops) {
            if (op[0] == 'v') {
                ++vex;
                if (firstVex.empty()) firstVex = op;
            }
            if (op.find("cvtph2ps") != std::string::npos || op.find("cvtps2ph") != std::string::npos) ++f16c;
            if (op.rfind("vfmadd", 0) == 0) ++fused;
        }
        if (!unit.vexAllowed) {
            EXPECT_EQ(vex, 0) << "first: " << firstVex;
        } else {
            EXPECT_GT(fused, 0); // the scan sees the fused multiply-adds the FMA units must have
        }
        if (!unit.f16cAllowed) {
            EXPECT_EQ(f16c, 0);
        }
    }
}

TEST(SamplerUnits, DefineWeakSymbolsOnlyInTheirOwnNamespace)
{
    for (const Unit& unit : units) {
        SCOPED_TRACE(unit.name);
        const std::string object = objectOf(unit.name);
        ASSERT_FALSE(object.empty());
        const std::string symbols = run("nm --defined-only '" + object + "'");
        if (symbols.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "nm is not available";
        // Mangled names of the namespace norv::cpu_<unit>: functions, const members, guards.
        const std::string nested =
            "4norv" + std::to_string(4 + std::string(unit.name).size()) + "cpu_" + unit.name;
        std::stringstream lines(symbols);
        int weak = 0;
        for (std::string line; std::getline(lines, line);) {
            std::stringstream fields(line);
            std::string address, type, name;
            fields >> address >> type >> name;
            if (type != "W" && type != "V" && type != "u") continue;
            ++weak;
            // DW.ref.* are data: the exception-handling personality's address, no code.
            const bool own = name.rfind("DW.ref.", 0) == 0 || name.rfind("_ZN" + nested, 0) == 0 ||
                             name.rfind("_ZNK" + nested, 0) == 0 || name.rfind("_ZGVN" + nested, 0) == 0 ||
                             name.rfind("_ZZN" + nested, 0) == 0;
            EXPECT_TRUE(own) << name;
        }
        EXPECT_GT(weak, 0);
    }
}

} // namespace
