// Upload and Reload through the real buttons and the real open dialog, on the simulated
// board with the chip model on its lines and the virtual counter under the waits.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <array>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chip_model.h"
#include "desktop_settings.h"
#include "gui_fixture.h"
#include "hang_guard.h"
#include "hex_image.h"
#include "serial_line.h"
#include "sim_board.h"
#include "status_texts.h"

namespace {

using Flash = std::array<std::uint8_t, ChipModel::kFlashBytes>;

// Index of the tab in TabControl1Tabs, counted from 0. SetUp clicks this tab, and the test of
// held-back input expects it to be still the current one after the run.
constexpr int kUploadTab = 1;
constexpr int kTerminalTab = 2;

// The tree's folder of test programs, on Windows with its drive, as the dialog tells it.
QString AvrFixtureDir() {
    return QFileInfo(QStringLiteral(AVR_FIXTURE_DIR)).absoluteFilePath();
}
QString AvrFixture(const char* name) {
    return AvrFixtureDir() + QLatin1Char('/') + QLatin1String(name);
}
QString HexFixture(const char* name) {
    return QStringLiteral(HEX_FIXTURE_DIR "/") + QLatin1String(name);
}

// Reads the raw flash image of a program, one byte per address. The checks here do not stop the
// caller: without the file the image stays all zero, and the caller's comparison then reports
// further differences.
Flash ChipImage(const char* program) {
    QFile file(QStringLiteral(CHIP_IMAGE_DIR "/") + QLatin1String(program) +
               QStringLiteral(".bin"));
    Flash image{};
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no srec_cat image of " << program;
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), ChipModel::kFlashBytes);
    // Two bounds: a file shorter than the flash leaves the rest at 0, and a longer one is not
    // copied past the array's end. The size check above has reported both by then.
    for (int i = 0; i < bytes.size() && i < ChipModel::kFlashBytes; ++i) {
        image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    }
    return image;
}

