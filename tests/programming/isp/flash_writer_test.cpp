#include "flash_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "hex_image.h"
#include "isp_link.h"
#include "pass_recorder.h"
#include "serial_line.h"
#include "sim_board.h"
#include "sim_port_fixture.h"

namespace {

using Kind = PassEvent::Kind;
using Line = PortPlatform::Line;

using Image = std::array<std::uint8_t, HexImage::kFlashImageSize>;

// A pattern without 0xFF, so that a byte sent from outside the image shows.
const Image kImage = [] {
    Image image{};
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
    return image;
}();

constexpr double kSlackPerWaitMillis = 0.011;  // two readings of the virtual counter
// Three readings: the one that times a line call before Programming Enable after it, the
// one that starts the timing of the reset pulse's calls once the priority rose, and the one
// that times a 1 bit's DTR pulse from before its call.
constexpr double kSlackPerGapMillis = 0.015;

class FlashWriterTest : public SimPortFixture {
  protected:
    void SetUp() override {
        SimPortFixture::SetUp();
        chip.Attach();
    }

    // A pass of kImage's pages up to the one holding highestAddress.
    void Write(FlashWriteView& view) const { WriteFlashImage(kImage, highestAddress, view); }

    ChipModel chip;
    std::uint16_t highestAddress = 0;
};

std::uint8_t ExpectedByte(int address) {
    return address < static_cast<int>(kImage.size()) ? kImage[static_cast<std::size_t>(address)]
                                                     : 0xFF;
}

// One pass as the sequence prescribes it, step by step.
class ExpectedPass {
  public:
    explicit ExpectedPass(int pages) {
        Mark(Kind::Purge);
        Set(Line::Rts, 0), Wait(400);
        Set(Line::TxdBreak, 0), Wait(10);
        Set(Line::Rts, 0), Set(Line::Dtr, 0), Wait(100);
        Set(Line::TxdBreak, 0), Mark(Kind::PriorityHigh);
        Set(Line::TxdBreak, 0), Set(Line::Dtr, 0), Set(Line::Rts, 0), Wait(10);
        Set(Line::Dtr, 1), Wait(5), Set(Line::Dtr, 0), Wait(20);
        Set(Line::Rts, 0);
        Send({0xAC, 0x53, 0x00});
        Mark(Kind::Messages);
        Send({0x00}), Set(Line::Dtr, 0), Wait(5);
        Send({0xAC, 0x80, 0x00, 0x00}), Set(Line::Dtr, 0), Wait(10);
        Mark(Kind::Maximum, pages);
        for (int page = 0; page < pages; ++page) {
            for (int word = 0; word < 16; ++word) {
                Send({0x40, 0x00, word, ExpectedByte(32 * page + 2 * word)});
                Send({0x48, 0x00, word, ExpectedByte(32 * page + 2 * word + 1)});
            }
            Send({0x4C, page / 16, (16 * page) % 256, 0x00});
            // The bar advances at the start of the page pause.
            Set(Line::Dtr, 0), Mark(Kind::Position, page + 1), Wait(5);
            Mark(Kind::Purge);
        }
        Set(Line::TxdBreak, 1), Set(Line::Dtr, 1), Set(Line::Rts, 1), Set(Line::Dtr, 1), Wait(5);
        events.push_back(ResultEvent(WriteOutcome::Written));
        Set(Line::TxdBreak, 1), Set(Line::Dtr, 1), Set(Line::Rts, 1), Set(Line::Rts, 1);
        Mark(Kind::Position, 0);
        Mark(Kind::PriorityNormal);
    }

    std::vector<PassEvent> events;

  private:
    void Set(Line line, int on) { events.push_back(LineEvent(line, on)); }
    void Wait(double millis) { events.push_back(WaitEvent(millis)); }
    void Mark(Kind kind, int value = 0) { events.push_back(SimpleEvent(kind, value)); }
    void Send(std::initializer_list<int> bytes) {
        for (const int value : bytes) {
            for (int bit = 7; bit >= 0; --bit) {
                Set(Line::Dtr, (value >> bit) & 1), Wait(0.15);
                Set(Line::TxdBreak, 1), Wait(0.15);
                Set(Line::TxdBreak, 0), Wait(0.15);
                Set(Line::Dtr, 0), Wait(0.15);
            }
        }
    }
};

std::vector<int> Values(const std::vector<PassEvent>& events, Kind kind) {
    std::vector<int> values;
    for (const PassEvent& event : events) {
        if (event.kind == kind) values.push_back(event.value);
    }
    return values;
}

// Every result the pass showed, in order.
std::vector<int> Results(const std::vector<PassEvent>& events) {
    return Values(events, Kind::Result);
}

std::vector<int> Only(WriteOutcome outcome) {
    return {static_cast<int>(outcome)};
}

TEST_F(FlashWriterTest, RunsEveryStepInOrderWithItsWaits) {
    highestAddress = 40;
    PassRecorder recorder(chip);
    Write(recorder);

    const std::vector<PassEvent> seen = recorder.Events();
    const ExpectedPass expected(2);
    ASSERT_EQ(CompareSteps(expected.events, seen), "");
    EXPECT_EQ(CompareWaits(expected.events, seen, kSlackPerWaitMillis, kSlackPerGapMillis), "");
}

TEST_F(FlashWriterTest, ProgramsTheChipWithinTheRulesOfItsInterface) {
    highestAddress = 1023;
    PassRecorder recorder(chip);
    Write(recorder);
    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Written));

    EXPECT_TRUE(chip.Violations().empty()) << chip.Violations().front();
    EXPECT_EQ(chip.Count(ChipModel::Kind::ProgrammingEnable), 1);
    EXPECT_EQ(chip.Count(ChipModel::Kind::ChipErase), 1);
    for (std::size_t address = 0; address < 1024; ++address) {
        ASSERT_EQ(chip.Flash()[address], kImage[address]) << "address " << address;
    }
    EXPECT_TRUE(chip.Running());
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    const SimBoard::PortState lines = SimBoard::State();
    EXPECT_TRUE(lines.dtr && lines.rts && lines.txdBreak);
}

struct RepaintCase {
    const char* name;
    double repaintMillis;
    double pauseMillis;  // from the page's last line change to the next page's first
};

void PrintTo(const RepaintCase& repaint, std::ostream* out) {
    *out << repaint.name;
}

