/*
 * Checks GdbRemote::Session without sockets or a simulator: payloads go in bare, without frame or
 * checksum, and the replies are compared as text. Prepared supplies a MemoryTarget with known
 * registers and memory, and each test builds its own Session on it. Handle answers a packet
 * directly, or gives no payload when the chip is set running; the stop reply then comes from Poll
 * or Interrupt. Effects on the chip are read straight from the target's public fields.
 */
#include "gdb_session.h"

#include <gtest/gtest.h>

#include <string>

#include "memory_target.h"

namespace {

using GdbRemote::Session;
using GdbRemote::Stop;

// A chip caught at PC 0x0034 with a few known bytes.
MemoryTarget Prepared() {
    MemoryTarget target;
    // Each register holds its own number, so a reply that picks the wrong register or the wrong
    // order shows it.
    for (std::size_t i = 0; i < 32; ++i) target.registers.r[i] = static_cast<std::uint8_t>(i);
    target.registers.sreg = 0x82;
    target.registers.sp = 0x009F;
    target.registers.pc = 0x0034;
    target.flash[0] = 0x09;
    target.flash[1] = 0xC0;
    // Marks the last flash byte, 0x3FF; 0x9F below is likewise the last data address. The rows at
    // the memory ends depend on both.
    target.flash[1023] = 0xEE;
    target.data[0x60] = 0x2A;
    target.data[0x9F] = 0x11;
    return target;
}

// One byte each for the 32 registers and SREG, two for SP, four for PC: 39 bytes, 78 digits. SP
// and PC have the low byte first, so 0x009F reads 9f00 and 0x0034 reads 34000000.
const std::string kAllRegisters =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "82"
    "9f00"
    "34000000";

// Holds bare pointers: the texts are literals or belong to kAllRegisters, which lives unchanged
// for the whole run.
struct ReplyCase {
    const char* name;
    const char* packet;
    const char* reply;
};

class SessionReplyTest : public testing::TestWithParam<ReplyCase> {};

// Every row starts from a fresh chip and session, so no row depends on what another wrote.
TEST_P(SessionReplyTest, AnswersAsAvrGdbExpects) {
    MemoryTarget target = Prepared();
    Session session(target);
    const Session::Reply reply = session.Handle(GetParam().packet);
    // An empty payload and none at all are different: the empty one is sent and tells the debugger
    // that the packet is not supported, while none means that nothing is sent.
    ASSERT_TRUE(reply.payload);
    EXPECT_EQ(*reply.payload, GetParam().reply);
    EXPECT_FALSE(reply.ends);
}

// Numbers are hexadecimal: p18 asks for register 24, and 3ff is the last flash byte, so two bytes
// from there run past the end. Data addresses carry 0x800000. E0e answers readable memory and
// breakpoint requests whose address cannot be used; E01 answers unreadable ones, and also a
// register that does not exist, 0x7d1 = 2001 bytes at once and a start past the flash. In binary
// writes '}' announces a byte changed by 0x20, and the length counts decoded bytes: }\x03z is two,
// '#' and 'z'.
INSTANTIATE_TEST_SUITE_P(
    Packets, SessionReplyTest,
    testing::Values(
        ReplyCase{"StopReasonWithSregSpPc", "?", "T0520:82;21:9f00;22:34000000;"},
        ReplyCase{"AllRegisters", "g", kAllRegisters.c_str()}, ReplyCase{"R24", "p18", "18"},
        ReplyCase{"Sreg", "p20", "82"}, ReplyCase{"Sp", "p21", "9f00"},
        ReplyCase{"Pc", "p22", "34000000"}, ReplyCase{"NoRegister35", "p23", "E01"},
        ReplyCase{"RegisterNotHex", "pzz", "E01"}, ReplyCase{"FlashAtZero", "m0,2", "09c0"},
        ReplyCase{"FlashLastByte", "m3ff,1", "ee"}, ReplyCase{"PastFlashEnd", "m3ff,2", "E0e"},
        ReplyCase{"SramAt800060", "m800060,1", "2a"}, ReplyCase{"RamEnd", "m80009f,1", "11"},
        ReplyCase{"PastRamEnd", "m8000a0,1", "E0e"}, ReplyCase{"Eeprom", "m810000,1", "E0e"},
        ReplyCase{"ZeroLength", "m0,0", ""}, ReplyCase{"NoComma", "m800060", "E01"},
        ReplyCase{"LengthNotHex", "m0,x", "E01"},
        ReplyCase{"AddressOverflows", "m1000000000,1", "E01"},
        ReplyCase{"TooMuchAtOnce", "m0,7d1", "E01"}, ReplyCase{"WriteSram", "M800061,2:abcd", "OK"},
        ReplyCase{"WriteLengthDiffers", "M800061,2:ab", "E01"},
        ReplyCase{"WriteNoColon", "M800061,2", "E01"},
        ReplyCase{"WriteFlashRefused", "M0,1:00", "E0e"},
        ReplyCase{"WriteBinary", "X800060,2:}\x03z", "OK"},
        ReplyCase{"WriteBinaryProbe", "X800060,0:", "OK"},
        ReplyCase{"WriteBinaryTrailingEscape", "X800060,1:}", "E01"},
        ReplyCase{"SetRegister", "P10=7f", "OK"}, ReplyCase{"SetPcWrongSize", "P22=3400", "E01"},
        ReplyCase{"SetRegisterNoEquals", "P10", "E01"},
        ReplyCase{"WriteAllRegistersShort", "G0011", "E01"},
        ReplyCase{"Breakpoint", "Z0,34,2", "OK"}, ReplyCase{"HardwareBreakpoint", "Z1,34,2", "OK"},
        ReplyCase{"BreakpointOddAddress", "Z0,35,2", "E0e"},
        ReplyCase{"BreakpointPastFlash", "Z0,400,2", "E0e"},
        ReplyCase{"BreakpointMalformed", "Z0,,2", "E01"},
        ReplyCase{"WatchpointUnsupported", "Z2,800060,1", ""},
        ReplyCase{"ClearUnknownBreakpoint", "z0,40,2", "OK"},
        ReplyCase{"ContinueSignalMalformed", "Cxyz", "E01"},
        ReplyCase{"ContinueFromPastFlash", "c400", "E01"},
        ReplyCase{"Supported", "qSupported:multiprocess+;swbreak+", "PacketSize=1000"},
        ReplyCase{"Attached", "qAttached", "1"}, ReplyCase{"UnknownQuery", "qTStatus", ""},
        ReplyCase{"UnknownPacket", "!", ""}, ReplyCase{"VContUnsupported", "vCont?", ""},
        ReplyCase{"Thread", "Hg0", "OK"}, ReplyCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<ReplyCase>& row) { return std::string(row.param.name); });

TEST(SessionTest, WritesReachTheChip) {
    MemoryTarget target = Prepared();
    Session session(target);
    session.Handle("M800061,2:abcd");
    EXPECT_EQ(target.data[0x61], 0xAB);
    EXPECT_EQ(target.data[0x62], 0xCD);
    // 0x03 xor 0x20 is 0x23, '#'; ']' is 0x5D and becomes 0x7D, '}'. These are characters that
    // cannot stand bare in a packet.
    session.Handle("X800060,3:}\x03}]z");
    EXPECT_EQ(target.data[0x60], '#');
    EXPECT_EQ(target.data[0x61], '}');
    EXPECT_EQ(target.data[0x62], 'z');
    // Low byte first: 40000000 is 0x40, and 5e00 below is 0x005E.
    session.Handle("P22=40000000");
    EXPECT_EQ(target.registers.pc, 0x40u);
    session.Handle("P21=5e00");
    EXPECT_EQ(target.registers.sp, 0x5Eu);
    session.Handle("P18=7f");
    EXPECT_EQ(target.registers.r[24], 0x7F);
    std::string all = kAllRegisters;
    // SREG follows 32 registers of two digits each, at 64. With SREG and the two bytes of SP, 35
    // bytes precede the PC, which puts it at 70.
    all.replace(64, 2, "03");        // SREG
    all.replace(70, 8, "02010000");  // PC 0x102
    ASSERT_EQ(*session.Handle("G" + all).payload, "OK");
    EXPECT_EQ(target.registers.sreg, 0x03);
    EXPECT_EQ(target.registers.pc, 0x102u);
    // Also shows that G replaces everything: SP and r24, changed one by one above, are back at
    // 9f00 and 18.
    EXPECT_EQ(*session.Handle("g").payload, all);
}

TEST(SessionTest, AttachingHaltsAndLeavingClearsBreakpointsAndRunsOn) {
    MemoryTarget target = Prepared();
    {
        // The inner block ends the session's life before the last checks, which therefore see the
        // chip after both the detach packet and the destructor.
        Session session(target);
        EXPECT_TRUE(target.halted);
        session.Handle("Z0,34,2");
        session.Handle("Z1,40,2");
        session.Handle("z0,40,2");
        // Hardware and software breakpoints end up in the same set: the one set with Z1 is removed
        // by z0, which leaves 0x34.
        EXPECT_EQ(target.breakpoints, (std::set<std::uint32_t>{0x34}));
        const Session::Reply detach = session.Handle("D");
        EXPECT_EQ(detach.payload, "OK");
        EXPECT_TRUE(detach.ends);
    }
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(target.running);
}

TEST(SessionTest, KillEndsWithoutReply) {
    MemoryTarget target = Prepared();
    Session session(target);
    const Session::Reply kill = session.Handle("k");
    // The debugger expects no answer to a kill, so here ends alone carries the message.
    EXPECT_FALSE(kill.payload);
    EXPECT_TRUE(kill.ends);
}

struct StepCase {
    const char* name;
    Stop stop;
    const char* signal;
};

class SessionStepTest : public testing::TestWithParam<StepCase> {};

// The PC in the reply is 0x36, the prepared 0x34 plus the 2 that MemoryTarget adds per step, so
// the registers must be read after stepping. Signal 05 is SIGTRAP, 04 is SIGILL.
TEST_P(SessionStepTest, StepRepliesWithTheSignalOfItsStop) {
    MemoryTarget target = Prepared();
    target.stepStop = GetParam().stop;
    Session session(target);
    const Session::Reply reply = session.Handle("s");
    EXPECT_EQ(target.steps, 1);
    EXPECT_EQ(*reply.payload, std::string("T") + GetParam().signal + "20:82;21:9f00;22:36000000;");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SessionStepTest,
    testing::Values(StepCase{"Done", Stop::Halted, "05"},
                    StepCase{"Breakpoint", Stop::Breakpoint, "05"},
                    StepCase{"UnknownInstruction", Stop::UnknownInstruction, "04"}),
    [](const testing::TestParamInfo<StepCase>& row) { return std::string(row.param.name); });

TEST(SessionTest, StepFromAnAddressMovesThePcFirst) {
    MemoryTarget target = Prepared();
    Session session(target);
    // The start address is hexadecimal and takes effect before the step: 0x100 + 2 = 0x102, sent
    // as 02010000. In the S form the address stands behind the signal and a semicolon, giving 0x40
    // + 2 = 0x42.
    EXPECT_EQ(*session.Handle("s100").payload, "T0520:82;21:9f00;22:02010000;");
    EXPECT_EQ(*session.Handle("S05;40").payload, "T0520:82;21:9f00;22:42000000;");
}

TEST(SessionTest, ContinueRepliesWhenTheChipStops) {
    MemoryTarget target = Prepared();
    Session session(target);
    EXPECT_FALSE(session.Handle("c").payload);
    EXPECT_TRUE(target.running);
    EXPECT_TRUE(session.Running());
    // The target has no stop to hand over yet, so there is nothing to send and the session keeps
    // running.
    EXPECT_FALSE(session.Poll());
    // Packets while it runs wait for the stop reply.
    EXPECT_FALSE(session.Handle("g").payload);
    target.stop = Stop::UnknownInstruction;
    EXPECT_EQ(session.Poll(), "T0420:82;21:9f00;22:34000000;");
    EXPECT_FALSE(session.Running());
    // A stop is reported once; a second reply would be taken by the debugger as the answer to some
    // later packet.
    EXPECT_FALSE(session.Poll());
}

TEST(SessionTest, InterruptHaltsARunningChipWithSigint) {
    MemoryTarget target = Prepared();
    Session session(target);
    EXPECT_FALSE(session.Interrupt());  // standing already: nothing to say
    session.Handle("c");
    // Signal 02 is SIGINT, which tells the debugger that its own interrupt stopped the chip. The
    // PC is unchanged because MemoryTarget executes nothing while running.
    EXPECT_EQ(session.Interrupt(), "T0220:82;21:9f00;22:34000000;");
    EXPECT_TRUE(target.halted);
    EXPECT_FALSE(session.Running());
}

TEST(SessionTest, ContinueFromAnAddress) {
    MemoryTarget target = Prepared();
    Session session(target);
    session.Handle("c10");
    // Checked before any stop: the address, 0x10 and not decimal 10, has to be in the PC when the
    // chip is resumed.
    EXPECT_EQ(target.registers.pc, 0x10u);
    target.stop = Stop::Breakpoint;
    EXPECT_EQ(session.Poll(), "T0520:82;21:9f00;22:10000000;");
}

}  // namespace