// The listing made from the HEX text by the fixtures' build script.
std::vector<std::string> FixtureListing(const char* program) {
    QFile file(AvrFixture(program) + QStringLiteral(".listing"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no listing of " << program;
    std::vector<std::string> lines;
    for (const QByteArray& line : file.readAll().split('\n')) lines.push_back(line.toStdString());
    // Text that ends in a line break gives split() one empty piece after it: "a\nb\n" becomes "a",
    // "b" and "". One such piece goes; a blank line that is really in the listing stays, as
    // Memo1Lines keeps it too.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Turns one recorded change into text such as "RTS off", so that a failed comparison of two
// sequences can be read. A new line of the port needs its own case here, or its name stays empty.
std::string Named(const SimBoard::LineChange& change) {
    std::string name;
    switch (change.line) {
        case PortPlatform::Line::Dtr:
            name = "DTR";
            break;
        case PortPlatform::Line::Rts:
            name = "RTS";
            break;
        case PortPlatform::Line::TxdBreak:
            name = "TXD break";
            break;
    }
    return name + (change.on ? " on" : " off");
}

// The first count line changes recorded since the records were cleared, by name.
std::vector<std::string> FirstLineChanges(std::size_t count) {
    const std::vector<SimBoard::LineChange>& changes = SimBoard::LineChanges();
    std::vector<std::string> names;
    // Fewer changes than asked for give a shorter list. A comparison with the expected sequence
    // then fails with both lists printed, instead of reading past the records.
    for (std::size_t i = 0; i < count && i < changes.size(); ++i)
        names.push_back(Named(changes[i]));
    return names;
}

// The order counts: it is compared element by element with the start of the records, which a test
// clears before the click it looks at.
const std::vector<std::string> kCommonStart{"RTS on", "DTR on", "TXD break on"};

// The word an RJMP at the given word jumps to, on the chip's 512 words.
int RjmpTarget(int word, unsigned instruction) {
    // The low 12 bits are a signed word offset in two's complement, counted from the word after
    // the jump. Example: CE8B at word 382 holds E8B = 3723, which is 3723 - 4096 = -373, so the
    // target is 382 - 373 + 1 = 10.
    int offset = static_cast<int>(instruction & 0x0FFF);
    if (offset >= 0x800) offset -= 0x1000;
    // In C++ the remainder of a negative number is negative, so 512 is added before the second
    // remainder. A jump from word 0 with offset -2 gives -1, then 511, the last word of the chip.
    return ((word + offset + 1) % 512 + 512) % 512;
}

// Joins two flash bytes to an instruction word, low byte first: 8B at address 764 and CE at 765
// make CE8B for word 382.
unsigned WordAt(const Flash& flash, std::size_t word) {
    return flash[2 * word] | static_cast<unsigned>(flash[2 * word + 1]) << 8;
}

// Both ends are included, and the list is empty where from is greater than to.
std::vector<int> Range(int from, int to) {
    std::vector<int> values;
    for (int v = from; v <= to; ++v) values.push_back(v);
    return values;
}

// Puts press and release into Qt's queue and returns at once, unlike QTest::mouseClick, which
// delivers them on the spot. The events are therefore handled when the run under test lets
// messages through. They must come from new, as the queue deletes them after delivery.
void PostClick(QWidget* widget, QPoint at) {
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(
            widget,
            new QMouseEvent(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
    }
}

// The queued counterpart of QTest::keyClick, for a key that arrives while a pass is running. The
// text is passed along because a text field inserts the event's text, not its key code.
void PostKey(QWidget* widget, Qt::Key key, const QString& text) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QCoreApplication::postEvent(widget, new QKeyEvent(type, key, Qt::NoModifier, text));
    }
}

// Common ground of the upload tests: a window with COM3 open and the upload tab in front, a chip
// model listening on the lines, and records that start empty. QTest delivers clicks directly, so a
// click on Upload or Reload returns after the dialog and the pass have ended, and the result can
// be checked in the next line.
class UploadTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // The loaded file is global state that outlives a window. Without the reset, Reload could
        // find the file of the test before, where several tests expect "keine Datei".
        HexImage::Reset();
        MakeWindow();
        ASSERT_TRUE(SimBoard::State().open) << "the window opens COM3 at start";
        QTest::mouseClick(window->TabControl1Tabs, Qt::LeftButton, {},
                          window->TabControl1Tabs->tabRect(kUploadTab).center());
        ASSERT_TRUE(window->PanelUpload->isVisible());
        chip = std::make_unique<ChipModel>();
        chip->Attach();
        // Kept for ChipUntouched. A test that puts another chip model in place must take this copy
        // again.
        untouchedFlash = chip->Flash();
        // Drops what opening the port left in the records, so that the tests count line changes
        // and priority requests from their own first click.
        SimBoard::ClearRecords();
        // Collects the positions in the order they come; the bar reports a position when it
        // differs from the one before. The connection belongs to this window's bar: after
        // CloseWindow and MakeWindow the new bar is not watched.
        QObject::connect(window->ProgressBar2, &QProgressBar::valueChanged,
                         [this](int value) { positions.push_back(value); });
    }
    void ClickUpload() { QTest::mouseClick(window->Upload, Qt::LeftButton); }
    void ClickReload() { QTest::mouseClick(window->Button7, Qt::LeftButton); }
    // The answer to the dialog is set up before the click, since the click does not return while
    // the modal dialog is open.
    void UploadFile(const QString& path) {
        ChooseFile(path);
        ClickUpload();
    }

    std::string Status() const { return window->Edit6->text().toStdString(); }
    // Memo1's lines as they stand, blanks at their ends included.
    std::vector<std::string> Memo1Lines() const {
        std::vector<std::string> lines;
        for (const QString& line : window->Memo1->toPlainText().split(QLatin1Char('\n'))) {
            lines.push_back(line.toStdString());
        }
        return lines;
    }
    // Both halves are needed. The flash alone would not show an erase of a chip that is already
    // erased, and the instructions alone would not show that the content is still the one copied
    // at the start.
    bool ChipUntouched() const {
        return chip->Instructions().empty() && chip->Flash() == untouchedFlash;
    }

    // A HEX file of 16-byte records holding image[0] to image[size - 1] from address 0.
    QString WriteHexFile(const QString& name, const std::vector<std::uint8_t>& image) {
        // Each record is a colon, the byte count, the address in two bytes, type 00, the data and
        // a checksum. The address field limits the image to 65536 bytes.
        QByteArray text;
        const auto pair = [&text](unsigned value) {
            // The added 100 hex forces three digits, of which the first is cut off, so a leading
            // zero survives: 5 becomes "105" and then "05".
            text += QByteArray::number((value & 0xFF) | 0x100, 16).mid(1).toUpper();
        };
        for (std::size_t address = 0; address < image.size(); address += 16) {
            // The last record holds what is left: an image of 737 bytes gives 46 records of 16
            // bytes and one of a single byte at address 02E0.
            const std::size_t count = std::min<std::size_t>(16, image.size() - address);
            std::vector<unsigned> record{static_cast<unsigned>(count),
                                         static_cast<unsigned>(address >> 8),
                                         static_cast<unsigned>(address & 0xFF), 0};
            for (std::size_t i = 0; i < count; ++i) record.push_back(image[address + i]);
            unsigned sum = 0;
            text += ':';
            for (const unsigned value : record) {
                pair(value);
                sum += value;
            }
            // The checksum brings the sum of the record's bytes to 0 modulo 256. For count 01,
            // address 02E0, type 00 and data 61 the sum is 144 hex, so BC is written. Where the
            // sum already ends in 00, the value 100 hex is cut to 00 by pair.
            pair(0x100 - (sum & 0xFF));
            text += "\r\n";
        }
        text += ":00000001FF\r\n";
        const QString path = QDir(workingDirectory.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and with that written out, when the function returns; the upload
        // that follows reads it complete.
        file.write(text);
        return path;
    }

    std::unique_ptr<ChipModel> chip;
    Flash untouchedFlash{};
    std::vector<int> positions;
};

// One program and the number of 32-byte pages it takes. The page of the highest address is that
// address divided by 32, so 73 lies on page 2 and needs 3 pages, and 981 lies on page 30 and needs
// 31.
struct ProgramCase {
    const char* name;
    int pages;  // up to the page of the file's highest address
};

// GoogleTest finds this function by its parameter type and names the case in a failure. Without it
// the raw bytes of the struct would be printed.
void PrintTo(const ProgramCase& program, std::ostream* out) {
    *out << program.name;
}

class UploadProgram : public UploadTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(UploadProgram, PutsTheFileIntoTheChipByteForByte) {
    const QString path = AvrFixture(GetParam().name) + QStringLiteral(".hex");
    UploadFile(path);

    EXPECT_EQ(Status(), "   ok");
    // The text after << is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(chip->Violations().empty()) << chip->Violations().front();
    const Flash expected = ChipImage(GetParam().name);
    // The comparison covers the whole flash and not just the program, so the bytes behind the
    // program must match the image too.
    for (std::size_t address = 0; address < expected.size(); ++address) {
        ASSERT_EQ(chip->Flash()[address], expected[address]) << "address " << address;
    }
    EXPECT_TRUE(chip->Running());
    const int pages = GetParam().pages;
    EXPECT_EQ(chip->Count(ChipModel::Kind::WritePage), pages);
    EXPECT_EQ(window->ProgressBar2->maximum(), pages);
    // One step per page and then back to the start: for blink 1, 2, 3, 0.
    std::vector<int> expectedPositions = Range(1, pages);
    expectedPositions.push_back(0);
    EXPECT_EQ(positions, expectedPositions);
    EXPECT_EQ(Memo1Lines(), FixtureListing(GetParam().name));
    // Raised once and given back once, in this order. A single true would mean that the program
    // keeps the raised priority after the pass.
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    const SimBoard::PortState port = SimBoard::State();
    EXPECT_TRUE(port.dtr && port.rts && port.txdBreak);
    EXPECT_FALSE(window->Timer1.isActive());
}

// Highest addresses 73 and 981.
INSTANTIATE_TEST_SUITE_P(Attiny13Programs, UploadProgram,
                         ::testing::Values(ProgramCase{"blink", 3}, ProgramCase{"large", 31}),
                         [](const ::testing::TestParamInfo<ProgramCase>& program) {
                             return std::string(program.param.name);
                         });

// Runs the pass three times on one chip: Upload, then Reload twice. Word 382 is the bytes 764 and
// 765, and it must jump to the same word as the jump at word 0, although its offset differs
// because it starts elsewhere.
TEST_F(UploadTest, ReloadWritesTheFileAgainWithItsEntryJumpAtWord382) {
    UploadFile(AvrFixture("large.hex"));
    ASSERT_EQ(Status(), "   ok");
    // The model keeps the instructions of its whole life; this count separates the upload's from
    // those of the first Reload.
    const std::size_t firstPass = chip->Instructions().size();
    // Emptied so that the status and the listing checked below come from Reload and are not left
    // over from the upload.
    window->Edit6->clear();
    window->Memo1->clear();

    ClickReload();
    EXPECT_EQ(Status(), "   ok");
    EXPECT_EQ(Memo1Lines(), FixtureListing("large"));
    EXPECT_TRUE(chip->Violations().empty()) << chip->Violations().front();
    Flash expected = ChipImage("large");
    const unsigned entry = WordAt(expected, 0);
    ASSERT_EQ(entry & 0xF000, 0xC000u) << "the program starts with an RJMP";
    const unsigned patch = WordAt(chip->Flash(), 382);
    EXPECT_EQ(patch & 0xF000, 0xC000u);
    EXPECT_EQ(RjmpTarget(382, patch), RjmpTarget(0, entry));
    // The two patched bytes were checked above by their jump target. They are taken over from the
    // chip so that the comparison below covers the other 1022 bytes.
    expected[764] = chip->Flash()[764];
    expected[765] = chip->Flash()[765];
    EXPECT_EQ(chip->Flash(), expected) << "only word 382 differs from the file";

    // Must be a copy, as the model's own list grows with the next Reload. The second Reload has to
    // add as many instructions as the first, with the same bytes, so patching twice does not
    // change the result.
    const std::vector<ChipModel::Instruction> all = chip->Instructions();
    ClickReload();
    ASSERT_EQ(chip->Instructions().size(), all.size() + (all.size() - firstPass));
    for (std::size_t i = 0; i < all.size() - firstPass; ++i) {
        ASSERT_EQ(chip->Instructions()[all.size() + i].bytes, all[firstPass + i].bytes)
            << "instruction " << i << " of the second Reload";
    }
}

// A file made up for one edge of the patch: the two bytes of its word 0, its last address, and
// what Reload must leave at 764 and 765. The last address decides whether page 23 belongs to the
// file at all.
struct ReloadCase {
    const char* name;
    std::uint8_t entryLow, entryHigh;
    int lastAddress;
    bool page23Written;
    std::uint8_t chip764, chip765;
    const char* status;
};

void PrintTo(const ReloadCase& reload, std::ostream* out) {
    *out << reload.name;
}

class ReloadEntryJump : public UploadTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(ReloadEntryJump, PatchesWord382AndWritesItWithPage23) {
    const ReloadCase& reload = GetParam();
    std::vector<std::uint8_t> image(static_cast<std::size_t>(reload.lastAddress + 1));
    // As 5 is odd, 256 bytes in a row all differ, so a shifted or swapped byte would show. Bytes
    // 764 and 765 become ED and F2, which tells the file's own content from a patch and from the
    // erased FF.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 1);
    image[0] = reload.entryLow;
    image[1] = reload.entryHigh;
    UploadFile(WriteHexFile(QStringLiteral("entry.hex"), image));
    ASSERT_EQ(Status(), "   ok");
    // The search for the page write below begins here, because the upload before may have written
    // page 23 as well.
    const std::size_t firstPass = chip->Instructions().size();

    ClickReload();
    EXPECT_EQ(Status(), reload.status);
    EXPECT_TRUE(chip->Violations().empty()) << chip->Violations().front();
    bool page23 = false;
    for (std::size_t i = firstPass; i < chip->Instructions().size(); ++i) {
        // 4C is the write-page instruction and 0170 its word address: 368 = 23 * 16 words, or byte
        // 736. Looking for the instruction itself tells a page that was not written from one
        // written with FF.
        page23 |=
            chip->Instructions()[i].bytes == std::array<std::uint8_t, 4>{0x4C, 0x01, 0x70, 0x00};
    }
    EXPECT_EQ(page23, reload.page23Written);
    EXPECT_EQ(chip->Flash()[764], reload.chip764);
    EXPECT_EQ(chip->Flash()[765], reload.chip765);
}

// The patch bytes follow from the target. C1C1 at word 0 jumps to 0 + 449 + 1 = 450; from word 382
// that is an offset of 450 - 383 = 67 = 43 hex, so C043 is stored as 43 C0. Without an RJMP at
// word 0 there is no target to copy, the file's own bytes stay, and the status says so.
INSTANTIATE_TEST_SUITE_P(
    Files, ReloadEntryJump,
    ::testing::Values(
        // Word 382 lies on page 23, bytes 736 to 767: below 736 the patch stays in memory.
        ReloadCase{"PageBelowPatch", 0x09, 0xC0, 735, false, 0xFF, 0xFF, "   ok"},
        ReloadCase{"PageWithPatch", 0x09, 0xC0, 736, true, 0x8B, 0xCE, "   ok"},
        ReloadCase{"TargetAbove382", 0xC1, 0xC1, 800, true, 0x43, 0xC0, "   ok"},
        ReloadCase{"NoRjmpAtWordZero", 0x00, 0x00, 800, true, (764 * 5 + 1) & 0xFF,
                   (765 * 5 + 1) & 0xFF, "ok o. RJMP"}),
    [](const ::testing::TestParamInfo<ReloadCase>& reload) {
        return std::string(reload.param.name);
    });

// The same start is asked of both buttons. The flag decides whether a dialog comes up in between
// and whether a file must have been loaded before.
struct ButtonCase {
    const char* name;
    bool reload;
};

void PrintTo(const ButtonCase& button, std::ostream* out) {
    *out << button.name;
}

class CommonStart : public UploadTest, public ::testing::WithParamInterface<ButtonCase> {};

// Three lines go on before anything else happens, and with Upload even before the dialog opens.
// They are therefore checked from inside the open dialog too.
TEST_P(CommonStart, SwitchesRtsDtrAndTxdBreakOnInThisOrderBeforeTheWrite) {
    const QString path = AvrFixture("blink.hex");
    // Reload needs a file from an earlier load; this pass also leaves the lines on, so they are
    // switched off after it.
    if (GetParam().reload) UploadFile(path);
    // Lines off, as the terminal may leave them.
    SerialLine::LineRts(0);
    SerialLine::LineDtr(0);
    SerialLine::LineTxd(0);
    // Cleared after the lines went off, so that the first record is the button's own first change.
    SimBoard::ClearRecords();

    std::vector<std::string> whileDialogOpen;
    if (GetParam().reload) {
        ClickReload();
    } else {
        WhenFileDialog([&](QFileDialog& dialog) {
            // Takes the changes up to this moment and not just three of them, so an extra change
            // before the dialog would be noticed.
            whileDialogOpen = FirstLineChanges(SimBoard::LineChanges().size());
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            // QFileDialog makes accept() protected, while the base class QDialog has it public;
            // the call through the base still reaches the file dialog's own version.
            static_cast<QDialog&>(dialog).accept();
        });
        ClickUpload();
        EXPECT_EQ(whileDialogOpen, kCommonStart) << "the lines while the dialog is open";
    }
    ASSERT_EQ(Status(), "   ok");
    // The fourth change must belong to the write. Any further switching between the common start
    // and the write would push "RTS off" out of this place.
    std::vector<std::string> startThenWrite = kCommonStart;
    startThenWrite.push_back("RTS off");
    EXPECT_EQ(FirstLineChanges(4), startThenWrite) << "the write's first RTS off follows at once";
}

INSTANTIATE_TEST_SUITE_P(Buttons, CommonStart,
                         ::testing::Values(ButtonCase{"Upload", false}, ButtonCase{"Reload", true}),
                         [](const ::testing::TestParamInfo<ButtonCase>& button) {
                             return std::string(button.param.name);
                         });

// A cancel comes after the lines are switched on but before the priority is raised, so the three
// changes stay the only ones and no priority request is recorded.
TEST_F(UploadTest, CancelledDialogLeavesTheChipUntouched) {
    WhenFileDialog([](QFileDialog& dialog) {
        // With no file chosen yet the name field offers the pattern itself; the last part of the
        // path is compared, as the folder in front varies.
        EXPECT_EQ(dialog.selectedFiles().value(0).section(QLatin1Char('/'), -1),
                  QStringLiteral("*.hex"));
        dialog.reject();
    });
    ClickUpload();
    EXPECT_EQ(Status(), "Abbruch");
    EXPECT_TRUE(ChipUntouched());
    EXPECT_TRUE(SimBoard::PriorityRequests().empty());
    EXPECT_EQ(FirstLineChanges(SimBoard::LineChanges().size()), kCommonStart);

    ClickReload();
    EXPECT_EQ(Status(), "keine Datei") << "no file was ever chosen";
    EXPECT_TRUE(ChipUntouched());
}

// A cancel must drop neither the listing nor the remembered file. Reload afterwards writes the
// file of the load before it.
TEST_F(UploadTest, CancelledDialogKeepsTheFileOfTheLastLoadForReload) {
    UploadFile(AvrFixture("blink.hex"));
    ASSERT_EQ(Status(), "   ok");
    const QString listing = window->Memo1->toPlainText();
    const std::size_t instructions = chip->Instructions().size();

    WhenFileDialog([](QFileDialog& dialog) { dialog.reject(); });
    ClickUpload();
    EXPECT_EQ(Status(), "Abbruch");
    EXPECT_EQ(chip->Instructions().size(), instructions) << "a cancel writes nothing";
    EXPECT_EQ(window->Memo1->toPlainText(), listing);

    window->Memo1->clear();
    ClickReload();
    EXPECT_EQ(Status(), "   ok");
    EXPECT_EQ(Memo1Lines(), FixtureListing("blink"));
    EXPECT_GT(chip->Instructions().size(), instructions);
    const Flash expected = ChipImage("blink");
    // The 74 bytes are the addresses 0 to 73 of blink, the file's own content.
    for (std::size_t address = 0; address < 74; ++address) {
        ASSERT_EQ(chip->Flash()[address], expected[address]) << "address " << address;
    }
}

// One kind of unusable file. The status is the short text for the narrow field, the reason a part
// of the longer text in the message box.
struct LoadFailureCase {
    const char* name;
    // The file to choose, made in the working folder; empty where the system has no such thing.
    std::function<QString(const QDir& folder)> make;
    const char* status;
    const char* reason;  // part of the message box's text
};

void PrintTo(const LoadFailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class UploadLoadFailure : public UploadTest,
                          public ::testing::WithParamInterface<LoadFailureCase> {};

// A good file is loaded first, so that there is a listing and an image to lose. The bad file must
// then leave both as they were, besides writing nothing.
TEST_P(UploadLoadFailure, WritesNothingAndSaysWhy) {
    UploadFile(AvrFixture("blink.hex"));
    const QString listing = window->Memo1->toPlainText();
    // A copy of the loaded image, compared after the failed load: a refused file must not replace
    // it even in part.
    const auto image = HexImage::FlashImage;
    SimBoard::ClearRecords();
    // A new chip in place of the one the first upload wrote. Its flash is copied again, since
    // ChipUntouched compares with untouchedFlash and would otherwise see the old chip's content.
    chip = std::make_unique<ChipModel>();
    chip->Attach();
    untouchedFlash = chip->Flash();

    const QString file = GetParam().make(QDir(workingDirectory.path()));
    // Ends this case before a dialog or a message box is announced that would then not come.
    if (file.isEmpty()) GTEST_SKIP() << "this system has no " << GetParam().name;
    ChooseFile(file);
    WhenMessageBox();
    {
        // The inner braces limit the guard to the click. A load that hangs on a pipe or a device
        // is ended with this name instead of blocking the whole test program.
        const HangGuard guard(std::string("Upload of a ") + GetParam().name,
                              std::chrono::seconds(20));
        ClickUpload();
    }
    EXPECT_EQ(Status(), GetParam().status);
    EXPECT_TRUE(ChipUntouched());
    EXPECT_TRUE(SimBoard::PriorityRequests().empty());
    EXPECT_EQ(window->Memo1->toPlainText(), listing);
    EXPECT_EQ(HexImage::FlashImage, image);
    ASSERT_EQ(messageBoxTexts.size(), 1u);
    EXPECT_NE(messageBoxTexts[0].find(GetParam().reason), std::string::npos) << messageBoxTexts[0];
}

#ifndef _WIN32
// Returns an empty path when the pipe cannot be made, which the callers take as a skip or a
// failure. mkfifo also fails if the name is already taken, so whatever stood there must be removed
// first.
QString MadePipe(const QDir& folder, const char* name) {
    const QString path = folder.filePath(QLatin1String(name));
    return mkfifo(path.toLocal8Bit().constData(), 0600) == 0 ? path : QString();
}
#endif

// The paths are made by functions that run inside the test, as the working folder does not exist
// before it. In the case of the file that is too large, address 0400 is 1024, the first one behind
// the flash's 0 to 1023.
const std::vector<LoadFailureCase> kLoadFailureCases{
    LoadFailureCase{"Missing",
                    [](const QDir& folder) { return folder.filePath(QStringLiteral("fehlt.hex")); },
                    "Datei fehlt", "gibt es nicht"},
#ifndef _WIN32  // Windows has neither pipes nor devices in its file system.
    // Opened as a file, it would hold the window until a writer came.
    LoadFailureCase{"Pipe", [](const QDir& folder) { return MadePipe(folder, "pipe.hex"); }, "Pipe",
                    "ist eine Pipe (FIFO)"},
    // Read as a file, it would never end.
    LoadFailureCase{"Device", [](const QDir&) { return QStringLiteral("/dev/zero"); }, "Gerät",
                    "ist ein Gerät"},
#endif
    LoadFailureCase{"Refused", [](const QDir&) { return HexFixture("refused_no_end.hex"); },
                    "ungültig", "Zeile 3"},
    // Written, it would erase the chip and write one erased page.
    LoadFailureCase{"WithoutData", [](const QDir&) { return HexFixture("end_only.hex"); },
                    "keine Daten", "ohne ein einziges Datenbyte"},
    // Written, the changed byte would go into the chip unnoticed.
    LoadFailureCase{"WrongChecksum",
                    [](const QDir&) { return HexFixture("refused_flipped_byte.hex"); }, "ungültig",
                    "Zeile 7: Prüfsumme EF, erwartet EE"},
    // Written, its last byte would wrap onto the chip's first page.
    LoadFailureCase{"LargerThanTheFlash",
                    [](const QDir&) { return HexFixture("refused_1025_bytes.hex"); }, "ungültig",
                    "Zeile 65: Adresse 0400 liegt hinter dem Flash des ATtiny13 (1024 Bytes)"},
    // Written, its EEPROM bytes would overwrite the start of the flash.
    LoadFailureCase{"EepromSection",
                    [](const QDir&) { return HexFixture("refused_eeprom_section.hex"); },
                    "ungültig", "Typ 04"}};

INSTANTIATE_TEST_SUITE_P(Files, UploadLoadFailure, ::testing::ValuesIn(kLoadFailureCases),
                         [](const ::testing::TestParamInfo<LoadFailureCase>& failure) {
                             return std::string(failure.param.name);
                         });

// Reload reads the file from the disk again, so the same path is checked after the file was
// removed, after a folder took its name and, where pipes exist, after a pipe did. The one good
// upload in between must remain the only pass.
TEST_F(UploadTest, ReloadWithoutAUsableFileWritesNothing) {
    ClickReload();
    EXPECT_EQ(Status(), "keine Datei") << "nothing loaded yet";
    EXPECT_TRUE(ChipUntouched());

    const QString path = QDir(workingDirectory.path()).filePath(QStringLiteral("program.hex"));
    ASSERT_TRUE(QFile::copy(AvrFixture("blink.hex"), path));
    UploadFile(path);
    ASSERT_EQ(Status(), "   ok");
    const std::size_t instructions = chip->Instructions().size();

    ASSERT_TRUE(QFile::remove(path));
    WhenMessageBox();
    ClickReload();
    EXPECT_EQ(Status(), "Datei fehlt");

    ASSERT_TRUE(QDir(workingDirectory.path()).mkdir(QStringLiteral("program.hex")));
    WhenMessageBox();
    ClickReload();
    EXPECT_EQ(Status(), "Ordner");

#ifndef _WIN32  // Windows has no pipes in its file system.
    // A pipe in the file's place would hold the window in the open until a writer came.
    ASSERT_TRUE(QDir(workingDirectory.path()).rmdir(QStringLiteral("program.hex")));
    ASSERT_FALSE(MadePipe(QDir(workingDirectory.path()), "program.hex").isEmpty());
    WhenMessageBox();
    {
        const HangGuard guard("Reload of a pipe", std::chrono::seconds(20));
        ClickReload();
    }
    EXPECT_EQ(Status(), "Pipe");
    // One box each for the missing file, the folder and the pipe. The very first Reload, with
    // nothing chosen yet, tells its state in the status field alone.
    ASSERT_EQ(messageBoxTexts.size(), 3u);
    EXPECT_NE(messageBoxTexts[2].find("ist eine Pipe"), std::string::npos) << messageBoxTexts[2];
#else
    ASSERT_EQ(messageBoxTexts.size(), 2u);
#endif
    EXPECT_NE(messageBoxTexts[0].find("gibt es nicht"), std::string::npos) << messageBoxTexts[0];
    EXPECT_NE(messageBoxTexts[1].find("ist ein Ordner"), std::string::npos) << messageBoxTexts[1];
    // Neither instructions nor priority requests were added since the good upload; the one pair
    // below is from that pass.
    EXPECT_EQ(chip->Instructions().size(), instructions);
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
}

TEST_F(UploadTest, WithoutAPortShowsTheListingButWritesNothing) {
    SimBoard::SetPortPresent(5, false);
    WhenMessageBox();  // why COM5 did not open
    // The items are counted from 0, so index 4 is COM5. Choosing a port that does not open leaves
    // the window with no open port rather than with COM3.
    window->ComItems[4]->trigger();
    ASSERT_FALSE(SimBoard::State().open);
    SimBoard::ClearRecords();

    UploadFile(AvrFixture("blink.hex"));
    EXPECT_EQ(Status(), "kein Port");
    // The file is loaded and listed before the port is looked at, so a program can be read without
    // a board.
    EXPECT_EQ(Memo1Lines(), FixtureListing("blink"));
    EXPECT_TRUE(ChipUntouched());
    EXPECT_TRUE(SimBoard::PriorityRequests().empty());
    EXPECT_TRUE(positions.empty());
}

// An error in the middle of a pass must still clean up: the priority goes back and the progress
// bar returns to 0.
TEST_F(UploadTest, PortDyingMidPassEndsThePass) {
    SimBoard::FailAfterOperations(6000);  // on page 1
    UploadFile(AvrFixture("large.hex"));
    EXPECT_EQ(Status(), "Portfehler");
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    // Page 0 was finished, which moved the bar to 1; the port failed during the page after it.
    EXPECT_EQ(positions, (std::vector<int>{1, 0}));
    EXPECT_EQ(chip->Count(ChipModel::Kind::WritePage), 1);
    EXPECT_EQ(SerialLine::PortUsable(), 0);
}

// One way in which time runs wrong: a single long pause, or line calls that are slow throughout. A
// value of 0 switches that fault off. An empty list of explanations means that no box may appear.
struct TimingFaultCase {
    const char* name;
    double stallMillis;     // after the 600th DTR on, on page 1
    double lineCallMillis;  // every line call
    const char* status;
    std::vector<const char*> explained;  // in the message box; none: no box
    bool chipTouched;
};

void PrintTo(const TimingFaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class UploadTimingFault : public UploadTest,
                          public ::testing::WithParamInterface<TimingFaultCase> {};

TEST_P(UploadTimingFault, EndsThePassAndSaysWhyAndWhatTheChipHolds) {
    const TimingFaultCase& fault = GetParam();
    int dtrOns = 0;
    SimBoard::SetLineObserver([&](const SimBoard::LineChange& change) {
        // The observer also has to feed the chip model; without this call the model would miss the
        // line changes and the write would have no chip.
        chip->Observe(change);
        // The count stands behind the test for DTR on, so other changes do not raise it. It equals
        // 600 exactly once, so the stall comes once and the repeated steps after it run
        // undisturbed.
        if (change.line == PortPlatform::Line::Dtr && change.on && ++dtrOns == 600 &&
            fault.stallMillis > 0)
            SimBoard::StallAfterLineChanges(1, fault.stallMillis);
    });
    SimBoard::SetLineCallMillis(fault.lineCallMillis);
    ChooseFile(AvrFixture("large.hex"));
    if (!fault.explained.empty()) WhenMessageBox();
    ClickUpload();

    EXPECT_EQ(Status(), fault.status);
    // An unexpected box fails here too: the count must be 0 where nothing is to be explained.
    ASSERT_EQ(messageBoxTexts.size(), fault.explained.empty() ? 0u : 1u);
    for (const char* explained : fault.explained)
        EXPECT_NE(messageBoxTexts[0].find(explained), std::string::npos) << messageBoxTexts[0];
    // Without a box the pass must have succeeded in spite of the fault, so the chip holds the
    // whole file.
    if (fault.explained.empty()) {
        const std::vector<std::uint8_t> file =
            ChipFlashOfHexFile(AvrFixture("large.hex").toStdString());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), chip->Flash().begin()));
    } else if (fault.chipTouched) {
        EXPECT_LT(chip->Count(ChipModel::Kind::WritePage), 31);
    } else {
        EXPECT_TRUE(ChipUntouched());
    }
    EXPECT_EQ(window->ProgressBar2->value(), 0);
    // Holds for both faults: even where the port is found too slow and the chip gets no
    // instruction, the priority was raised before and must be given back.
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    const SimBoard::PortState port = SimBoard::State();
    EXPECT_TRUE(port.dtr && port.rts && port.txdBreak);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadTimingFault,
    ::testing::Values(
        // The chip left programming; the pass took it through the reset steps again.
        TimingFaultCase{"MachineStalled", 3.85, 0.0, "ok, 1 Auss.", {}, true},
        // The window's signal recorder reads the virtual clock once per call, which costs it a
        // few microseconds.
        TimingFaultCase{"PortTooSlow",
                        0.0,
                        1.0,
                        "zu langsam",
                        {"Die DTR- und Break-Aufrufe dieses Ports brauchen je 1.0",
                         "der Chip ist unverändert", "Hauptplatine", "PCIe"},
                        false}),
    [](const ::testing::TestParamInfo<TimingFaultCase>& fault) {
        return std::string(fault.param.name);
    });