class FlashWriterRepaint : public FlashWriterTest,
                           public ::testing::WithParamInterface<RepaintCase> {};

TEST_P(FlashWriterRepaint, ThePageRepaintFallsInsideThePagePause) {
    highestAddress = 100;
    PassRecorder recorder(chip);
    recorder.SetRepaintMillis(GetParam().repaintMillis);
    Write(recorder);
    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Written));
    EXPECT_TRUE(chip.Violations().empty()) << chip.Violations().front();

    // The pages' line changes: each page ends with DTR off after its 132 bytes.
    const std::vector<SimBoard::LineChange>& changes = SimBoard::LineChanges();
    constexpr std::size_t kBeforePages = 5 + 6 + 2 * 128 + 2;
    constexpr std::size_t kPageChanges = 132 * 32 + 1;
    for (std::size_t page = 0; page + 1 < 4; ++page) {
        const std::size_t last = kBeforePages + (page + 1) * kPageChanges - 1;
        ASSERT_LT(last + 1, changes.size());
        const double pause =
            SimBoard::CounterToMillis(changes[last + 1].counter - changes[last].counter);
        EXPECT_GE(pause, GetParam().pauseMillis) << "page " << page;
        EXPECT_LE(pause, GetParam().pauseMillis + 0.016) << "page " << page;
    }
}

INSTANTIATE_TEST_SUITE_P(Repaints, FlashWriterRepaint,
                         ::testing::Values(RepaintCase{"Quick", 0.0, 5.0},
                                           RepaintCase{"WithinThePause", 3.0, 5.0},
                                           RepaintCase{"LongerThanThePause", 8.0, 8.0}),
                         [](const ::testing::TestParamInfo<RepaintCase>& repaint) {
                             return std::string(repaint.param.name);
                         });

struct PageCountCase {
    std::uint16_t highestAddress;
    int pages;
};

void PrintTo(const PageCountCase& pageCount, std::ostream* out) {
    *out << pageCount.highestAddress;
}

class FlashWriterPageCount : public FlashWriterTest,
                             public ::testing::WithParamInterface<PageCountCase> {};

TEST_P(FlashWriterPageCount, WritesEveryPageUpToTheOneHoldingTheHighestAddress) {
    const int pages = GetParam().pages;
    EXPECT_EQ(PageCount(GetParam().highestAddress), pages);
    highestAddress = GetParam().highestAddress;
    PassRecorder recorder(chip);
    Write(recorder);
    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Written));

    const std::vector<PassEvent> events = recorder.Events();
    EXPECT_EQ(Values(events, Kind::Maximum), std::vector<int>{pages});
    // Before the pages 598.4 ms of waits, 638.6 ms a page, 5 ms after them.
    const double minimum = MinimumPassMillis(pages);
    EXPECT_NEAR(minimum, 598.4 + 638.6 * pages + 5.0, 1e-6);
    const std::vector<SimBoard::LineChange>& changes = SimBoard::LineChanges();
    const double lasted =
        SimBoard::CounterToMillis(changes.back().counter - changes.front().counter);
    EXPECT_GE(lasted, minimum);
    EXPECT_LE(lasted, 1.05 * minimum) << "the virtual clock's readings add a few per cent";
    std::vector<int> positions;
    for (int page = 1; page <= pages; ++page) positions.push_back(page);
    positions.push_back(0);
    EXPECT_EQ(Values(events, Kind::Position), positions);
    EXPECT_EQ(chip.Count(ChipModel::Kind::WritePage), pages);
    EXPECT_EQ(chip.Count(ChipModel::Kind::LoadLow), 16 * pages);
    if (pages <= 32) {
        for (std::size_t address = 0; address < 1024; ++address) {
            const bool written = address < 32u * static_cast<unsigned>(pages);
            ASSERT_EQ(chip.Flash()[address], written ? kImage[address] : 0xFF)
                << "address " << address;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HighestAddresses, FlashWriterPageCount,
                         ::testing::Values(PageCountCase{0, 1}, PageCountCase{31, 1},
                                           PageCountCase{32, 2}, PageCountCase{1023, 32},
                                           PageCountCase{5000, 157}));

TEST_F(FlashWriterTest, LastPageBeyondTheImageGoesOutAsErasedBytes) {
    highestAddress = 5000;
    PassRecorder recorder(chip);
    Write(recorder);
    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Written));

    const std::vector<ChipModel::Instruction>& sent = chip.Instructions();
    ASSERT_GE(sent.size(), 33u);
    const std::size_t pageStart = sent.size() - 33;
    EXPECT_EQ(sent.back().bytes, (std::array<std::uint8_t, 4>{0x4C, 0x09, 0xC0, 0x00}));
    for (std::size_t i = 0; i < 32; ++i) {
        const std::size_t address = 4992 + 2 * (i / 2) + i % 2;
        const std::uint8_t expected = address <= 5000 ? kImage[address] : 0xFF;
        EXPECT_EQ(sent[pageStart + i].bytes[3], expected) << "address " << address;
    }
}

TEST_F(FlashWriterTest, WithoutAUsablePortDoesNothingAndSaysSo) {
    SerialLine::PortClose();
    highestAddress = 100;
    PassRecorder recorder(chip);
    Write(recorder);

    const std::vector<PassEvent> events = recorder.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].SameStep(ResultEvent(WriteOutcome::NoPort)));
    EXPECT_TRUE(SimBoard::PriorityRequests().empty());
    EXPECT_EQ(SimBoard::PurgeCount(), 0);
}

