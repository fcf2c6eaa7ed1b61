/*
 * A see-through layer that paints lit LEDs and the held push-button and turns mouse presses into
 * SwitchChanged signals. The lamp state comes in through SetLeds, while heldSwitch_ is set by a
 * press and cleared by ReleaseSwitch; a change to either schedules a repaint. One button at most
 * is held at a time, and its press and release are signalled with the same number.
 */
#include "start_picture_board.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QRadialGradient>

#include "start_picture_places.h"

namespace {

using namespace StartPicture;

const QColor kGreen(0, 200, 0);
const QColor kRed(230, 0, 0);
// Alpha 90 of 255 leaves the symbol visible under the tint.
const QColor kPressed(40, 110, 230, 90);

// The base is centred on the anode and the tip is the cathode. Swapping dx and dy gives a vector
// across the LED only for horizontal or vertical directions: (1, 0) yields (0, kLedHalfWidth).
QPolygon LedTriangle(const LedPlace& led) {
    const QPoint anode(led.anodeX, led.anodeY);
    const QPoint across(led.dy * kLedHalfWidth, led.dx * kLedHalfWidth);
    const QPoint cathode = anode + QPoint(led.dx * kLedLength, led.dy * kLedLength);
    return QPolygon({anode + across, anode - across, cathode});
}

void PaintLitLed(QPainter& painter, const LedPlace& led, const QColor& color) {
    const QPolygon triangle = LedTriangle(led);
    const QPointF middle = QRectF(triangle.boundingRect()).center();
    QRadialGradient glow(middle, 2.0 * kLedLength);
    QColor halo = color;
    halo.setAlpha(150);
    glow.setColorAt(0.0, halo);
    // The gradient reaches full transparency at the radius of the ellipse drawn below, so the glow
    // has no visible rim.
    halo.setAlpha(0);
    glow.setColorAt(1.0, halo);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(middle, 2.0 * kLedLength, 2.0 * kLedLength);
    // The symbol stays readable: filled in the LED's colour, outlined as drawn.
    painter.setBrush(color);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawPolygon(triangle);
}

// The clickable and tinted area: the symbol with its lever, widened by 4 pixels at the sides and 3
// above and below.
QRect SwitchArea(const ButtonPlace& button) {
    return QRect(QPoint(button.x - 4, button.top - 3),
                 QPoint(button.x + kButtonLeverReach + 4, button.bottom + 3));
}

int SwitchAt(QPoint point) {
    if (SwitchArea(kS1).contains(point)) return 1;
    if (SwitchArea(kS2).contains(point)) return 2;
    return 0;
}

}  // namespace

StartPictureBoard::StartPictureBoard(QWidget* picture) : QWidget(picture) {
    setObjectName(QStringLiteral("StartPictureBoard"));
    setGeometry(0, 0, kWidth, kHeight);
    // Qt then fills in no background, so the picture beneath shows wherever paintEvent draws
    // nothing.
    setAttribute(Qt::WA_NoSystemBackground);
}

void StartPictureBoard::SetLeds(bool led1Lit, bool led2Lit) {
    if (led1Lit == led1Lit_ && led2Lit == led2Lit_) return;
    led1Lit_ = led1Lit;
    led2Lit_ = led2Lit;
    update();
}

void StartPictureBoard::ReleaseSwitch() {
    if (heldSwitch_ == 0) return;
    const int released = heldSwitch_;
    // Cleared before the signal goes out, so a slot asking HeldSwitch() gets 0 and a nested call
    // returns at the check above.
    heldSwitch_ = 0;
    update();
    emit SwitchChanged(released, false);
}

void StartPictureBoard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (led1Lit_) PaintLitLed(painter, kLed1, kGreen);
    if (led2Lit_) PaintLitLed(painter, kLed2, kRed);
    if (heldSwitch_ != 0) {
        painter.fillRect(SwitchArea(heldSwitch_ == 1 ? kS1 : kS2), kPressed);
    }
}

void StartPictureBoard::mousePressEvent(QMouseEvent* event) {
    const int number = SwitchAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || number == 0 || heldSwitch_ != 0) {
        // Ignored presses travel on to the parent widget. A second press while a button is held
        // ends here too, so it cannot replace the held number.
        event->ignore();
        return;
    }
    heldSwitch_ = number;
    update();
    emit SwitchChanged(number, true);
}

void StartPictureBoard::mouseReleaseEvent(QMouseEvent* event) {
    // The position is not checked: Qt sends the release to the widget that took the press, so the
    // button is let go even when the pointer has left its symbol. If it was already released,
    // ReleaseSwitch does nothing.
    if (event->button() != Qt::LeftButton) return;
    ReleaseSwitch();
}