// The field is 73 pixels wide: a status longer than that would show cut off.
TEST_F(UploadTest, EveryStatusTextFitsTheStatusField) {
    std::vector<std::string_view> texts{kStatusRunning};
    using HexImage::LoadOutcome;
    // The outcomes are listed by hand. A new one is measured against the field only when it is
    // added here.
    for (const LoadOutcome outcome :
         {LoadOutcome::Cancelled, LoadOutcome::NoFileChosen, LoadOutcome::Missing,
          LoadOutcome::NoPermission, LoadOutcome::Folder, LoadOutcome::Pipe, LoadOutcome::Device,
          LoadOutcome::SpecialFile, LoadOutcome::Refused, LoadOutcome::NoData,
          LoadOutcome::ReadError})
        texts.push_back(StatusText(outcome));
    for (const WriteOutcome outcome :
         {WriteOutcome::Written, WriteOutcome::NoPort, WriteOutcome::PortFailed,
          WriteOutcome::PortTooSlow, WriteOutcome::Stalled, WriteOutcome::LinesTooSlow})
        texts.push_back(StatusText(outcome));
    texts.push_back(ReloadStatusText(WriteOutcome::Written, false));
    WriteResult recovered;
    // Twenty stands for a number of two digits, which needs more room than the single stall of the
    // other test.
    recovered.stallsRecovered = 20;
    // The list holds views and not strings, so a text built at run time needs a variable that
    // lives until the loop below is done. The same goes for stoppedLate.
    const std::string manyStalls = WindowStatusText(recovered, true);
    texts.push_back(manyStalls);
    const std::string stoppedLate = StoppedStatusText(true, 30, 31);
    texts.push_back(stoppedLate);

    QLineEdit& field = *window->Edit6;
    for (const std::string_view text : texts) {
        // A view need not end in a zero byte, so its length is passed. The texts are UTF-8:
        // "Gerät" has more bytes than characters.
        const QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        field.setText(shown);
        field.setCursorPosition(0);
        // A point just inside the first character, taken while the cursor stands in front of it
        // and the text is not scrolled. If the same point still belongs to position 0 with the
        // cursor at the end, nothing has moved and the whole text is visible.
        const QPoint firstCharacter =
            field.inputMethodQuery(Qt::ImCursorRectangle).toRect().center() + QPoint(1, 0);
        // With the cursor at the end, a text wider than the field scrolls its start away.
        field.end(false);
        EXPECT_EQ(field.cursorPositionAt(firstCharacter), 0)
            << "\"" << text << "\" is wider than the field";
        EXPECT_LE(field.fontMetrics().horizontalAdvance(shown), field.width()) << text;
    }
}

