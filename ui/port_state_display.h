#pragma once

// The line under the start picture: the chosen port with its device and state, or why it
// cannot be used and what to do; while the virtual board is shown, its chip's state. The
// panels that use the port tell it after each step; the line is written here alone.

#include <QString>
#include <cstdint>

class QLabel;

class PortStateDisplay {
  public:
    explicit PortStateDisplay(QLabel& label);

    // The chosen port's state, unless the board's state holds the line.
    void ShowPortState(std::int32_t portNumber);
    // After every step that uses the port: why it did not open or stopped working, on
    // standard error and, with a port selected and no board shown, on the line. A port
    // chosen in vain keeps its reason on the line: with no port selected now, there is
    // nothing newer to show.
    void TellPortFailure(std::int32_t portNumber);

    // The board's state takes the line until the board is hidden.
    void ShowBoardState(const QString& line);
    void BoardHidden();
    bool BoardShown() const { return boardShown_; }

    // The line's whole text, also when the label shows it shortened.
    const QString& Line() const { return line_; }

  private:
    void Show(const QString& line);

    QLabel& label_;
    QString line_;
    bool boardShown_ = false;
};