// The seam calls that succeed before the device goes away; negative counts from the end.
struct FailureCase {
    const char* name;
    int operations;
    bool realtime;  // failed after the priority rose
    bool messages;  // failed after the message point
    double tailMillis;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class FlashWriterFailure : public FlashWriterTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlashWriterFailure, StopsThePassShowsTheFailureAndRestoresPriority) {
    highestAddress = 40;
    int operations = GetParam().operations;
    if (operations < 0) {
        PassRecorder reference(chip);
        Write(reference);
        operations += static_cast<int>(SimBoard::LineChanges().size()) + SimBoard::PurgeCount();
        SimBoard::ClearRecords();
    }
    PassRecorder recorder(chip);
    SimBoard::FailAfterOperations(operations);
    Write(recorder);
    const std::int64_t end = SimBoard::Now();

    const std::vector<PassEvent> events = recorder.Events();
    ASSERT_FALSE(Results(events).empty());
    EXPECT_EQ(Results(events).back(), static_cast<int>(WriteOutcome::PortFailed))
        << "the last result shown stands";
    ASSERT_FALSE(Values(events, Kind::Position).empty());
    EXPECT_EQ(Values(events, Kind::Position).back(), 0);
    EXPECT_EQ(Values(events, Kind::Messages).size(), GetParam().messages ? 1u : 0u);
    EXPECT_EQ(SimBoard::PriorityRequests(),
              (GetParam().realtime ? std::vector<bool>{true, false} : std::vector<bool>{}));
    EXPECT_EQ(static_cast<int>(SimBoard::LineChanges().size()) + SimBoard::PurgeCount(),
              operations);
    const std::int64_t lastChange =
        SimBoard::LineChanges().empty() ? 0 : SimBoard::LineChanges().back().counter;
    EXPECT_LE(SimBoard::CounterToMillis(end - lastChange), GetParam().tailMillis);
}

INSTANTIATE_TEST_SUITE_P(PortGone, FlashWriterFailure,
                         ::testing::Values(FailureCase{"FirstPurge", 0, false, false, 1.0},
                                           FailureCase{"WhileLinesSettle", 2, false, false, 401.0},
                                           FailureCase{"ResetPulse", 9, true, false, 11.0},
                                           FailureCase{"ProgrammingEnable", 40, true, false, 5.0},
                                           FailureCase{"ChipErase", 200, true, true, 5.0},
                                           FailureCase{"MidPage", 3000, true, true, 5.0},
                                           FailureCase{"AfterLastPage", -2, true, true, 1.0}),
                         [](const ::testing::TestParamInfo<FailureCase>& failure) {
                             return std::string(failure.param.name);
                         });

// Where a pass is held up on page 1: right after the change that sets DTR for a 1 bit, inside
// the call that clears it at the bit's end (before the line moves, or after), or after the
// one that sets DTR to a 0 bit.
enum class StallAt {
    Nowhere,
    AfterDtrOnOfAOneBit,
    InsideDtrOffEndingAOneBit,
    AfterDtrOffEndingAOneBit,
    AfterDtrOffOfAZeroBit
};

// Every line call takes lineCallMillis, each break call breakCallMillis more; one call is
// held up for stallMillis. boardSawMillis is the longest time DTR stayed on during a data bit
// as the board's lines show it, worked out by hand: three phases of 0.15 ms, three calls, and
// a stall while DTR is on. outcome is the pass's verdict, which bounds the stretch by the
// calls themselves (from the start of the DTR-on call to the end of the DTR-off call), and
// stallsRecovered how often it took the chip through the reset steps again.
struct TimingCase {
    const char* name;
    double lineCallMillis;
    double breakCallMillis;
    StallAt stallAt;
    double stallMillis;
    double boardSawMillis;  // 0: no data bit was sent
    WriteOutcome outcome;
    int stallsRecovered;
};

void PrintTo(const TimingCase& timing, std::ostream* out) {
    *out << timing.name;
}

class FlashWriterTiming : public FlashWriterTest,
                          public ::testing::WithParamInterface<TimingCase> {};

// The change at which the stall falls, on page 1 of a pass without one.
std::size_t StallingChange(StallAt stallAt, std::uint16_t highestAddress) {
    ChipModel reference;
    reference.Attach();
    PassRecorder recorder(reference);
    WriteFlashImage(kImage, highestAddress, recorder);
    const std::vector<SimBoard::LineChange> changes = SimBoard::LineChanges();
    bool dtr = false;
    for (std::size_t at = 0; at < changes.size(); ++at) {
        if (changes[at].line != Line::Dtr) continue;
        const bool wasOn = dtr;
        dtr = changes[at].on;
        if (at < 6000) continue;  // on page 1
        if ((stallAt == StallAt::AfterDtrOnOfAOneBit && dtr) ||
            ((stallAt == StallAt::InsideDtrOffEndingAOneBit ||
              stallAt == StallAt::AfterDtrOffEndingAOneBit) &&
             !dtr && wasOn) ||
            (stallAt == StallAt::AfterDtrOffOfAZeroBit && !dtr && !wasOn))
            return at;
    }
    ADD_FAILURE() << "no such change";
    return 0;
}

// The longest time DTR stayed on around a rising clock edge: a data bit's pulse, not a reset
// pulse.
double LongestDataBitMillis(const std::vector<SimBoard::LineChange>& changes) {
    double longest = 0.0;
    std::optional<std::int64_t> risen;
    bool clocked = false;
    for (const SimBoard::LineChange& change : changes) {
        if (change.line == Line::TxdBreak && change.on && risen) clocked = true;
        if (change.line != Line::Dtr) continue;
        if (change.on && !risen) {
            risen = change.counter;
            clocked = false;
        }
        if (!change.on && risen) {
            if (clocked)
                longest = std::max(longest, SimBoard::CounterToMillis(change.counter - *risen));
            risen.reset();
        }
    }
    return longest;
}

// Holds up the line call of the given number from now (0: the next) for ms, before its change.
SimBoard::LineCallHoldUp HoldUpCall(std::size_t number, double ms) {
    return [calls = std::size_t{0}, number, ms](Line, bool) mutable {
        return calls++ == number ? ms : 0.0;
    };
}