// Input reaches the window in three ways during one Reload: as queued mouse and key events, as
// actions and clicks made from within the run, and from a timer. None of it may start a second
// pass, change the port, the tab or the text, or close the window.
TEST_F(UploadTest, InputDuringARunIsHeldBack) {
    UploadFile(AvrFixture("blink.hex"));
    ASSERT_EQ(Status(), "   ok");
    SimBoard::ClearRecords();
    // Programming Enable is sent once in a pass that runs through undisturbed, so its count tells
    // how many passes there were; exactly one may be added.
    const std::size_t passes =
        static_cast<std::size_t>(chip->Count(ChipModel::Kind::ProgrammingEnable));
    // The history of port settings. If it is unchanged afterwards, the port was not set up again,
    // not even with the same values.
    const std::vector<std::string> modes = SimBoard::ConfiguredModes();

    // Queued before the run, handled at its first message point.
    PostClick(window->Upload, window->Upload->rect().center());
    PostClick(window->Button7, window->Button7->rect().center());
    PostClick(window->TabControl1Tabs, window->TabControl1Tabs->tabRect(kTerminalTab).center());
    PostKey(window->MemoTextOut, Qt::Key_X, QStringLiteral("x"));
    // Runs when the run first lets messages through. Here the handlers are called directly, so
    // holding back queued mouse and key events would not be enough.
    QTimer::singleShot(0, [this] {
        window->ComItems[4]->trigger();
        window->beenden1->trigger();
        QTest::mouseClick(window->Button7, Qt::LeftButton);
        QTest::keyClick(window->MemoTextOut, Qt::Key_Y);
    });
    // An interval of 0 fires whenever messages are handled, so the poll tries to send during the
    // pass as often as it can.
    window->Timer2.start(0);  // the start-up poll, had it still been running

    ClickReload();
    EXPECT_EQ(Status(), "   ok");
    EXPECT_EQ(static_cast<std::size_t>(chip->Count(ChipModel::Kind::ProgrammingEnable)),
              passes + 1);
    EXPECT_TRUE(chip->Violations().empty()) << chip->Violations().front();
    EXPECT_TRUE(SimBoard::ReceivedValues().empty()) << "no byte went out on the port";
    EXPECT_EQ(SimBoard::State().device, "COM3");
    EXPECT_EQ(SimBoard::State().baudRate, 9600u);
    EXPECT_EQ(SimBoard::ConfiguredModes(), modes);
    EXPECT_EQ(window->TabControl1Tabs->currentIndex(), kUploadTab);
    EXPECT_TRUE(window->MemoTextOut->toPlainText().isEmpty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->ComItems[2]->isChecked());
    EXPECT_FALSE(window->ComItems[4]->isChecked());
    // Locking the menu for the length of the run would be one way to hold it back; after the run
    // the items must be usable again.
    for (const QAction* item : window->ComItems) EXPECT_TRUE(item->isEnabled());

    // After the run the same input is handled again.
    QTRY_VERIFY(!SimBoard::ReceivedValues().empty());  // the poll's first command
    // The poll has to stop before the records are cleared, or its bytes would stand beside the x
    // that the last line expects alone.
    window->Timer2.stop();
    SimBoard::ClearRecords();
    PostKey(window->MemoTextOut, Qt::Key_X, QStringLiteral("x"));
    QTRY_COMPARE(SimBoard::ReceivedValues(), std::vector<std::uint8_t>{'x'});
}

