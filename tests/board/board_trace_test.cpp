// The PC's lines and the virtual board's pins recorded during a pass and saved as VCD, read back by
// sigrok-cli's own SPI decoder and by ours.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "flash_writer.h"
#include "hex_image.h"
#include "isp_decoder.h"
#include "isp_link.h"
#include "port_recorder.h"
#include "serial_line.h"
#include "signal_trace.h"
#include "sigrok.h"
#include "sim_board.h"
#include "vcd_file.h"
#include "vcd_reader.h"
#include "virtual_board.h"

namespace {

// The instructions a pass sends for the image, byte by byte.
std::vector<std::uint8_t> PassBytes(const HexImage::ParsedHexFile& program) {
    // Builds the expected stream the way a pass sends it: enable, erase, then for each page its
    // sixteen-word buffer load followed by the page write. Both decoders are held against this
    // list, so the order matters as much as the values.
    std::vector<std::uint8_t> bytes;
    const auto add = [&](const IspInstruction& instruction) {
        bytes.insert(bytes.end(), instruction.begin(), instruction.end());
    };
    add(ProgrammingEnable());
    add(ChipErase());
    for (int page = 0; page < PageCount(program.highestAddress); ++page) {
        for (int word = 0; word < kPageWords; ++word) {
            // Each flash word takes two bytes, the low one first: word 3 of page 0 gives 6, so the
            // instructions carry bytes 6 and 7.
            const auto at = static_cast<std::size_t>(kPageBytes * page + 2 * word);
            // The last page is sent whole even when the image ends inside it; addresses past the
            // image count as erased instead of being read out of bounds.
            const auto byte = [&](std::size_t address) {
                return address < program.image.size() ? program.image[address]
                                                      : HexImage::kErasedByte;
            };
            add(LoadProgramMemoryPageLow(static_cast<std::uint8_t>(word), byte(at)));
            add(LoadProgramMemoryPageHigh(static_cast<std::uint8_t>(word), byte(at + 1)));
        }
        add(WriteProgramMemoryPage(page));
    }
    return bytes;
}

// Replays the file's changes through our decoder in their stored order and joins the bytes of the
// instructions it found into one list.
std::vector<std::uint8_t> OurBytes(const VcdFile& file, Signals::Signal clock,
                                   Signals::Signal data) {
    Signals::IspDecoder decoder(clock, data, file.unitsPerSecond);
    // The decoder needs the levels before the first change to tell an edge from a resting level. A
    // signal absent from the file makes at() throw, so decoding cannot start from an assumed
    // level.
    decoder.Begin(file.initial.at(std::string(Signals::Name(clock))),
                  file.initial.at(std::string(Signals::Name(data))));
    for (const Signals::Change& change : file.changes) decoder.Feed(change);
    std::vector<std::uint8_t> bytes;
    for (const Signals::IspInstructionSeen& seen : decoder.Instructions())
        bytes.insert(bytes.end(), seen.bytes.begin(), seen.bytes.end());
    return bytes;
}

TEST(BoardTrace, APassOnTheLinesAndPinsReadsAsItsInstructionBytesToSigrokAndToOurDecoder) {
    SimBoard::Reset();
    SimBoard::UseVirtualClock();
    SerialLine::ClockStart();
    VirtualBoard::ResetForTest();
    Signals::Trace trace(PortPlatform::Installed().CounterFrequency());
    // The recorder wraps the platform installed so far and is then installed in its place, so it
    // has to exist before the port opens and outlive its own installation.
    auto recorder = std::make_unique<Signals::PortRecorder>(trace, PortPlatform::Installed());
    auto recording = std::make_unique<PortPlatform::Installation>(*recorder);
    VirtualBoard::RecordInto(&trace);
    ASSERT_EQ(SerialLine::PortOpen("COMV:9600,N,8,1"), 1);
    std::ifstream hex(std::string(TM_FIXTURES) + "/avr/blink.hex");
    const HexImage::ParsedHexFile program = HexImage::ParseHexStream(hex);
    ASSERT_EQ(program.result.outcome, HexImage::LoadOutcome::Loaded);
    QuietWriteView view;
    WriteFlashImage(program.image, program.highestAddress, view);
    ASSERT_EQ(view.result.outcome, WriteOutcome::Written);
    SerialLine::WaitMillis(20);
    VirtualBoard::CatchUp();
    SerialLine::PortClose();
    // The board holds a plain pointer to the trace, a local of this test, so it is taken back
    // before the test ends.
    VirtualBoard::RecordInto(nullptr);
    // The installation goes first: it refers to the recorder, which may be destroyed only once the
    // earlier platform is back.
    recording.reset();
    recorder.reset();
    trace.CatchUp(PortPlatform::Installed().CounterNow());

    const std::string vcd = std::string(std::getenv("XDG_DATA_HOME")) + "/pass.vcd";
    std::filesystem::create_directories(std::getenv("XDG_DATA_HOME"));
    ASSERT_EQ(Signals::SaveVcd(trace, PortPlatform::Installed().CounterNow(), vcd), "");
    const VcdFile file = ReadVcd(vcd);
    EXPECT_EQ(file.names, (std::vector<std::string>{"DTR", "RTS", "TXD", "CTS", "RXD", "PB0", "PB1",
                                                    "PB2", "PB3", "PB4", "RES", "LED1", "LED2"}));

    const std::vector<std::uint8_t> sent = PassBytes(program);
    // The PC's clock and data lines, and the board's pins behind them.
    for (const auto& [clock, data] : {std::pair{Signals::Signal::Txd, Signals::Signal::Dtr},
                                      std::pair{Signals::Signal::Pb2, Signals::Signal::Pb0}}) {
        SCOPED_TRACE(std::string(Signals::Name(clock)));
#ifndef _WIN32  // sigrok-cli is a Linux program, out of the Windows build's reach under Wine.
        std::vector<std::uint8_t> sigrok = SigrokSpiBytes(vcd, std::string(Signals::Name(clock)),
                                                          std::string(Signals::Name(data)));
        // The clock edge that releases the chip is the start of no byte.
        ASSERT_GE(sigrok.size(), sent.size());
        // Sigrok may report more after the pass, so only the first sent.size() bytes are compared.
        sigrok.resize(sent.size());
        EXPECT_EQ(sigrok, sent);
#endif
        // Nothing is cut here: our decoder has to give exactly the bytes sent, with no extra
        // instruction at the end.
        EXPECT_EQ(OurBytes(file, clock, data), sent);
    }
}

}  // namespace