TEST_P(FlashWriterTiming, RecoversExactlyWhenTheCallsMayHaveLetDtrLiftRes) {
    const TimingCase& timing = GetParam();
    highestAddress = 40;
    if (timing.stallAt != StallAt::Nowhere) {
        const std::size_t at = StallingChange(timing.stallAt, highestAddress);
        SimBoard::ClearRecords();
        chip.Attach();
        if (timing.stallAt == StallAt::InsideDtrOffEndingAOneBit) {
            SimBoard::HoldUpLineCalls(HoldUpCall(at, timing.stallMillis));
        } else {
            SimBoard::StallAfterLineChanges(static_cast<int>(at) + 1, timing.stallMillis);
        }
    }
    SimBoard::SetLineCallMillis(timing.lineCallMillis);
    if (timing.breakCallMillis > 0 && timing.stallAt == StallAt::Nowhere) {
        SimBoard::HoldUpLineCalls([&timing](Line line, bool) {
            return line == Line::TxdBreak ? timing.breakCallMillis : 0.0;
        });
    }
    PassRecorder recorder(chip);
    Write(recorder);

    const std::vector<PassEvent> events = recorder.Events();
    ASSERT_EQ(Results(events), Only(timing.outcome));
    const WriteResult result = *recorder.Result();
    EXPECT_NEAR(result.lineCalls.dtr, timing.lineCallMillis, 0.011) << "as measured";
    EXPECT_NEAR(result.lineCalls.txdBreak, timing.lineCallMillis + timing.breakCallMillis, 0.011);
    EXPECT_NEAR(result.lineCalls.rts, timing.lineCallMillis, 0.011);
    EXPECT_EQ(result.stallsRecovered, timing.stallsRecovered);
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    EXPECT_EQ(Values(events, Kind::Position).back(), 0);
    const SimBoard::PortState lines = SimBoard::State();
    EXPECT_TRUE(lines.dtr && lines.rts && lines.txdBreak);
    const std::vector<SimBoard::LineChange>& changes = SimBoard::LineChanges();
    // Within a bit, the virtual counter's readings add up to 0.04 ms.
    EXPECT_NEAR(LongestDataBitMillis(changes), timing.boardSawMillis + 0.02, 0.02);

    if (timing.outcome == WriteOutcome::PortTooSlow) {
        // The reset steps, then the lines at rest: not one bit went out.
        EXPECT_EQ(changes.size(), 5u + 6u + 3u);
        EXPECT_TRUE(chip.Instructions().empty());
        EXPECT_FALSE(result.erased);
        EXPECT_NEAR(result.dtrOnMillis,
                    0.45 + 4 * timing.lineCallMillis + 2 * timing.breakCallMillis, 0.03);
        return;
    }
    ASSERT_EQ(timing.outcome, WriteOutcome::Written);
    if (timing.stallsRecovered == 0) {
        EXPECT_TRUE(chip.Violations().empty()) << chip.Violations().front();
    }
    // Each recovery enables the chip again, and the chip holds the whole image.
    EXPECT_EQ(chip.Count(ChipModel::Kind::ProgrammingEnable), 1 + timing.stallsRecovered);
    EXPECT_FALSE(chip.Programming());
    for (std::size_t address = 0; address < 1024; ++address)
        ASSERT_EQ(chip.Flash()[address], address < 64 ? kImage[address] : 0xFF)
            << "address " << address;
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, FlashWriterTiming,
    ::testing::Values(
        TimingCase{"NoFault", 0.0, 0.0, StallAt::Nowhere, 0.0, 0.45, WriteOutcome::Written, 0},
        // RES follows DTR alone: a stall with DTR cleared is harmless.
        TimingCase{"StallAfterAZeroBit", 0.0, 0.0, StallAt::AfterDtrOffOfAZeroBit, 10.0, 0.45,
                   WriteOutcome::Written, 0},
        // Held up inside the call that clears DTR: whether before or after the line moved,
        // the calls cannot tell, and the pass recovers, needlessly when it was after.
        TimingCase{"StallAfterTheCallThatEndsAOneBitChangedTheLine", 0.0, 0.0,
                   StallAt::AfterDtrOffEndingAOneBit, 10.0, 0.45, WriteOutcome::Written, 1},
        TimingCase{"StallInsideTheCallThatEndsAOneBit", 0.0, 0.0,
                   StallAt::InsideDtrOffEndingAOneBit, 5.0, 5.45, WriteOutcome::Written, 1},
        // A data bit holds DTR on for 0.45 ms; RES rises after 2 ms.
        TimingCase{"StallShortOfTheLimit", 0.0, 0.0, StallAt::AfterDtrOnOfAOneBit, 1.5, 1.95,
                   WriteOutcome::Written, 0},
        TimingCase{"StallJustPastTheLimit", 0.0, 0.0, StallAt::AfterDtrOnOfAOneBit, 1.56, 2.01,
                   WriteOutcome::Written, 1},
        TimingCase{"StallOfALoadedMachine", 0.0, 0.0, StallAt::AfterDtrOnOfAOneBit, 3.85, 4.30,
                   WriteOutcome::Written, 1},
        // Calls of 0.2 ms: the board sees 0.45 + 3 * 0.2 = 1.05 ms and the stall.
        TimingCase{"StallPastTheLimitOnAQuickPort", 0.2, 0.0, StallAt::AfterDtrOnOfAOneBit, 1.2,
                   2.25, WriteOutcome::Written, 1},
        // Within one call of the limit the calls cannot tell where the DTR-off call changed
        // the line: the pass recovers, though the board saw 1.95 ms.
        TimingCase{"StallWithinOneCallOfTheLimit", 0.2, 0.0, StallAt::AfterDtrOnOfAOneBit, 0.9,
                   1.95, WriteOutcome::Written, 1},
        // A port is judged on the calls before Programming Enable: a 1 bit then holds DTR on
        // for 0.45 ms, two DTR and two break calls, which must stay 0.3 ms short of the 2 ms.
        TimingCase{"CallsOf025Ms", 0.25, 0.0, StallAt::Nowhere, 0.0, 1.20, WriteOutcome::Written,
                   0},
        TimingCase{"CallsOf030Ms", 0.30, 0.0, StallAt::Nowhere, 0.0, 1.35, WriteOutcome::Written,
                   0},
        TimingCase{"CallsOf032Ms", 0.32, 0.0, StallAt::Nowhere, 0.0, 0.0, WriteOutcome::PortTooSlow,
                   0},
        TimingCase{"CallsOf035Ms", 0.35, 0.0, StallAt::Nowhere, 0.0, 0.0, WriteOutcome::PortTooSlow,
                   0},
        TimingCase{"UsbAdapter", 1.0, 0.0, StallAt::Nowhere, 0.0, 0.0, WriteOutcome::PortTooSlow,
                   0},
        // An adapter slow at the break alone: 0.45 + 2 * 0.9 ms, and 0.45 + 2 * 0.65 ms,
        // within the margin; 0.5 ms break calls leave it.
        TimingCase{"BreakCallsOf090Ms", 0.0, 0.9, StallAt::Nowhere, 0.0, 0.0,
                   WriteOutcome::PortTooSlow, 0},
        TimingCase{"BreakCallsOf065Ms", 0.0, 0.65, StallAt::Nowhere, 0.0, 0.0,
                   WriteOutcome::PortTooSlow, 0},
        TimingCase{"BreakCallsOf050Ms", 0.0, 0.5, StallAt::Nowhere, 0.0, 1.45,
                   WriteOutcome::Written, 0}),
    [](const ::testing::TestParamInfo<TimingCase>& timing) {
        return std::string(timing.param.name);
    });

