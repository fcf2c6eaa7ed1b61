/*
 * Draws the circuit diagram of the start picture into an image, in black on white.
 * DrawStartPicture sets up the painter with its pen and font, then has one routine for each part
 * of the circuit draw through a shared Schematic, which supplies the symbols. The routines meet
 * only through coordinates: the constants here and the rows and places from
 * start_picture_places.h, so moving one part means checking the lines that end at it. Coordinates
 * are logical pixels, and the device pixel ratio scales them.
 */
#include "start_picture_drawing.h"

#include <QFont>
#include <QPainter>
#include <QPolygon>

#include "start_picture_places.h"

namespace {

using namespace StartPicture;

constexpr int kRailY = 18;
constexpr int kBottomLineY = 280;
constexpr int kResetDriverY = 236;

// The chip's body spans x 236 to 304. With pins of 14 pixels its connections lie at x 222 and 318,
// where the other routines end their wires.
constexpr int kChipLeft = 236;
constexpr int kChipRight = 304;
constexpr int kChipTop = 52;
constexpr int kChipBottom = 214;
constexpr int kPinLength = 14;

constexpr int kDriverLeft = 44;
constexpr int kDriverRight = 66;
constexpr int kDtrJoinX = 14;
// Lies between the left pin ends at x 222 and LED1's resistor, which ends at x 204, so the VCC
// line touches neither.
constexpr int kVccX = 212;

// Draws circuit symbols with a borrowed painter, which must outlive it. Between calls the brush is
// empty: methods that fill a shape reset it, since the drivers, LEDs and vertical resistors are
// meant to be outlines.
class Schematic {
  public:
    explicit Schematic(QPainter& painter) : painter_(painter) {}

    void Line(int x1, int y1, int x2, int y2) { painter_.drawLine(x1, y1, x2, y2); }

    // Marks a joint. Wires that cross without a dot are not connected, so each real junction needs
    // its own call.
    void Dot(int x, int y) {
        painter_.setBrush(Qt::black);
        painter_.drawEllipse(QPoint(x, y), 2, 2);
        painter_.setBrush(Qt::NoBrush);
    }

    // An input or output that leaves the board.
    void Terminal(int x, int y) {
        // The white fill covers the end of a wire beneath it, so the wire has to be drawn first.
        painter_.setBrush(Qt::white);
        painter_.drawEllipse(QPoint(x, y), 3, 3);
        painter_.setBrush(Qt::NoBrush);
    }

    // A stem of 6 pixels from the connection point, then bars 16, 10 and 4 pixels wide at 3 pixel
    // steps; the symbol ends at y + 12.
    void Ground(int x, int y) {
        Line(x, y, x, y + 6);
        Line(x - 8, y + 6, x + 8, y + 6);
        Line(x - 5, y + 9, x + 5, y + 9);
        Line(x - 2, y + 12, x + 2, y + 12);
    }

    // A driver pointing right, its input at kDriverLeft.
    void Driver(int y) {
        const QPolygon triangle(
            {QPoint(kDriverLeft, y - 10), QPoint(kDriverRight, y), QPoint(kDriverLeft, y + 10)});
        painter_.drawPolygon(triangle);
    }

    // Resistors are boxes of 8 pixels across.
    void ResistorVertical(int x, int top, int bottom) {
        painter_.drawRect(x - 4, top, 8, bottom - top);
    }
    void ResistorHorizontal(int y, int left, int right) {
        // Blanks the wire inside the box, so the caller can draw one unbroken line first and put
        // the resistor on top.
        painter_.fillRect(left, y - 4, right - left, 8, Qt::white);
        painter_.drawRect(left, y - 4, right - left, 8);
    }

    // Capacitor plates across a vertical line, the gap between top and top + 4.
    void CapacitorVertical(int x, int top) {
        Line(x - 8, top, x + 8, top);
        Line(x - 8, top + 4, x + 8, top + 4);
    }

    // A push-button, pushed from the right.
    void PushButtonVertical(const ButtonPlace& button) {
        const int x = button.x;
        // The contacts sit 2 pixels inside the button's ends; the bar 6 pixels to their right
        // overlaps the ends by 1 pixel, and the lever runs from its middle to the short cap on the
        // right.
        Terminal(x, button.top + 2);
        Terminal(x, button.bottom - 2);
        const int middle = (button.top + button.bottom) / 2;
        Line(x + 6, button.top - 1, x + 6, button.bottom + 1);
        Line(x + 6, middle, x + kButtonLeverReach, middle);
        Line(x + kButtonLeverReach, middle - 3, x + kButtonLeverReach, middle + 3);
    }