// The state of the run at the moment a posted event was handled.
struct Moment {
    std::size_t lineChanges;
    std::size_t priorityRequests;
    std::string status;
    bool listingShown;
    // The two defaults let the test after the dialog fill in four values and leave out those it
    // does not check.
    bool dtr = false;
    double millis = 0.0;  // on the pass's clock
};

// Messages go through after the load, then during the pass only between two bytes, when DTR
// is off and a wait cannot lift RES, and at least every few milliseconds of the pass.
TEST_F(UploadTest, MessagesGoThroughAfterTheLoadAndBetweenBytesOnly) {
    UploadFile(AvrFixture("large.hex"));
    window->Memo1->clear();
    SimBoard::ClearRecords();
    // The two lists run in parallel: entry i of postedAt is the time at which the event behind
    // moments[i] was posted. That holds because events are handled in the order of posting.
    std::vector<double> postedAt;
    std::vector<Moment> moments;
    const auto remember = [this, &moments] {
        moments.push_back({SimBoard::LineChanges().size(), SimBoard::PriorityRequests().size(),
                           Status(), !window->Memo1->toPlainText().isEmpty(), SimBoard::State().dtr,
                           SerialLine::ClockMillis()});
    };
    // Posted before the click, then at line changes in the preparation, in Programming
    // Enable, in the middle of a byte of the first page and in the middle of the pages.
    postedAt.push_back(SerialLine::ClockMillis());
    // Queued before the click, so it is handled at the first point where the run lets messages
    // through, which must be after the load and before the pass.
    QTimer::singleShot(0, remember);
    std::size_t changes = 0;
    // The counter starts together with the cleared records and includes the button's own three
    // changes. Change 4 is therefore the first one of the preparation.
    SimBoard::SetLineObserver([&](const SimBoard::LineChange& change) {
        chip->Observe(change);
        ++changes;
        if (changes == 4 || changes == 30 || changes == 3001 || changes == 60017) {
            postedAt.push_back(SerialLine::ClockMillis());
            QTimer::singleShot(0, remember);
        }
    });

    ClickReload();
    ASSERT_EQ(Status(), "   ok");
    // Five moments: the one queued before the click and the four posted at line changes.
    QTRY_COMPARE(moments.size(), 5u);
    constexpr std::size_t kHandlerLines = 3;  // RTS, DTR, TXD break on
    EXPECT_EQ(moments[0].lineChanges, kHandlerLines);
    EXPECT_EQ(moments[0].priorityRequests, 0u);
    EXPECT_EQ(moments[0].status, " ");
    EXPECT_TRUE(moments[0].listingShown);
    constexpr std::size_t kPreparationAndResetPulse = 5 + 6;
    // 3 + 5 + 6 = 14. The event was posted at change 4 but handled after change 14, so the waits
    // of the preparation let no messages through.
    EXPECT_EQ(moments[1].lineChanges, kHandlerLines + kPreparationAndResetPulse)
        << "before the first byte, after the preparation's waits";
    // Starts at 1 because moment 0 lies before the pass, where no priority had been requested yet.
    for (std::size_t late = 1; late < moments.size(); ++late) {
        EXPECT_EQ(moments[late].priorityRequests, 1u) << late << ": during the pass";
        EXPECT_EQ(moments[late].status, " ") << late;
        EXPECT_FALSE(moments[late].dtr) << late;
        // A check every 20 ms, before a byte: at worst after one more byte and a page's end.
        if (late >= 2) {
            // The 35 ms are the 20 ms between two checks plus room for a byte and the end of a
            // page. Moment 1 is left out, as it has to wait for the end of the preparation.
            EXPECT_LT(moments[late].millis - postedAt[late], 35.0) << late;
        }
    }
    EXPECT_GT(moments[4].lineChanges, 60017u);
}

