/*
 * Writes one status line into a label, either the port's state or the board's, which takes
 * precedence from ShowBoardState until BoardHidden. A port state that arrives in between is
 * dropped, not kept, so ShowPortState has to be called again after BoardHidden to bring it back.
 * Show skips an unchanged line and passes a new one on to be shortened to the label.
 */
#include "port_state_display.h"

#include <QFontMetrics>
#include <QLabel>
#include <iostream>

#include "port_report.h"
#include "port_settings.h"

namespace {

#ifdef TM_VIRTUAL_BOARD
constexpr char kChoiceHint[] = "Im Menü COM einen Port oder die Virtuelle Platine wählen";
#else
constexpr char kChoiceHint[] = "Im Menü COM einen Port wählen";
#endif

// Wraps the line into the label; what does not fit ends in "…", and the tooltip holds all.
void ShowFitted(QLabel& label, const QString& line) {
    const QFontMetrics metrics(label.font());
    const QRect area = label.contentsRect();
    const auto fits = [&](const QString& text) {
        return metrics.boundingRect(QRect(0, 0, area.width(), 0), Qt::TextWordWrap, text)
                   .height() <= area.height();
    };
    QString shown = line;
    if (!fits(shown)) {
        const QString ellipsis(QChar(0x2026));
        // Cuts at the last space, or by one character where no space is left: "COM 3 offen" is
        // tried as "COM 3…", "COM…" and then "CO…".
        while (!shown.isEmpty() && !fits(shown + ellipsis)) {
            const qsizetype space = shown.lastIndexOf(QLatin1Char(' '));
            shown.truncate(space > 0 ? space : shown.size() - 1);
        }
        shown += ellipsis;
    }
    label.setText(shown);
    label.setToolTip(shown == line ? QString() : line);
}

}  // namespace

PortStateDisplay::PortStateDisplay(QLabel& label) : label_(label) {}

void PortStateDisplay::ShowPortState(std::int32_t portNumber) {
    if (boardShown_) return;
    Show(QString::fromStdString(PortReport::PortStateText(portNumber, kChoiceHint)));
}

void PortStateDisplay::TellPortFailure(std::int32_t portNumber) {
    PortReport::ReportPortFailure(std::cerr, portNumber);
    if (PortSettings::PortSelected(portNumber)) ShowPortState(portNumber);
}

void PortStateDisplay::ShowBoardState(const QString& line) {
    boardShown_ = true;
    Show(line);
}

void PortStateDisplay::BoardHidden() {
    boardShown_ = false;
}

void PortStateDisplay::Show(const QString& line) {
    if (line == line_) return;
    line_ = line;
    ShowFitted(label_, line);
}
