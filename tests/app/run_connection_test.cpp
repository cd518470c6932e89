// The one owner of a run's connection: what it holds goes in the reverse order of its making, the
// channel before the protocol registered in it and both before the ECU's lock is given back; and an
// exit from anywhere after closeOnEveryExit still closes the channel.

#include "app/RunConnection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/RunLock.h"
#include "comm/ComParams.h"
#include "comm/Communication.h"
#include "comm/Protocol.h"
#include "ecu/VODroGen.h"
#include "tests/ecu/EcuTestSupport.h"

namespace {

using Log = std::vector<std::string>;

// A serial record: its ECU is COM<port>, so each case locks an ECU of its own.
std::unique_ptr<ComParams> serialRecord(uint32_t port) {
    return std::make_unique<ComParamsSerial>(port, 115200, 200, 100, 5000, 0);
}

// Whether another run could take the lock of the ECU of that record now.
bool lockFree(const ComParams& record) {
    ecutest::StreamCapture out;
    return lockRunEcu(record, 0x6F1, 0x643) != nullptr;
}

// What goes says so on log as it goes, and whether the lock of the ECU of record (when given) was
// given back before.
std::string going(const char* what, const ComParams* record) {
    return std::string(what) + (record != nullptr && lockFree(*record) ? " after the lock" : "");
}

// A channel that never opens.
class LoggedChannel : public Communication {
  public:
    LoggedChannel(Log& log, const ComParams* record) : log(log), record(record) {}
    ~LoggedChannel() override { log.push_back(going("channel", record)); }

  private:
    Log& log;
    const ComParams* record;
};

class LoggedProtocol : public Protocol {
  public:
    LoggedProtocol(Log& log, const ComParams* record) : Protocol(0, 0), log(log), record(record) {}
    ~LoggedProtocol() override { log.push_back(going("protocol", record)); }
    bool validate() override { return true; }

  private:
    Log& log;
    const ComParams* record;
};

TEST(RunConnection, ClosesTheChannelFirstAndGivesTheLockBackAfterIt) {
    for (const bool explicitClose : {true, false}) {
        SCOPED_TRACE(explicitClose ? "close" : "end of scope");
        Log log;
        const std::unique_ptr<ComParams> same = serialRecord(explicitClose ? 41 : 42);
        {
            RunConnection connection;
            connection.keepRecord(serialRecord(explicitClose ? 41 : 42));
            ASSERT_TRUE(connection.lockEcu(*connection.record(), 0x6F1, 0x643));
            EXPECT_TRUE(connection.ecuLocked());
            EXPECT_FALSE(lockFree(*same));
            Communication* channel =
                connection.adoptChannel(std::make_unique<LoggedChannel>(log, same.get()));
            ASSERT_NE(channel, nullptr);
            EXPECT_EQ(connection.channel(), channel);
            ecutest::StreamCapture out;
            VODroGen ecu(channel, 'C');
            // The channel never opens: the ECU object is not attached, its identifiers are set all the same.
            EXPECT_FALSE(
                connection.attach(ecu, std::make_unique<LoggedProtocol>(log, same.get()), 0x6F1, 0x643));
            if (explicitClose) {
                connection.close();
                EXPECT_EQ(connection.channel(), nullptr);
                EXPECT_EQ(connection.record(), nullptr);
                EXPECT_FALSE(connection.ecuLocked());
                EXPECT_TRUE(lockFree(*same));
                connection.close();
            }
            EXPECT_EQ(log, explicitClose ? (Log{"channel", "protocol"}) : Log{});
        }
        EXPECT_EQ(log, (Log{"channel", "protocol"}));
        EXPECT_TRUE(lockFree(*same));
    }
}

// The ECU library ends a run with exit (a failed RAM upload), which runs no destructor: the exit
// handler closes the channel once the run asked for it.
TEST(RunConnectionDeathTest, AnExitClosesTheChannel) {
    // A channel that says on the standard error that it goes.
    struct ExitChannel : Communication {
        ~ExitChannel() override { std::cerr << "channel closed at exit" << std::endl; }
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitWithOpenChannel = [] {
        // Never destroyed, as a run's connection on its stack.
        static RunConnection* const connection = new RunConnection;
        connection->adoptChannel(std::make_unique<ExitChannel>());
        connection->closeOnEveryExit();
        std::exit(4);
    };
    EXPECT_EXIT(exitWithOpenChannel(), ::testing::ExitedWithCode(4), "channel closed at exit");
}

}  // namespace
