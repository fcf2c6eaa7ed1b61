#pragma once

// The virtual board drawn over the start picture: lit LEDs at their symbols and the
// push-buttons S1 and S2, pressed with the mouse on their symbols and held while the mouse
// button is held. It knows nothing of the board; the window feeds it and listens to it.

#include <QWidget>

class StartPictureBoard : public QWidget {
    Q_OBJECT

  public:
    // Covers the picture's bitmap, which lies at the top-left corner of picture.
    explicit StartPictureBoard(QWidget* picture);

    // Repaints only when a lamp changes.
    void SetLeds(bool led1Lit, bool led2Lit);
    // Lets go of a button that the mouse still holds, as when the board is left.
    void ReleaseSwitch();
    // 0 when no button is held, else 1 for S1 or 2 for S2.
    int HeldSwitch() const { return heldSwitch_; }

  signals:
    void SwitchChanged(int number, bool pressed);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool led1Lit_ = false;
    bool led2Lit_ = false;
    int heldSwitch_ = 0;
};