// A signal is sent to the program itself, at the moment it comes.
enum class StopInput { Escape, CloseWindow, Terminate, Hangup };

// One way to stop a pass and the point at which it comes. The value erased tells on which side of
// the chip erase that point lies; message, status and flash content all depend on it.
struct StopCase {
    const char* name;
    StopInput input;
    std::size_t atLineChange;  // 0: queued before the click
    bool erased;
    const char* message;  // its end, after the pages
};

void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class UploadStop : public UploadTest, public ::testing::WithParamInterface<StopCase> {};

// Escape and the window's close button stop the pass between two bytes, with the lines at
// rest and the priority back, and tell what the chip now holds; a close then closes.
TEST_P(UploadStop, EndsThePassBetweenTwoBytesAndSaysWhatTheChipHolds) {
    const StopCase& stop = GetParam();
    UploadFile(AvrFixture("large.hex"));  // the chip runs a program: its flash is not erased
    ASSERT_EQ(Status(), "   ok");
    const Flash before = chip->Flash();
    // The upload before has already written its 31 pages, and the model goes on counting; the
    // difference is what the stopped Reload wrote.
    const int pagesBefore = chip->Count(ChipModel::Kind::WritePage);
    const auto press = [this, &stop] {
        switch (stop.input) {
            case StopInput::Escape:
                QTest::keyClick(window->Upload, Qt::Key_Escape);
                break;
            case StopInput::CloseWindow:
                window->close();
                break;
#ifndef _WIN32
            case StopInput::Terminate:
                std::raise(SIGTERM);
                break;
            case StopInput::Hangup:
                std::raise(SIGHUP);
                break;
#else
            case StopInput::Terminate:
            case StopInput::Hangup:
                break;
#endif
        }
    };
    // Decides how the stop is delivered in the observer below: a signal at once, a key or a close
    // through the event queue.
    const bool signal = stop.input == StopInput::Terminate || stop.input == StopInput::Hangup;
    std::size_t changes = 0;
    SimBoard::SetLineObserver([&](const SimBoard::LineChange& change) {
        chip->Observe(change);
        if (++changes != stop.atLineChange) return;
        // A signal can arrive in the middle of a byte, so it is raised right at the line change. A
        // key press or a close reaches a real window through its event loop, so these wait for the
        // next point where messages go through.
        if (signal) {
            press();
        } else {
            QTimer::singleShot(0, press);
        }
    });
    // Change 0 does not occur in the observer, whose count starts at 1, so an early stop is queued
    // here, signals included.
    if (stop.atLineChange == 0) QTimer::singleShot(0, press);
    WhenMessageBox();
    SimBoard::ClearRecords();
    ClickReload();

    const int written = chip->Count(ChipModel::Kind::WritePage) - pagesBefore;
    ASSERT_EQ(messageBoxTexts.size(), 1u);
    const std::string& message = messageBoxTexts[0];
    EXPECT_TRUE(chip->Violations().empty()) << chip->Violations().front();
    EXPECT_EQ(SimBoard::PriorityRequests(), (std::vector<bool>{true, false}));
    const SimBoard::PortState port = SimBoard::State();
    EXPECT_TRUE(port.dtr && port.rts && port.txdBreak) << "the lines at rest";
    if (stop.erased) {
        EXPECT_GT(written, 0);
        EXPECT_LT(written, 31);
        const std::string pages = std::to_string(written) + (written == 1 ? " Seite" : " Seiten");
        EXPECT_EQ(message, "Das Schreiben ist nach " + std::to_string(written) +
                               " von 31 Seiten abgebrochen; der Chip ist gelöscht und hält nur "
                               "die ersten " +
                               pages + stop.message);
        EXPECT_EQ(Status(), "Abbr. " + std::to_string(written) + "/31");
        const Flash expected = ChipImage("large");
        // Reload writes its patched word 382 with page 23. With fewer than 23 pages written, the
        // chip must match the file's plain image without the patch.
        ASSERT_LT(written, 23) << "below Reload's patched page";
        // The first address that was not written: after 20 pages it is 640. Below it the chip
        // holds the program, from there on the FF of the erase.
        const auto split = static_cast<std::size_t>(written) * 32;
        for (std::size_t address = 0; address < expected.size(); ++address) {
            ASSERT_EQ(chip->Flash()[address], address < split ? expected[address] : 0xFF)
                << "address " << address;
        }
    } else {
        EXPECT_EQ(message, std::string("Das Schreiben ist abgebrochen; ") + stop.message);
        EXPECT_EQ(Status(), "Abbruch");
        // Stopped before the erase, the chip still holds the program of the first upload.
        EXPECT_EQ(chip->Flash(), before);
    }
    // A close or a signal during the pass is not lost: the pass ends first, then the window closes
    // and writes its settings.
    if (stop.input != StopInput::Escape) {
        EXPECT_FALSE(window->isVisible()) << "the close goes on after the pass";
        EXPECT_EQ(ReadSettingsFile(), QByteArray("COM3\r\n"));
    } else {
        EXPECT_TRUE(window->isVisible());
        // Outside a pass Escape does nothing; the next pass runs to its end.
        QTest::keyClick(window->Upload, Qt::Key_Escape);
        ClickReload();
        EXPECT_EQ(Status(), "   ok");
    }
}

