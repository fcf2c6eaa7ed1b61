#pragma once

// The circuit of the board's interface to the serial port, black on white, as the Start tab
// shows it: 417 x 291 pixels at a device pixel ratio of 1, drawn again at every other ratio
// so that it stays sharp on a scaled screen.

#include <QImage>

QImage DrawStartPicture(qreal devicePixelRatio);
