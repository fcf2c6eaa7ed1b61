// The start-up poll against the simulated board: what the board receives, when, and what
// the read-outs on the hidden interface panel show.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimerEvent>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "german_locale.h"
#include "gui_fixture.h"
#include "sim_board.h"

namespace {

constexpr std::uint8_t kPinLevels = 0x20;
constexpr std::uint8_t kAdc2 = 0x38;
constexpr std::uint8_t kAdc3 = 0x39;
// Time-out constant of port selection plus 1 ms for the one byte asked.
constexpr double kReadTimeoutMs = 301.0;
constexpr double kPauseMs = 2.0;
// The virtual counter advances a few microseconds per reading.
constexpr double kCounterSlackMs = 0.05;

std::vector<std::uint8_t> Reading(int n) {
    return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
}

// Waits use QTest::qWaitFor, the loop behind QTRY_VERIFY, whose result GoogleTest can check.

// Milliseconds on the board's counter from each received byte to the next.
std::vector<double> GapsBetweenReceivedBytes() {
    const auto& received = SimBoard::ReceivedBytes();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < received.size(); ++i) {
        gaps.push_back(SimBoard::CounterToMillis(received[i].counter - received[i - 1].counter));
    }
    return gaps;
}

void ExpectGapsNear(const std::vector<double>& expected) {
    const std::vector<double> gaps = GapsBetweenReceivedBytes();
    ASSERT_EQ(gaps.size(), expected.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_NEAR(gaps[i], expected[i], kCounterSlackMs) << "gap " << i;
    }
}

class PollTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        userLocale.emplace("C.UTF-8");
    }

    void TearDown() override {
        GuiFixture::TearDown();
        userLocale.reset();
    }

    // The window, with the board's records cleared of what window creation left there.
    TForm1& StartWindow() {
        TForm1& form = MakeWindow();
        SimBoard::ClearRecords();
        return form;
    }

    // One tick through the window's own timer, at once instead of after its second.
    void RunTick() {
        QSignalSpy ticks(&window->Timer2, &QTimer::timeout);
        window->Timer2.setSingleShot(true);
        window->Timer2.start(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() == 1; }));
    }

    void ExpectPins(bool pinb0, bool pinb3, bool pinb4) {
        EXPECT_EQ(window->CheckBox7->isChecked(), pinb0);
        EXPECT_EQ(window->CheckBox8->isChecked(), pinb3);
        EXPECT_EQ(window->CheckBox9->isChecked(), pinb4);
    }

    void ExpectReadouts(const QString& adc2, const QString& adc3) {
        EXPECT_EQ(window->Edit2->text(), adc2);
        EXPECT_EQ(window->Edit3->text(), adc3);
    }

    void ClickTab(int index) {
        QTabBar* tabs = window->TabControl1Tabs;
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        ASSERT_EQ(tabs->currentIndex(), index);
    }

    std::optional<UserLocaleScope> userLocale;
};

// Notes the moment each tick of a window timer is delivered, before its handler runs: the
// timer event that is not the timer's own expiry.
class TickDeliveries : public QObject {
  public:
    TickDeliveries(QTimer& timer, const QElapsedTimer& clock) : timer_(timer), clock_(clock) {
        timer.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer &&
            static_cast<QTimerEvent*>(event)->timerId() != timer_.timerId()) {
            millis.push_back(static_cast<double>(clock_.nsecsElapsed()) / 1e6);
        }
        return false;
    }
    std::vector<double> millis;

  private:
    QTimer& timer_;
    const QElapsedTimer& clock_;
};

// The one check on the real clock: the timer as the window arms it, ticking as a window timer
// does, never early and at most a little late, in the event loop the program runs.
TEST_F(PollTest, TicksStartASecondApartOnTheOpenedPort) {
    constexpr int kTicks = 4;
    QElapsedTimer sinceStart;
    sinceStart.start();
    MakeWindow();
    EXPECT_TRUE(window->Timer2.isActive());
    EXPECT_EQ(window->Timer2.interval(), 1000);
    EXPECT_TRUE(SimBoard::ReceivedBytes().empty());

    // Milliseconds since before the window was made. Each tick's interval starts as it is
    // delivered, so however long a tick's handler took, the next comes no earlier than 1000.
    TickDeliveries deliveries(window->Timer2, sinceStart);
    std::vector<double>& tickStarts = deliveries.millis;
    QEventLoop loop;
    int ticks = 0;
    QObject::connect(&window->Timer2, &QTimer::timeout, &loop, [&] {
        if (++ticks == kTicks) loop.quit();
    });
    QTimer::singleShot(kTicks * 1000 + 2000, &loop, &QEventLoop::quit);
    loop.exec();

    ASSERT_EQ(tickStarts.size(), static_cast<std::size_t>(kTicks));
    EXPECT_GE(tickStarts.front(), 1000.0);
    for (std::size_t tick = 1; tick < tickStarts.size(); ++tick) {
        const double spacing = tickStarts[tick] - tickStarts[tick - 1];
        EXPECT_GE(spacing, 1000.0) << "tick " << tick;
        // Late on a busy machine, but never a tick skipped.
        EXPECT_LE(spacing, 1100.0) << "tick " << tick;
    }
    std::vector<std::uint8_t> firstTick = SimBoard::ReceivedValues();
    firstTick.resize(3);
    EXPECT_EQ(firstTick, (std::vector<std::uint8_t>{kPinLevels, kAdc2, kAdc3}));
    EXPECT_EQ(SimBoard::State().device, "COM3");
    EXPECT_TRUE(window->Timer2.isActive());
}