// The texts are the ends of the messages. After the erase they follow the number of pages, which
// the test puts in from the chip's own count.
const std::vector<StopCase> kStopCases{
    StopCase{"EscapeBeforeTheFirstByte", StopInput::Escape, 0, false, "der Chip ist unverändert."},
    StopCase{"EscapeAmidThePages", StopInput::Escape, 40000, true, " des Programms."},
    StopCase{"CloseBeforeTheFirstByte", StopInput::CloseWindow, 0, false,
             "der Chip ist unverändert."},
    StopCase{"CloseAmidThePages", StopInput::CloseWindow, 40000, true, " des Programms."},
#ifndef _WIN32  // Windows has no SIGTERM or SIGHUP to send a window.
    StopCase{"TerminateBeforeTheFirstByte", StopInput::Terminate, 0, false,
             "der Chip ist unverändert."},
    StopCase{"TerminateAmidThePages", StopInput::Terminate, 40000, true, " des Programms."},
    StopCase{"HangupAmidThePages", StopInput::Hangup, 40001, true, " des Programms."},
#endif
};

INSTANTIATE_TEST_SUITE_P(Inputs, UploadStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& stop) {
                             return std::string(stop.param.name);
                         });

// Qt's own German texts, as the program loads them at start; the filters of the loader.
TEST_F(UploadTest, OpenDialogSpeaksGermanWithHexAndAllFilesFilters) {
    ASSERT_TRUE(DesktopSettings::InstallQtGermanTexts(*QCoreApplication::instance()))
        << "qt6-translations-l10n is installed";
    // The translator is a child of the application and would stay installed for the tests that
    // follow in this process. It is looked up here so that it can be removed and deleted at the
    // end.
    QTranslator* german = QCoreApplication::instance()->findChild<QTranslator*>();
    // A window made after the texts, as the program makes it.
    CloseWindow();
    MakeWindow();
    WhenFileDialog([](QFileDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(),
                  QStringLiteral("Suchen in:"));
        const QDialogButtonBox* buttons =
            dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // Windows marks the button's key with "&".
        EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')),
                  QString::fromUtf8("Öffnen"));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(dialog.nameFilters(), (QStringList{QStringLiteral("HEX-Dateien (*.hex)"),
                                                     QStringLiteral("Alle Dateien (*)")}));
        EXPECT_EQ(dialog.selectedFiles().value(0).section(QLatin1Char('/'), -1),
                  QStringLiteral("*.hex"));
        dialog.reject();
    });
    ClickUpload();
    QCoreApplication::removeTranslator(german);
    delete german;
    EXPECT_EQ(Status(), "Abbruch");
}

// The folder of the file chosen last, in the desktop's configuration folder; the settings
// file of the working directory stays as it is.
TEST_F(UploadTest, OpenDialogStartsInTheFolderOfTheLastFileAlsoInTheNextRun) {
    UploadFile(AvrFixture("blink.hex"));
    ASSERT_EQ(Status(), "   ok");
    // Closing writes the settings; destroying the window and making a new one then stands for the
    // next start of the program.
    window->close();
    CloseWindow();
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM3\r\n"));
#ifdef Q_OS_WIN
    const QString kept = DesktopSettings::FilePath();  // in %LOCALAPPDATA%
#else
    const QString kept = qEnvironmentVariable("XDG_CONFIG_HOME") +
                         QStringLiteral("/tworra-mellik/tworra-mellik.conf");
#endif
    EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();

    MakeWindow();
    QString folder;
    WhenFileDialog([&folder](QFileDialog& dialog) {
        // Read while the dialog is open, before it is cancelled, and compared after the click has
        // returned.
        folder = dialog.directory().absolutePath();
        EXPECT_EQ(dialog.selectedFiles().value(0).section(QLatin1Char('/'), -1),
                  QStringLiteral("*.hex"));
        dialog.reject();
    });
    ClickUpload();
    EXPECT_EQ(folder, AvrFixtureDir());
}