// The 1 bits of the bytes given.
int OneBits(std::initializer_list<IspInstruction> instructions) {
    int ones = 0;
    for (const IspInstruction& instruction : instructions) {
        for (const std::uint8_t value : instruction) ones += std::popcount(value);
    }
    return ones;
}

// The 1 bits of the first instructions of page's loads and Write Page.
int OneBitsOfPage(int page, int instructions) {
    int ones = 0;
    for (int i = 0; i < instructions; ++i) {
        const int word = i / 2;
        const auto index = static_cast<std::uint8_t>(word);
        const std::uint8_t byte = ExpectedByte(32 * page + 2 * word + i % 2);
        ones += i == 32      ? OneBits({WriteProgramMemoryPage(page)})
                : i % 2 == 0 ? OneBits({LoadProgramMemoryPageLow(index, byte)})
                             : OneBits({LoadProgramMemoryPageHigh(index, byte)});
    }
    return ones;
}

const int kEnableOnes = OneBits({ProgrammingEnable()});
const int kEraseOnes = OneBits({ChipErase()});

// Holds up, inside the call before the line moves, the DTR-off calls that end the data bits of
// the given numbers, each counted from the data bit held up before (1: the first): the
// thread preempted in the kernel call, DTR left on.
class DataBitHoldUps {
  public:
    DataBitHoldUps(std::vector<int> bits, double ms) : bits_(std::move(bits)), ms_(ms) {}

    double operator()(Line line, bool on) {
        if (line == Line::TxdBreak && on && dtr_) clocked_ = true;
        if (line != Line::Dtr) return 0.0;
        const bool endsADataBit = dtr_ && clocked_ && !on;
        dtr_ = on;
        clocked_ = false;
        if (!endsADataBit || next_ == bits_.size()) return 0.0;
        if (++counted_ < bits_[next_]) return 0.0;
        counted_ = 0;
        ++next_;
        return ms_;
    }
    std::size_t HeldUp() const { return next_; }

  private:
    std::vector<int> bits_;
    double ms_;
    std::size_t next_ = 0;
    int counted_ = 0;
    bool dtr_ = false;
    bool clocked_ = false;
};

struct RecoveryCase {
    const char* name;
    std::vector<int> heldUpBits;
    int stallsRecovered;
    std::vector<int> pagesAgain;  // the StallRecovered pages, -1 before the pages
};

void PrintTo(const RecoveryCase& recovery, std::ostream* out) {
    *out << recovery.name;
}

// A view that notes every recovery the pass announces.
class RecoveryRecorder : public PassRecorder {
  public:
    using PassRecorder::PassRecorder;
    void StallRecovered(double dtrOnMillis, int page) override {
        pages.push_back(page);
        longest = std::max(longest, dtrOnMillis);
    }
    std::vector<int> pages;
    double longest = 0.0;
};

class FlashWriterRecovery : public FlashWriterTest,
                            public ::testing::WithParamInterface<RecoveryCase> {};

// The chip leaves programming when RES rises and takes nothing until the next reset pulse:
// only a pass that goes through the reset steps, Programming Enable, Chip Erase while the chip
// was not erased, and the page again from its first load leaves the chip holding the image.
TEST_P(FlashWriterRecovery, TheChipHoldsTheImageAfterStallsAtChosenBits) {
    highestAddress = 3 * 32 - 1;
    DataBitHoldUps holdUps(GetParam().heldUpBits, 3.0);
    SimBoard::HoldUpLineCalls(std::ref(holdUps));
    RecoveryRecorder recorder(chip);
    Write(recorder);

    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Written));
    EXPECT_EQ(holdUps.HeldUp(), GetParam().heldUpBits.size()) << "every hold-up came";
    EXPECT_EQ(recorder.Result()->stallsRecovered, GetParam().stallsRecovered);
    EXPECT_EQ(recorder.pages, GetParam().pagesAgain);
    EXPECT_NEAR(recorder.longest, 3.45, 0.05);
    EXPECT_EQ(Values(recorder.Events(), Kind::Messages).size(), 1u) << "once, inside an enable";
    EXPECT_EQ(Values(recorder.Events(), Kind::Maximum), std::vector<int>{3});
    EXPECT_EQ(Values(recorder.Events(), Kind::Position), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_TRUE(chip.Running());
    for (std::size_t address = 0; address < 1024; ++address)
        ASSERT_EQ(chip.Flash()[address], address < 96 ? kImage[address] : 0xFF)
            << "address " << address;
}

INSTANTIATE_TEST_SUITE_P(
    HeldUpBits, FlashWriterRecovery,
    ::testing::Values(
        RecoveryCase{"InProgrammingEnable", {3}, 1, {-1}},
        RecoveryCase{"AtTheEnablesLastDataBit", {kEnableOnes}, 1, {-1}},
        RecoveryCase{"InChipErase", {kEnableOnes + 2}, 1, {-1}},
        RecoveryCase{"InTheEnableOfARecovery", {3, 2}, 2, {-1, -1}},
        RecoveryCase{"InALoadOfTheFirstPage", {kEnableOnes + kEraseOnes + 10}, 1, {0}},
        RecoveryCase{"InALoadOfTheLastPage",
                     {kEnableOnes + kEraseOnes + OneBitsOfPage(0, 33) + OneBitsOfPage(1, 33) +
                      OneBitsOfPage(2, 17) + 1},
                     1,
                     {2}},
        RecoveryCase{"InAWritePage",
                     {kEnableOnes + kEraseOnes + OneBitsOfPage(0, 33) + OneBitsOfPage(1, 32) + 2},
                     1,
                     {1}},
        // The second within the same page, after the enable of the recovery.
        RecoveryCase{"TwiceInOnePage",
                     {kEnableOnes + kEraseOnes + OneBitsOfPage(0, 33) + OneBitsOfPage(1, 5),
                      kEnableOnes + OneBitsOfPage(1, 30)},
                     2,
                     {1, 1}}),
    [](const ::testing::TestParamInfo<RecoveryCase>& recovery) {
        return std::string(recovery.param.name);
    });

