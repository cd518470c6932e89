// The KES2 and DRO read-back files, in the format their names say and read by the peers to exactly
// the flash bytes: each read request of these programs waits 50 ms, so the runs take seconds.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/FileFormatsE2e.h"

namespace {

using e2e::describe;
using e2e::expectReadBack;
using e2e::kReadRuns;
using e2e::layoutOf;
using e2e::ReadRun;
using e2e::RunResult;
using e2e::SimRig;

// KES2 and DRO read whole areas: the boot area (with --Bmg) and the data flash.
struct Kes2DroReadCase {
    std::string ecuClass;
    uint64_t bootStart;
    uint64_t bootLength;
    uint64_t dataFileStart;
};

void PrintTo(const Kes2DroReadCase& c, std::ostream* os) {
    *os << c.ecuClass;
}

class Kes2DroReadBack : public testing::TestWithParam<Kes2DroReadCase> {};

TEST_P(Kes2DroReadBack, FilesAreInTheFormatTheirNamesSay) {
    const Kes2DroReadCase& c = GetParam();
    SimRig rig(c.ecuClass, layoutOf(c.ecuClass));
    rig.programAll();
    ASSERT_TRUE(rig.start());
    for (const ReadRun& names : kReadRuns) {
        const RunResult r = rig.run({"--pktlen", "2048", "--Bmg", "--rP", rig.env.path(names.codeFile),
                                     "--rD", rig.env.path(names.dataFile)});
        ASSERT_EQ(r.exitCode, 3) << describe(r);
        expectReadBack(rig, names.codeFile, c.bootStart, rig.code(c.bootStart, c.bootLength));
        expectReadBack(rig, names.dataFile, c.dataFileStart, rig.data(0, rig.layout.dataLength));
    }
    e2e::expectMemoryLeft(rig);
}

INSTANTIATE_TEST_SUITE_P(Classes, Kes2DroReadBack,
                         testing::Values(Kes2DroReadCase{"KES2", 0, 0x8000, 0xFE000000},
                                         Kes2DroReadCase{"DRO", 0x70000, 0x4000, 0}),
                         [](const auto& info) { return info.param.ecuClass; });

}  // namespace