    // An LED; its light leaves towards raySide.
    void Led(const LedPlace& led, QPoint raySide) {
        const int dx = led.dx;
        const int dy = led.dy;
        const QPoint from(led.anodeX, led.anodeY);
        // Swapping dx and dy turns the direction by a right angle only for horizontal or vertical
        // LEDs, so a place must not point diagonally.
        const QPoint across(dy * kLedHalfWidth, dx * kLedHalfWidth);
        const QPoint tip = from + QPoint(dx * kLedLength, dy * kLedLength);
        painter_.drawPolygon(QPolygon({from + across, from - across, tip}));
        // The cathode bar, as wide as the triangle's base and crossing its tip.
        Line(tip.x() + across.x(), tip.y() + across.y(), tip.x() - across.x(),
             tip.y() - across.y());
        // Two parallel rays, 6 pixels apart along the LED. For an LED pointing left with raySide
        // (0, 1), the first starts at the anode plus (-2, 9) and runs along (-1, 1) to the anode
        // plus (-7, 14).
        for (int shift : {2, 8}) {
            const QPoint start = from + QPoint(dx * shift, dy * shift) + raySide * 9;
            const QPoint direction = raySide + QPoint(dx, dy);
            const QPoint end = start + direction * 5;
            Line(start.x(), start.y(), end.x(), end.y());
            Arrowhead(end, direction);
        }
    }

    // x is the left edge, the right edge or the centre of the text, depending on the alignment.
    // The box is 100 by 16 pixels, so labels have to fit in that.
    void Text(int x, int y, const QString& text, Qt::Alignment alignment = Qt::AlignLeft) {
        // y is the text's vertical middle.
        const QRect box = alignment & Qt::AlignRight     ? QRect(x - 100, y - 8, 100, 16)
                          : alignment & Qt::AlignHCenter ? QRect(x - 50, y - 8, 100, 16)
                                                         : QRect(x, y - 8, 100, 16);
        painter_.drawText(box, static_cast<int>(alignment | Qt::AlignVCenter), text);
    }

  private:
    // A filled head at `end` for a ray along the diagonal `direction`.
    void Arrowhead(QPoint end, QPoint direction) {
        // For direction (-1, 1) the base centre is end + (3, -3) and across is (-2, -2), so the
        // base corners are end + (2, -4) and end + (4, -2).
        const QPoint back = end - direction * 3;
        const QPoint across(-direction.y() * 2, direction.x() * 2);
        painter_.setBrush(Qt::black);
        painter_.drawPolygon(QPolygon({end, back + across / 2, back - across / 2}));
        painter_.setBrush(Qt::NoBrush);
    }