TEST_F(FlashWriterTest, StallsOnEveryBitOfAPageEndThePassAfterThreeRecoveries) {
    highestAddress = 3 * 32 - 1;
    // Every data bit from page 1's on.
    std::vector<int> bits{kEnableOnes + kEraseOnes + OneBitsOfPage(0, 33) + 1};
    bits.resize(50, 1);
    DataBitHoldUps holdUps(bits, 3.0);
    SimBoard::HoldUpLineCalls(std::ref(holdUps));
    RecoveryRecorder recorder(chip);
    Write(recorder);

    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Stalled));
    const WriteResult result = *recorder.Result();
    EXPECT_EQ(result.stallsRecovered, 3);
    EXPECT_EQ(recorder.pages, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(result.erased);
    EXPECT_EQ(result.pagesWritten, 1);
    EXPECT_EQ(result.pages, 3);
    EXPECT_NEAR(result.dtrOnMillis, 3.45, 0.05);
    // The fourth stall's byte, then the lines of a finished pass: the break, DTR, RTS.
    const std::vector<SimBoard::LineChange>& changes = SimBoard::LineChanges();
    ASSERT_GE(changes.size(), 4u);
    const auto* end = &changes[changes.size() - 4];
    EXPECT_TRUE(end[0].line == Line::Dtr && !end[0].on) << "the pass stopped inside a bit";
    EXPECT_TRUE(end[1].line == Line::TxdBreak && end[1].on);
    EXPECT_TRUE(end[2].line == Line::Dtr && end[2].on);
    EXPECT_TRUE(end[3].line == Line::Rts && end[3].on);
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    for (std::size_t address = 0; address < 1024; ++address)
        ASSERT_EQ(chip.Flash()[address], address < 32 ? kImage[address] : 0xFF)
            << "address " << address;
}

TEST_F(FlashWriterTest, OneStallOnEachOfManyPagesEndsThePassAfterTwentyRecoveries) {
    highestAddress = 24 * 32 - 1;
    // The first data bit of every page's first load.
    std::vector<int> bits{kEnableOnes + kEraseOnes + 1};
    for (int page = 0; page + 1 < 24; ++page)
        bits.push_back(kEnableOnes + OneBitsOfPage(page, 33) + 1);
    DataBitHoldUps holdUps(bits, 3.0);
    SimBoard::HoldUpLineCalls(std::ref(holdUps));
    RecoveryRecorder recorder(chip);
    Write(recorder);

    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Stalled));
    EXPECT_EQ(recorder.Result()->stallsRecovered, 20);
    EXPECT_EQ(recorder.Result()->pagesWritten, 20);
    EXPECT_EQ(recorder.pages.size(), 20u);
}

// A port whose line calls turn slow during the pass: every data bit then holds DTR on too
// long, and the calls that end the pass, timed again, tell the port from the machine.
TEST_F(FlashWriterTest, APortThatTurnsSlowDuringThePassIsToldFromAStallingMachine) {
    highestAddress = 3 * 32 - 1;
    // Slow from the first page on: the reset steps, Programming Enable and Chip Erase quick.
    constexpr int kCallsBeforePages = 11 + 2 * (4 * 32 + 1);
    SimBoard::HoldUpLineCalls([calls = 0](Line line, bool) mutable {
        return ++calls > kCallsBeforePages && line != Line::Rts ? 0.8 : 0.0;
    });
    PassRecorder recorder(chip);
    Write(recorder);

    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::LinesTooSlow));
    const WriteResult result = *recorder.Result();
    EXPECT_NEAR(result.lineCalls.dtr, 0.8, 0.011);
    EXPECT_NEAR(result.lineCalls.txdBreak, 0.8, 0.011);
    EXPECT_NEAR(result.lineCalls.rts, 0.0, 0.011);
    EXPECT_EQ(result.stallsRecovered, 3);
    EXPECT_EQ(result.pagesWritten, 0);
}

// The calls of the reset pulse come after the priority rose, nearer to the bits: a port whose
// DTR calls are slow from there on is stopped before the first instruction, though its one
// DTR call before was quick.
TEST_F(FlashWriterTest, ThePortIsJudgedOnTheResetPulsesCallsToo) {
    highestAddress = 40;
    SimBoard::HoldUpLineCalls([calls = 0](Line line, bool) mutable {
        return ++calls > 5 && line == Line::Dtr ? 0.7 : 0.0;
    });
    PassRecorder recorder(chip);
    Write(recorder);

    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::PortTooSlow));
    EXPECT_TRUE(chip.Instructions().empty());
    EXPECT_NEAR(recorder.Result()->lineCalls.dtr, 0.7, 0.011);
    EXPECT_NEAR(recorder.Result()->lineCalls.txdBreak, 0.0, 0.011);
}

// Before the priority rises the steps run at the user's, and a busy machine may hand the core
// back only after a wait ended: the call after it is still the port's own time. Stalls that
// end the 400 ms and 100 ms waits late, each before a break call, leave the port judged quick.
TEST_F(FlashWriterTest, AWaitHeldUpPastItsEndIsNotTheCallAfterIt) {
    highestAddress = 40;
    const double from = SimBoard::CounterToMillis(SimBoard::Now());
    // The second wait ends 4 ms later than planned, after the first stall.
    for (const double at : {399.9, 513.8}) SimBoard::StallClockAt(from + at, 4.0);
    PassRecorder recorder(chip);
    Write(recorder);

    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Written));
    EXPECT_NEAR(recorder.Result()->lineCalls.txdBreak, 0.0, 0.011);
    EXPECT_NEAR(recorder.Result()->lineCalls.dtr, 0.0, 0.011);
}

// A view that asks the pass to stop once the given number of bytes has gone out.
class StoppingRecorder : public PassRecorder {
  public:
    StoppingRecorder(ChipModel& chip, int bytes) : PassRecorder(chip), bytesLeft_(bytes) {}
    bool StopRequested() override { return bytesLeft_-- <= 0; }

  private:
    int bytesLeft_;
};

constexpr int kBytesBeforePages = 8;  // Programming Enable and Chip Erase
constexpr int kBytesPerPage = 132;

struct StopCase {
    const char* name;
    int bytes;         // bytes sent before the stop
    int pagesWritten;  // -1: the chip was not erased
};

