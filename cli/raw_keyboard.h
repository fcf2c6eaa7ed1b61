#pragma once

// Standard input as the keyboard of a serial line while it lives: each key goes at once and
// is not echoed; Ctrl+C still stops. The terminal's own settings come back on every way out:
// at its end, on Ctrl+Z (and again raw after fg), and before a signal such as SIGQUIT ends
// the program. Nothing changes when standard input is no terminal.

class RawKeyboard {
  public:
    RawKeyboard();
    ~RawKeyboard();
    RawKeyboard(const RawKeyboard&) = delete;
    RawKeyboard& operator=(const RawKeyboard&) = delete;
};