    QPainter& painter_;
};

void DrawInputs(Schematic& schematic) {
    // DTR feeds the MOSI driver and, joined, the reset driver.
    schematic.Line(6, kRow0, kDriverLeft, kRow0);
    schematic.Terminal(6, kRow0);
    schematic.Dot(kDtrJoinX, kRow0);
    // The branch to the reset driver leaves at the dot and runs down left of the TXD terminal,
    // which is why the TXD line starts only at x 24.
    schematic.Line(kDtrJoinX, kRow0, kDtrJoinX, kResetDriverY);
    schematic.Line(kDtrJoinX, kResetDriverY, kDriverLeft, kResetDriverY);
    schematic.Text(17, kRow0 - 10, QStringLiteral("DTR"));
    schematic.Text(18, kRow0 + 10, QStringLiteral("R"));

    schematic.Line(24, kRow2, kDriverLeft, kRow2);
    schematic.Terminal(24, kRow2);
    schematic.Text(19, kRow2 - 10, QStringLiteral("TXD"));
    schematic.Text(21, kRow2 + 10, QStringLiteral("L"));

    for (int y : {kRow0, kRow2, kResetDriverY}) schematic.Driver(y);
}

// Draws the MOSI and SCK lines from their drivers to the chip's left pins, each with a pull-up to
// the rail and a push-button to ground.
void DrawProgrammingLines(Schematic& schematic) {
    const int pinEnd = kChipLeft - kPinLength;
    schematic.Line(kDriverRight, kRow0, pinEnd, kRow0);
    schematic.Text(160, kRow0 - 9, QStringLiteral("MOSI"));
    schematic.Line(kDriverRight, kRow2, pinEnd, kRow2);
    schematic.Text(160, kRow2 - 9, QStringLiteral("SCK"));

    // Pull-ups: the PB2 one reaches past the MOSI line without joining it.
    const int pullUpMosiX = 104;
    // Runs up to the rail that DrawSupply draws from x 50 to 392; a pull-up has to stay within
    // that range to meet it.
    schematic.Line(pullUpMosiX, kRailY, pullUpMosiX, kRow0);
    schematic.ResistorVertical(pullUpMosiX, 30, 62);
    schematic.Text(pullUpMosiX + 8, 46, QStringLiteral("10k"));
    schematic.Dot(pullUpMosiX, kRailY);
    schematic.Dot(pullUpMosiX, kRow0);

    const int pullUpSckX = 84;
    schematic.Line(pullUpSckX, kRailY, pullUpSckX, kRow2);
    schematic.ResistorVertical(pullUpSckX, 100, 132);
    schematic.Text(pullUpSckX - 8, 116, QStringLiteral("10k"), Qt::AlignRight);
    schematic.Dot(pullUpSckX, kRailY);
    schematic.Dot(pullUpSckX, kRow2);

    const int buttonX = kS1.x;
    schematic.Line(buttonX, kRow0, buttonX, 110);
    schematic.PushButtonVertical(kS1);
    schematic.Text(buttonX - 5, 95, QStringLiteral("S1"), Qt::AlignRight);
    schematic.Ground(buttonX, 110);
    schematic.Dot(buttonX, kRow0);

    schematic.Line(kS2.x, kRow2, kS2.x, 190);
    schematic.PushButtonVertical(kS2);
    schematic.Text(buttonX - 5, 175, QStringLiteral("S2"), Qt::AlignRight);
    schematic.Ground(buttonX, 190);
    schematic.Dot(buttonX, kRow2);
}

// Leads the reset driver's output around the chip: down at x 120, along y 280 below the chip's
// bottom edge at 214, then up at x 318 to the RES pin on kRow3.
void DrawResetLine(Schematic& schematic) {
    const int turnX = 120;
    const int capacitorX = 92;
    const int resetX = kChipRight + kPinLength;
    schematic.Line(kDriverRight, kResetDriverY, turnX, kResetDriverY);
    schematic.Line(turnX, kResetDriverY, turnX, kBottomLineY);
    schematic.Line(turnX, kBottomLineY, resetX, kBottomLineY);
    schematic.Line(resetX, kBottomLineY, resetX, kRow3);

    schematic.Dot(capacitorX, kResetDriverY);
    schematic.Line(capacitorX, kResetDriverY, capacitorX, 248);
    schematic.CapacitorVertical(capacitorX, 248);
    // Resumes at 252, the lower plate, leaving the 4 pixel gap open.
    schematic.Line(capacitorX, 252, capacitorX, 260);
    schematic.Ground(capacitorX, 260);
    schematic.Text(capacitorX - 12, 250, QStringLiteral("100n"), Qt::AlignRight);
}

void DrawSupply(Schematic& schematic) {
    const int capacitorX = 392;
    schematic.Text(2, kRailY, QStringLiteral("+3...5V"));
    schematic.Line(50, kRailY, capacitorX, kRailY);
    schematic.Line(capacitorX, kRailY, capacitorX, 32);
    schematic.CapacitorVertical(capacitorX, 32);
    schematic.Line(capacitorX, 36, capacitorX, 44);
    schematic.Ground(capacitorX, 44);
    schematic.Text(capacitorX - 12, 34, QStringLiteral("100n"), Qt::AlignRight);

    // VCC climbs to the rail across the lines of the left pins.
    const int pinEnd = kChipLeft - kPinLength;
    // Starts at the end of the VCC pin, goes 10 pixels left to x 212 and then straight up. Only
    // the rail gets a dot, so the lines crossed on the way stay separate.
    schematic.Line(pinEnd, kRow3, kVccX, kRow3);
    schematic.Line(kVccX, kRow3, kVccX, kRailY);
    schematic.Dot(kVccX, kRailY);
}

// Takes the painter as well because the body is a plain rectangle, for which Schematic has no
// symbol.
void DrawChip(Schematic& schematic, QPainter& painter) {
    painter.drawRect(kChipLeft, kChipTop, kChipRight - kChipLeft, kChipBottom - kChipTop);
    schematic.Text((kChipLeft + kChipRight) / 2, kChipTop + 10, QStringLiteral("Tiny13"),
                   Qt::AlignHCenter);
    // Both lists run from top to bottom, and entry i belongs to rows[i]. The wiring routines rely
    // on this order: MOSI ends at PB0 on kRow0, SCK at PB2 on kRow2 and reset at RES on kRow3.
    const char* leftPins[] = {"PB0", "PB1", "PB2", "VCC"};
    const char* rightPins[] = {"GND", "PB4", "PB3", "RES"};
    const int rows[] = {kRow0, kRow1, kRow2, kRow3};
    for (int i = 0; i < 4; ++i) {
        schematic.Line(kChipLeft - kPinLength, rows[i], kChipLeft, rows[i]);
        schematic.Line(kChipRight, rows[i], kChipRight + kPinLength, rows[i]);
        schematic.Text(kChipLeft + 4, rows[i], QString::fromLatin1(leftPins[i]));
        schematic.Text(kChipRight - 4, rows[i], QString::fromLatin1(rightPins[i]), Qt::AlignRight);
    }
    const int rightEnd = kChipRight + kPinLength;
    schematic.Ground(rightEnd, kRow0);
    // PB4 leaves the board unconnected.
    schematic.Line(rightEnd, kRow1, kWidth - 9, kRow1);
    // With a radius of 3 the circle's left edge is at kWidth - 9, just where the line ends.
    schematic.Terminal(kWidth - 6, kRow1);
}

void DrawLeds(Schematic& schematic) {
    // LED1 from PB1, leftwards between the MOSI and SCK lines.
    const int pinEnd = kChipLeft - kPinLength;
    // LED1 points left, so its cathode lies kLedLength to the left of the anode, and the wire to
    // ground goes on from there.
    const int led1Cathode = kLed1.anodeX - kLedLength;
    schematic.Line(pinEnd, kRow1, kLed1.anodeX, kRow1);
    // Has to follow the wire above, because it blanks the stretch from x 184 to 204.
    schematic.ResistorHorizontal(kRow1, 184, 204);
    schematic.Text(194, kRow1 + 12, QStringLiteral("1k"), Qt::AlignHCenter);
    schematic.Led(kLed1, QPoint(0, 1));
    schematic.Line(led1Cathode, kRow1, 146, kRow1);
    schematic.Ground(146, kRow1);
    schematic.Text(150, kRow1 - 17, QString::fromUtf8("LED1 grün"));

    // LED2 from PB3, downwards right of the chip.
    const int ledX = kLed2.anodeX;
    schematic.Line(kChipRight + kPinLength, kRow2, ledX, kRow2);
    schematic.Line(ledX, kRow2, ledX, kLed2.anodeY);
    schematic.ResistorVertical(ledX, 166, 190);
    schematic.Text(ledX + 8, 178, QStringLiteral("1k"));
    // The rays leave to the left, which keeps them away from the labels on the right.
    schematic.Led(kLed2, QPoint(-1, 0));
    schematic.Line(ledX, kLed2.anodeY + kLedLength, ledX, 218);
    schematic.Ground(ledX, 218);
    schematic.Text(ledX + 12, 206, QStringLiteral("LED2 rot"));
}

}  // namespace

QImage DrawStartPicture(qreal devicePixelRatio) {
    // The image is sized in device pixels, rounded because the ratio may be fractional: at 1.5, a
    // length of 101 becomes 152.
    QImage image(qRound(kWidth * devicePixelRatio), qRound(kHeight * devicePixelRatio),
                 QImage::Format_RGB888);
    // Set before the painter is opened, so that drawing in logical coordinates fills the enlarged
    // image.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds undefined pixels, so the background must be filled before drawing.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 1));
    QFont font(QStringLiteral("DejaVu Sans"));
    // Steers Qt to another sans serif font where DejaVu Sans is not installed.
    font.setStyleHint(QFont::SansSerif);
    // A pixel size, unlike a point size, does not depend on the screen's DPI, so the labels keep
    // their proportion to the symbols and fit the 16 pixel text boxes.
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    Schematic schematic(painter);
    DrawSupply(schematic);
    DrawInputs(schematic);
    DrawProgrammingLines(schematic);
    DrawLeds(schematic);
    DrawResetLine(schematic);
    DrawChip(schematic, painter);
    return image;
}