#ifndef _WIN32  // Windows has no pipes in its file system.
// The desktop's settings file as another user may have planted it: a link to their own file
// is replaced and never written through; a pipe is neither read (which would hold the
// window's start) nor replaced.
TEST_F(UploadTest, DesktopSettingsNeverGoThroughALinkOrIntoAPipe) {
    const std::filesystem::path file = DesktopSettings::FilePath().toStdString();
    std::filesystem::create_directories(file.parent_path());
    const std::filesystem::path victim = file.parent_path() / "victim";
    // The temporary stream is closed at the end of the statement, so the text is on the disk
    // before the link points to it.
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, file);
    DesktopSettings::RememberHexFile(QStringLiteral(AVR_FIXTURE_DIR "/blink.hex"));
    // The name must now be a plain file of its own. Together with the unchanged text in victim
    // this shows that the link was replaced and not followed.
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(DesktopSettings::LastHexFolder(),
              QDir(QStringLiteral(AVR_FIXTURE_DIR)).absolutePath());
    std::ifstream victimFile(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victimFile), {}), "keep");

    // The name has to be free, as mkfifo does not replace an existing file.
    std::filesystem::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    {
        // Opening a pipe to read it waits for a writer, and none comes here; the guard turns such
        // a wait into a failure after ten seconds.
        const HangGuard guard("the settings with a pipe at their name", std::chrono::seconds(10));
        EXPECT_EQ(DesktopSettings::LastHexFolder(), QString());
        DesktopSettings::RememberHexFile(QStringLiteral(AVR_FIXTURE_DIR "/blink.hex"));
    }
    // symlink_status looks at the name itself without opening it, so the check cannot hang on the
    // pipe.
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::fifo);
    std::filesystem::remove(file);
}

#endif

// A dialog confirmed while its completion list was open leaves nothing on the screen
// during the pass.
TEST_F(UploadTest, NothingOfTheDialogStaysOnScreenDuringThePass) {
    WhenFileDialog([](QFileDialog& dialog) {
        dialog.setDirectory(AvrFixtureDir());
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, QStringLiteral("bli"));
        QCompleter* completer = name->completer();
        // A failed ASSERT inside this function leaves the function alone, not the test; the checks
        // after the click still run.
        ASSERT_NE(completer, nullptr);
        // Shown as the typing shows it once the folder is read.
        completer->complete();
        completer->popup()->show();
        ASSERT_TRUE(completer->popup()->isVisible());
        dialog.selectFile(QStringLiteral("blink.hex"));
        // Confirmed with the list still open, as a click on the dialog's button does.
        static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        ASSERT_TRUE(completer->popup()->isVisible());
    });
    std::vector<std::string> shownDuringPass;
    std::size_t changes = 0;
    SimBoard::SetLineObserver([&](const SimBoard::LineChange& change) {
        chip->Observe(change);
        // Change 20 lies in the pass itself: by the counts of the message test, the button's three
        // changes and the eleven of preparation and reset pulse are over by then.
        if (++changes != 20) return;
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            // The main window is expected to be there. Of anything else the class name is kept,
            // which tells in a failure what was left on the screen.
            if (widget != window.get() && widget->isVisible())
                shownDuringPass.push_back(widget->metaObject()->className());
        }
    });
    ClickUpload();
    EXPECT_EQ(Status(), "   ok");
    EXPECT_TRUE(shownDuringPass.empty()) << shownDuringPass.front();
}

#ifndef _WIN32
// Outside a pass, as after a click on the close button: the settings file keeps the port.
TEST_F(UploadTest, TerminationOutsideAPassClosesTheWindow) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The first round uses the window of SetUp. The second needs a new one, as the signal
        // before has closed it.
        if (window == nullptr || !window->isVisible()) MakeWindow();
        std::raise(signal);
        // The signal is raised in this thread, and the close may need the event loop; the macro
        // runs it until the window is gone or its time is up.
        QTRY_VERIFY(!window->isVisible());
        EXPECT_EQ(ReadSettingsFile(), QByteArray("COM3\r\n"));
        window.reset();
    }
}

// A logout or a shutdown sends SIGTERM whatever dialog is open: the dialog is closed as if
// cancelled, and the window closes within a second, its settings written.
enum class OpenDialog { AboutBox, RefusedFileBox, FileDialog };

struct DialogCase {
    const char* name;
    OpenDialog dialog;
};

void PrintTo(const DialogCase& row, std::ostream* out) {
    *out << row.name;
}

class TerminationWithADialog : public UploadTest,
                               public ::testing::WithParamInterface<DialogCase> {};

TEST_P(TerminationWithADialog, ClosesTheDialogAndTheWindowWithinASecond) {
    leaveUnexpectedDialogsOpen = true;
    QElapsedTimer sinceTheSignal;
    // Called from within the open dialog. The stopwatch starts right before the signal, so the
    // time to open the dialog does not count.
    const auto terminate = [&sinceTheSignal] {
        sinceTheSignal.start();
        std::raise(SIGTERM);
    };
    // Lasts for the whole test: trigger() and the click come back only once their dialog is
    // closed, so a dialog that ignores the signal would hold the test there.
    const HangGuard guard(GetParam().name, std::chrono::seconds(10));
    switch (GetParam().dialog) {
        case OpenDialog::AboutBox:
            WhenMessageBox([&terminate](QMessageBox&) { terminate(); });
            window->ber1->trigger();
            break;
        case OpenDialog::RefusedFileBox:
            ChooseFile(HexFixture("refused_no_end.hex"));
            WhenMessageBox([&terminate](QMessageBox&) { terminate(); });
            ClickUpload();
            break;
        case OpenDialog::FileDialog:
            WhenFileDialog([&terminate](QFileDialog&) { terminate(); });
            ClickUpload();
            break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 1000);
    EXPECT_LT(sinceTheSignal.elapsed(), 1000);
    // Covers the dialogs as well as the window, as one that stayed behind would keep the screen
    // occupied after a logout was asked for.
    for (const QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM3\r\n"));
    EXPECT_TRUE(ChipUntouched());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, TerminationWithADialog,
                         ::testing::Values(DialogCase{"AboutBox", OpenDialog::AboutBox},
                                           DialogCase{"RefusedFileBox", OpenDialog::RefusedFileBox},
                                           DialogCase{"FileDialog", OpenDialog::FileDialog}),
                         [](const ::testing::TestParamInfo<DialogCase>& row) {
                             return std::string(row.param.name);
                         });

// Started under nohup, or as a job in the background: the signal ignored at the start stays
// ignored while the window lives and after it.
TEST_F(UploadTest, ASignalIgnoredAtTheStartStaysIgnored) {
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        // The old window must be gone before the signal is set to be ignored, so that the new one
        // finds this state when it starts.
        window.reset();
        std::signal(signal, SIG_IGN);
        MakeWindow();
        struct sigaction whileShown {};
        // With a null pointer for the new action, sigaction changes nothing and just reports the
        // current one.
        sigaction(signal, nullptr, &whileShown);
        EXPECT_EQ(whileShown.sa_handler, SIG_IGN);
        std::raise(signal);
        // Gives a close that the signal might have queued the chance to run; without this the
        // window would be visible in either case.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        window.reset();
        // One call does two things: it returns the handler in place after the window is gone,
        // which must still be SIG_IGN, and it restores the default for the next test.
        EXPECT_EQ(std::signal(signal, SIG_DFL), SIG_IGN);
    }
}
#endif  // Windows has no SIGTERM or SIGHUP to send a window.

TEST_F(UploadTest, UploadLetsMessagesThroughAfterTheDialogWithTheNewListing) {
    std::optional<Moment> moment;
    WhenFileDialog([this, &moment](QFileDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(AvrFixture("blink.hex"));
        static_cast<QDialog&>(dialog).accept();
        // Posted after the dialog is accepted, to be handled once the handler lets messages
        // through. By then the new file must be listed, while the priority is still normal.
        QTimer::singleShot(0, [this, &moment] {
            moment = Moment{SimBoard::LineChanges().size(), SimBoard::PriorityRequests().size(),
                            Status(), !window->Memo1->toPlainText().isEmpty()};
        });
    });
    ClickUpload();
    ASSERT_TRUE(moment.has_value());
    // The button's own three changes and none of the pass.
    EXPECT_EQ(moment->lineChanges, 3u);
    EXPECT_EQ(moment->priorityRequests, 0u);
    EXPECT_TRUE(moment->listingShown);
    EXPECT_EQ(Status(), "   ok");
}

}  // namespace