// Input that waits when a tick falls due is handled first: the window's timer delivers the
// tick only once the event loop has nothing else waiting.
TEST_F(PollTest, ATickDueWhileInputWaitsComesAfterTheInput) {
    MakeWindow();
    QLineEdit box;
    QString shownAtTick = QStringLiteral("no tick");
    QEventLoop loop;
    QObject::connect(&window->Timer2, &QTimer::timeout, &loop, [&] {
        shownAtTick = box.text();
        loop.quit();
    });
    window->Timer2.start(20);
    QTimer::singleShot(0, &loop, [&] {
        for (const char character : {'4', '2'}) {
            QCoreApplication::postEvent(
                &box, new QKeyEvent(QEvent::KeyPress, Qt::Key_4 + (character - '4'), Qt::NoModifier,
                                    QString(QChar(character))));
        }
        // Busy past the tick's moment, as a long handler is: the tick falls due meanwhile.
        QTest::qSleep(60);
    });
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(shownAtTick.toStdString(), "42");
}

struct VoltageRow {
    int reading;
    const char* shown;
};

void PrintTo(const VoltageRow& row, std::ostream* out) {
    *out << row.reading << " shows " << row.shown;
}

class PollVoltageTest : public PollTest, public ::testing::WithParamInterface<VoltageRow> {};

TEST_P(PollVoltageTest, ReadingIsCutToHundredthsOfAVolt) {
    const VoltageRow row = GetParam();
    StartWindow();
    SimBoard::SetAnswer(kPinLevels, {0x00});
    SimBoard::SetAnswer(kAdc2, Reading(row.reading));
    SimBoard::SetAnswer(kAdc3, Reading(row.reading));
    RunTick();
    const QString expected = QStringLiteral(" %1 V").arg(QLatin1String(row.shown));
    ExpectReadouts(expected, expected);
}

INSTANTIATE_TEST_SUITE_P(Readings, PollVoltageTest,
                         ::testing::Values(VoltageRow{0, "0"}, VoltageRow{1, "0"},
                                           VoltageRow{2, "0"}, VoltageRow{3, "0.01"},
                                           VoltageRow{100, "0.48"}, VoltageRow{205, "1"},
                                           VoltageRow{511, "2.49"}, VoltageRow{512, "2.5"},
                                           VoltageRow{1022, "4.99"}, VoltageRow{1023, "5"},
                                           VoltageRow{1024, "5"}, VoltageRow{65535, "320.3"}),
                         [](const ::testing::TestParamInfo<VoltageRow>& row) {
                             return "Reading" + std::to_string(row.param.reading);
                         });

struct PinRow {
    int answer;
    bool pinb0, pinb3, pinb4;
};

void PrintTo(const PinRow& row, std::ostream* out) {
    *out << "answer " << row.answer;
}

class PollPinTest : public PollTest, public ::testing::WithParamInterface<PinRow> {};

TEST_P(PollPinTest, EachBoxShowsItsOwnBit) {
    const PinRow row = GetParam();
    StartWindow();
    SimBoard::SetAnswer(kPinLevels, {static_cast<std::uint8_t>(row.answer)});
    RunTick();
    ExpectPins(row.pinb0, row.pinb3, row.pinb4);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PollPinTest,
    ::testing::Values(PinRow{0x19, true, true, true}, PinRow{0x06, false, false, false},
                      PinRow{0xE6, false, false, false}, PinRow{0x01, true, false, false},
                      PinRow{0x08, false, true, false}, PinRow{0x10, false, false, true}),
    [](const ::testing::TestParamInfo<PinRow>& row) {
        return "Answer" + std::to_string(row.param.answer);
    });

TEST_F(PollTest, UnansweredReadingWaitsTwoTimeOutsThenTheNextCommandFollows) {
    StartWindow();
    SimBoard::SetAnswer(kPinLevels, {0x19});
    SimBoard::SetAnswer(kAdc3, Reading(512));
    RunTick();

    EXPECT_EQ(SimBoard::ReceivedValues(), (std::vector<std::uint8_t>{kPinLevels, kAdc2, kAdc3}));
    ExpectGapsNear({kPauseMs, 2 * kReadTimeoutMs + kPauseMs});
    ExpectPins(true, true, true);
    ExpectReadouts(QStringLiteral(" 0 V"), QStringLiteral(" 2.5 V"));
}

TEST_F(PollTest, MissingLowByteCountsAsZero) {
    StartWindow();
    SimBoard::SetAnswer(kAdc2, {0x02});
    SimBoard::SetAnswer(kAdc3, Reading(1023));
    RunTick();
    ExpectReadouts(QStringLiteral(" 2.5 V"), QStringLiteral(" 5 V"));
}