void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class FlashWriterStop : public FlashWriterTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FlashWriterStop, EndsBetweenTwoBytesWithTheLinesAtRestAndThePagesWritten) {
    highestAddress = 3 * 32 - 1;
    const std::array<std::uint8_t, ChipModel::kFlashBytes> before = chip.Flash();
    StoppingRecorder recorder(chip, GetParam().bytes);
    Write(recorder);

    const std::vector<PassEvent> events = recorder.Events();
    EXPECT_EQ(Results(events), Only(WriteOutcome::Stopped));
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    const SimBoard::PortState lines = SimBoard::State();
    EXPECT_TRUE(lines.dtr && lines.rts && lines.txdBreak);
    // Each byte is eight rising clock edges; the lines at rest add the one of the TXD break.
    long risingEdges = 0;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) {
        risingEdges += change.line == Line::TxdBreak && change.on ? 1 : 0;
    }
    EXPECT_EQ(risingEdges, 8L * GetParam().bytes + 1);

    const int pages = GetParam().pagesWritten;
    std::vector<int> positions;
    for (int page = 1; page <= pages; ++page) positions.push_back(page);
    positions.push_back(0);
    EXPECT_EQ(Values(events, Kind::Position), positions);
    EXPECT_EQ(chip.Count(ChipModel::Kind::ChipErase), pages < 0 ? 0 : 1);
    for (std::size_t address = 0; address < before.size(); ++address) {
        const std::uint8_t expected = pages < 0 ? before[address]
                                      : address < 32u * static_cast<unsigned>(pages)
                                          ? kImage[address]
                                          : std::uint8_t{0xFF};
        ASSERT_EQ(chip.Flash()[address], expected) << "address " << address;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, FlashWriterStop,
    ::testing::Values(StopCase{"BeforeTheFirstByte", 0, -1}, StopCase{"InsideChipErase", 7, -1},
                      StopCase{"BeforeTheFirstPage", kBytesBeforePages, 0},
                      StopCase{"BeforeThePageWritesLastByte", kBytesBeforePages + 131, 0},
                      StopCase{"MidSecondPage", kBytesBeforePages + kBytesPerPage + 50, 1},
                      StopCase{"BeforeTheLastPage", kBytesBeforePages + 2 * kBytesPerPage, 2}),
    [](const ::testing::TestParamInfo<StopCase>& stop) { return std::string(stop.param.name); });

// The word an RJMP at the given word jumps to, on a flash of 512 words.
int RjmpTarget(int word, unsigned instruction) {
    int offset = static_cast<int>(instruction & 0x0FFF);
    if (offset >= 0x800) offset -= 0x1000;
    return ((word + offset + 1) % 512 + 512) % 512;
}

unsigned Word(const Image& image, std::size_t word) {
    return image[2 * word] | static_cast<unsigned>(image[2 * word + 1]) << 8;
}

struct ReadBackCase {
    const char* name;
    int changedAddress;  // -1: the flash holds what was sent, erased past the pages
    std::uint8_t changedTo;
    const char* notKept;  // why the board could not keep the flash; empty when it could
    WriteOutcome outcome;
};

void PrintTo(const ReadBackCase& row, std::ostream* out) {
    *out << row.name;
}

class FlashWriterReadBack : public FlashWriterTest,
                            public ::testing::WithParamInterface<ReadBackCase> {};

// Two pages sent: the whole flash read back is compared, the erased rest after the pages too,
// and the first byte that differs is told with what was sent and what the chip holds.
TEST_P(FlashWriterReadBack, ComparesTheWholeFlashWithThePagesSentAndErasedRest) {
    highestAddress = 40;
    PortPlatform::FlashReadBack held{std::vector<std::uint8_t>(1024, 0xFF), GetParam().notKept};
    for (int address = 0; address < 64; ++address)
        held.bytes[static_cast<std::size_t>(address)] = ExpectedByte(address);
    const int changed = GetParam().changedAddress;
    if (changed >= 0) held.bytes[static_cast<std::size_t>(changed)] = GetParam().changedTo;
    SimBoard::AnswerReadBack(held);
    PassRecorder recorder(chip);
    Write(recorder);
    ASSERT_TRUE(recorder.Result().has_value());
    const WriteResult result = *recorder.Result();
    EXPECT_EQ(result.outcome, GetParam().outcome);
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(result.notKept, changed < 0 ? GetParam().notKept : "");
    if (changed < 0) return;
    EXPECT_EQ(result.mismatch.address, changed);
    EXPECT_EQ(result.mismatch.sent, changed < 64 ? ExpectedByte(changed) : 0xFF);
    EXPECT_EQ(result.mismatch.held, GetParam().changedTo);
}

INSTANTIATE_TEST_SUITE_P(
    Flashes, FlashWriterReadBack,
    ::testing::Values(
        ReadBackCase{"AsSent", -1, 0, "", WriteOutcome::Written},
        ReadBackCase{"ALastByteOfTheSentPages", 63, 0x00, "", WriteOutcome::FlashDiffers},
        ReadBackCase{"AByteOfTheErasedRest", 700, 0x12, "", WriteOutcome::FlashDiffers},
        ReadBackCase{"TheFlashsLastByte", 1023, 0xFE, "", WriteOutcome::FlashDiffers},
        // A difference comes first: the flash the board could not keep is not the file either.
        ReadBackCase{"DiffersAndNotKept", 63, 0x00, "flash.bin: Datenträger voll",
                     WriteOutcome::FlashDiffers},
        ReadBackCase{"AsSentButNotKept", -1, 0, "flash.bin: Datenträger voll",
                     WriteOutcome::NotStored}),
    [](const ::testing::TestParamInfo<ReadBackCase>& row) { return std::string(row.param.name); });

TEST(PatchEntryJump, CopiesEveryRjmpAtWordZeroToWord382) {
    for (unsigned offset = 0; offset < 0x1000; ++offset) {
        Image image;
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
        const unsigned entry = 0xC000 | offset;
        image[0] = static_cast<std::uint8_t>(entry & 0xFF);
        image[1] = static_cast<std::uint8_t>(entry >> 8);
        const Image before = image;
        ASSERT_TRUE(PatchEntryJump(image));
        const unsigned patch = Word(image, 382);
        ASSERT_EQ(patch & 0xF000, 0xC000u) << "offset " << offset;
        ASSERT_EQ(RjmpTarget(382, patch), RjmpTarget(0, entry)) << "offset " << offset;
        Image unpatched = image;
        unpatched[764] = before[764];
        unpatched[765] = before[765];
        ASSERT_TRUE(unpatched == before) << "a byte besides word 382 changed, offset " << offset;
    }
}

