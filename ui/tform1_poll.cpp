/*
 * Each timeout of Timer2 runs one interface poll and puts its three pin states and two ADC texts
 * into the window's fields; a port failure is told after that.
 */
#include <QCheckBox>
#include <QLineEdit>

#include "decimal_separator.h"
#include "interface_poll.h"
#include "port_settings.h"
#include "tform1.h"

void TForm1::ConnectPoll() {
    connect(&Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
}

void TForm1::Timer2Timer() {
    const InterfacePoll::TickResult tick = InterfacePoll::RunTick(UserLocale::DecimalSeparator());
    CheckBox7->setChecked(tick.pins.pinb0);
    CheckBox8->setChecked(tick.pins.pinb3);
    CheckBox9->setChecked(tick.pins.pinb4);
    Edit2->setText(QString::fromStdString(tick.adc2Text));
    Edit3->setText(QString::fromStdString(tick.adc3Text));
    portState_->TellPortFailure(PortSettings::PortNumber);
}