TEST_F(PollTest, SilentBoardShowsZerosAndHoldsEachTickForFiveTimeOuts) {
    StartWindow();
    SimBoard::SetAnswer(kPinLevels, {0x19});
    SimBoard::SetAnswer(kAdc2, Reading(512));
    SimBoard::SetAnswer(kAdc3, Reading(1023));
    RunTick();
    ExpectPins(true, true, true);

    SimBoard::ClearAnswers();
    SimBoard::ClearRecords();
    RunTick();
    RunTick();

    ExpectPins(false, false, false);
    ExpectReadouts(QStringLiteral(" 0 V"), QStringLiteral(" 0 V"));
    EXPECT_EQ(SimBoard::ReceivedValues(),
              (std::vector<std::uint8_t>{kPinLevels, kAdc2, kAdc3, kPinLevels, kAdc2, kAdc3}));
    // One tick is the span from its 0x20 to the next tick's: 1509 ms.
    ExpectGapsNear({kReadTimeoutMs + kPauseMs, 2 * kReadTimeoutMs + kPauseMs, 2 * kReadTimeoutMs,
                    kReadTimeoutMs + kPauseMs, 2 * kReadTimeoutMs + kPauseMs});
}

struct NoPortRow {
    const char* name;
    const char* settingsFile;  // nullptr: none
    bool com3Present;
};

void PrintTo(const NoPortRow& row, std::ostream* out) {
    *out << row.name;
}

class PollNoPortTest : public PollTest, public ::testing::WithParamInterface<NoPortRow> {};

TEST_P(PollNoPortTest, TickShowsZerosAndLastsOnlyItsTwoPauses) {
    const NoPortRow row = GetParam();
    if (row.settingsFile != nullptr) WriteSettingsFile(row.settingsFile);
    SimBoard::SetPortPresent(3, row.com3Present);
    StartWindow();
    window->CheckBox7->setChecked(true);
    window->Edit2->setText(QStringLiteral(" 2.5 V"));

    const std::int64_t before = SimBoard::Now();
    RunTick();
    EXPECT_NEAR(SimBoard::CounterToMillis(SimBoard::Now() - before), 2 * kPauseMs, kCounterSlackMs);
    EXPECT_TRUE(SimBoard::ReceivedBytes().empty());
    ExpectPins(false, false, false);
    ExpectReadouts(QStringLiteral(" 0 V"), QStringLiteral(" 0 V"));
}

INSTANTIATE_TEST_SUITE_P(Ports, PollNoPortTest,
                         ::testing::Values(NoPortRow{"SettingsSelectNoPort", "COM0\r\n", true},
                                           NoPortRow{"RememberedPortAbsent", nullptr, false}),
                         [](const ::testing::TestParamInfo<NoPortRow>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(PollTest, LateAnswerIsTakenByTheNextReadsAndShiftsTheFields) {
    StartWindow();
    SimBoard::SetAnswer(kPinLevels, {0x19}, kReadTimeoutMs + 99.0);
    SimBoard::SetAnswer(kAdc2, Reading(512));
    SimBoard::SetAnswer(kAdc3, Reading(1023));

    // The pin answer misses its read and becomes ADC2's high byte; every later byte moves
    // one read on, and the last one is left in the queue.
    RunTick();
    ExpectPins(false, false, false);
    ExpectReadouts(QStringLiteral(" 31.29 V"), QStringLiteral(" 0.01 V"));  // 0x1902, 0x0003

    // Answered at once now, the leftover 0xFF still comes first.
    SimBoard::SetAnswer(kPinLevels, {0x19});
    RunTick();
    ExpectPins(true, true, true);
    ExpectReadouts(QStringLiteral(" 31.29 V"), QStringLiteral(" 0.01 V"));
    EXPECT_EQ(SimBoard::PurgeCount(), 0);
}

TEST_F(PollTest, CommaLocaleWritesItsSeparator) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the separator from the user's regional settings, which a "
                    "test under Wine cannot change for its process";
#endif
    userLocale.emplace(kGermanLocale);
    StartWindow();
    SimBoard::SetAnswer(kAdc2, Reading(512));
    SimBoard::SetAnswer(kAdc3, Reading(1023));
    RunTick();
    ExpectReadouts(QStringLiteral(" 2,5 V"), QStringLiteral(" 5 V"));
}

TEST_F(PollTest, TabChangeStopsThePollForGood) {
    StartWindow();
    // A short interval so that ticks would show quickly; the stop is what is tested here.
    window->Timer2.setInterval(10);
    QSignalSpy ticks(&window->Timer2, &QTimer::timeout);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 1; }));

    ClickTab(1);
    EXPECT_FALSE(window->Timer2.isActive());
    ClickTab(0);
    EXPECT_FALSE(window->Timer2.isActive());

    SimBoard::ClearRecords();
    ticks.clear();
    // Thirty intervals pass without a tick or a byte for the board.
    EXPECT_FALSE(QTest::qWaitFor(
        [&] { return ticks.count() > 0 || !SimBoard::ReceivedBytes().empty(); }, 300));
    EXPECT_FALSE(window->Timer2.isActive());
}

}  // namespace