struct PatchCase {
    std::uint8_t entryLow, entryHigh;
    std::uint8_t patchLow, patchHigh;
};

void PrintTo(const PatchCase& patch, std::ostream* out) {
    *out << std::hex << int(patch.entryLow) << " " << int(patch.entryHigh);
}

class PatchEntryJumpExample : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchEntryJumpExample, GivesTheBytesOfTheJumpBack) {
    Image image;
    image.fill(0xFF);
    image[0] = GetParam().entryLow;
    image[1] = GetParam().entryHigh;
    ASSERT_TRUE(PatchEntryJump(image));
    EXPECT_EQ(image[764], GetParam().patchLow);
    EXPECT_EQ(image[765], GetParam().patchHigh);
}

INSTANTIATE_TEST_SUITE_P(Bytes, PatchEntryJumpExample,
                         ::testing::Values(PatchCase{0x09, 0xC0, 0x8B, 0xCE},  // to word 10
                                           PatchCase{0x00, 0xC0, 0x82, 0xCE},  // to word 1
                                           PatchCase{0x7D, 0xC1, 0xFF, 0xCF},  // to word 382 itself
                                           PatchCase{0xC1, 0xC1, 0x43, 0xC0},  // to word 450
                                           PatchCase{0xFF, 0xCF, 0x81, 0xCE}));  // to word 0

class PatchEntryJumpNoRjmp : public ::testing::TestWithParam<std::array<std::uint8_t, 2>> {};

TEST_P(PatchEntryJumpNoRjmp, LeavesTheImageAsLoaded) {
    Image image;
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 3);
    image[0] = GetParam()[0];
    image[1] = GetParam()[1];
    const Image before = image;
    EXPECT_FALSE(PatchEntryJump(image));
    EXPECT_EQ(image, before);
}

INSTANTIATE_TEST_SUITE_P(Words, PatchEntryJumpNoRjmp,
                         ::testing::Values(std::array<std::uint8_t, 2>{0x00, 0x00},    // nop
                                           std::array<std::uint8_t, 2>{0xFF, 0xFF},    // erased
                                           std::array<std::uint8_t, 2>{0x09, 0xD0},    // rcall
                                           std::array<std::uint8_t, 2>{0x09, 0xB0},    // out
                                           std::array<std::uint8_t, 2>{0x0C, 0x94}));  // jmp

}  // namespace

namespace {

struct RestCase {
    const char* name;
    SerialLine::PassPriority granted;
    bool rests;
};

void PrintTo(const RestCase& rest, std::ostream* out) {
    *out << rest.name;
}

class FlashWriterRests : public FlashWriterTest, public testing::WithParamInterface<RestCase> {};

// In the real-time class the pass rests at moments when DTR is off and TXD out of break, so
// that the chip keeps its state, and often enough that no stretch of its bits spins longer
// than the limit and one bit; in the normal class it never sleeps.
TEST_P(FlashWriterRests, RestOnlyWithTheLinesAtRestAndOftenEnough) {
    const RestCase& c = GetParam();
    SimBoard::GrantPriority(c.granted);
    highestAddress = 4 * kPageBytes - 1;
    PassRecorder recorder(chip);
    Write(recorder);
    ASSERT_EQ(Results(recorder.Events()), Only(WriteOutcome::Written));
    ASSERT_TRUE(recorder.Result()->priority.has_value());
    EXPECT_EQ(*recorder.Result()->priority, c.granted);
    EXPECT_TRUE(chip.Violations().empty()) << chip.Violations().front();
    for (std::size_t address = 0; address < 4 * kPageBytes; ++address)
        ASSERT_EQ(chip.Flash()[address], kImage[address]) << "address " << address;

    const std::vector<SimBoard::Sleep>& sleeps = SimBoard::Sleeps();
    if (!c.rests) {
        EXPECT_TRUE(sleeps.empty());
        return;
    }
    ASSERT_FALSE(sleeps.empty());
    // The bits run from the first clock edge to the last clock fall.
    std::int64_t bitsFrom = -1;
    std::int64_t bitsTo = -1;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) {
        if (change.line != Line::TxdBreak) continue;
        if (change.on && bitsFrom < 0) bitsFrom = change.counter;
        if (!change.on) bitsTo = change.counter;
    }
    const double bitMillis = kPhasesPerBit * kPhaseMillis;
    // A rest that falls due too late in a wait to fit before its end comes at the next bit.
    const double longestSpin =
        SerialLine::kSpinBetweenRestsMillis + SerialLine::kRestMillis + bitMillis + 0.05;
    auto millis = [](std::int64_t from, std::int64_t to) {
        return SimBoard::CounterToMillis(to - from);
    };
    EXPECT_LE(millis(bitsFrom, sleeps.front().from), longestSpin);
    EXPECT_LE(millis(sleeps.back().until, bitsTo), longestSpin);
    for (std::size_t i = 0; i < sleeps.size(); ++i) {
        const SimBoard::Sleep& sleep = sleeps[i];
        ASSERT_FALSE(sleep.dtr || sleep.txdBreak) << "rest " << i << " with a line on";
        ASSERT_TRUE(sleep.realtime) << "rest " << i << " outside the real-time class";
        // Timed from the reading before the sleep: a few counter readings short.
        ASSERT_GE(millis(sleep.from, sleep.until), SerialLine::kRestMillis - 0.01);
        if (i > 0) {
            ASSERT_LE(millis(sleeps[i - 1].until, sleep.from), longestSpin) << "rest " << i;
            ASSERT_GE(millis(sleeps[i - 1].until, sleep.from), SerialLine::kSpinBetweenRestsMillis)
                << "rest " << i << " sooner than needed";
        }
    }
}

using PassKind = SerialLine::PassPriority::Kind;
using PassGrant = SerialLine::PassPriority::Grant;

INSTANTIATE_TEST_SUITE_P(
    Priorities, FlashWriterRests,
    testing::Values(
        RestCase{"RealtimeByRealtimeKit", {PassKind::RoundRobin, 10, PassGrant::RealtimeKit}, true},
        RestCase{"NiceByRealtimeKit", {PassKind::Nice, -15, PassGrant::RealtimeKit}, false},
        RestCase{"NothingGranted", {PassKind::Normal, 0, PassGrant::None}, false}),
    [](const testing::TestParamInfo<RestCase>& row) { return std::string(row.param.name); });

}  // namespace
