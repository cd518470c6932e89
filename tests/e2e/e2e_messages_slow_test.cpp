// The logins that wait out their time: no ECU on the bus (30 s of attempts in the standard programs,
// one 10 s wait in KES2 and DRO) and a refusing ECU in the standard programs. The line after them
// names the channel and both identifiers, or the ECU's answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/Kes2DroE2e.h"

namespace {

using e2e::describe;
using e2e::E2eEnv;
using e2e::RunResult;
using e2e::SimRig;
using kes2dro_e2e::contains;
using kes2dro_e2e::ramRoutine;
using kes2dro_e2e::stopAndCompare;

// Nobody on the bus, identifiers of the user's: "Login failed (KO) !!!" and the channel and identifiers
// the attempts went to. Then a simulator on the bus, and the same channel logs in.
TEST(SlowMessages, StandardLoginWithNoEcuOnTheBus) {
    SimRig rig("NXP", e2e::kNxpMemory);
    const RunResult r = rig.run({"--txId", "7E0", "--rxId", "7E8"}, {"-n"});
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(contains(r.out,
                         "Login failed (KO) !!!\n\nLogin (30 s of attempts): no answer on VN1640 Channel 1 "
                         "from 0x7E8 to requests on 0x7E0\n"))
        << describe(r);
    EXPECT_GT(r.seconds, 29.0);

    rig.programAll();
    ASSERT_TRUE(rig.start({"--req-id", "0x7E0", "--resp-id", "0x7E8"}));
    const RunResult healthy = rig.run({"--txId", "7E0", "--rxId", "7E8", "--readOpt"}, {"-n"});
    EXPECT_EQ(healthy.exitCode, 0) << describe(healthy);
    EXPECT_TRUE(contains(healthy.out, "ECU responding (OK)")) << describe(healthy);
    EXPECT_EQ(stopAndCompare(rig), "");
}

// An ECU with another login code refuses every attempt for 30 s: the line says it refused and why.
TEST(SlowMessages, StandardLoginWithAWrongLoginCode) {
    SimRig rig("RH850", e2e::kRh850Memory);
    rig.programAll();
    ASSERT_TRUE(rig.start({"--login-code", "0102030405"}));
    const RunResult r = rig.run({"--eraseCode", "0,1"}, {"-n"});
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(
        contains(r.out,
                 "Login failed (KO) !!!\n\nLogin (30 s of attempts): refused by the ECU on VN1640 Channel 1: "
                 "its answer from 0x643 to the request on 0x6F1 was 7F BA 35, NRC 0x35 (InvalidKEy)\n"))
        << describe(r);
    EXPECT_FALSE(contains(r.out, "no answer")) << describe(r);
    EXPECT_EQ(stopAndCompare(rig), "");
}

class SlowKes2DroMessages : public testing::TestWithParam<std::string> {};

// KES2 and DRO log in once and wait 10 s for the answer.
TEST_P(SlowKes2DroMessages, LoginWithNoEcuOnTheBus) {
    E2eEnv env;
    const RunResult r = env.runVoflash({"--ecuClass", GetParam(), "--Com", "9", "--p", "1", "--RxId", "700",
                                        "--TxId", "600", "--ram", ramRoutine(env)});
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(contains(r.out,
                         "Attempting to connect to the ECU.\nLogin: no answer on VN1640 Channel 1 from 0x700 "
                         "to requests on 0x600\n"))
        << describe(r);
    EXPECT_GT(r.seconds, 9.0);
}

INSTANTIATE_TEST_SUITE_P(Classes, SlowKes2DroMessages, testing::Values("KES2", "DRO"));

}  // namespace
