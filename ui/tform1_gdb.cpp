// The GDB server of --gdb: an entry in the Datei menu shows its port and whether a debugger
// is attached, and tells how avr-gdb reaches it.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <cstdio>

#include "gdb_link.h"
#include "program_name.h"
#include "tform1.h"

namespace {

QString Address(std::uint16_t port) {
    return QStringLiteral("localhost:%1").arg(port);
}

}  // namespace

// Returns an empty string on success. When listening fails it returns the reason and leaves the
// window without link and menu entry.
std::string TForm1::ServeGdb(std::uint16_t port) {
    std::string error;
    std::unique_ptr<GdbLink> link = GdbLink::Listen(port, error);
    if (!link) return error;
    // From here the window, as the Qt parent, deletes the link; the unique_ptr gives it up so that
    // it is not deleted twice.
    GdbLink1 = link.release();
    GdbLink1->setParent(this);
    // Above "Beenden", in the menu that holds it.
    GdbServer1 = new QAction(this);
    GdbServer1->setObjectName(QStringLiteral("GdbServer1"));
    // A parent of beenden1 that is no QMenu leaves the action made but in no menu.
    if (auto* file = qobject_cast<QMenu*>(beenden1->parent()))
        file->insertAction(beenden1, GdbServer1);
    // Captures only this, so the copy kept by the connection below asks the link anew for port and
    // state at each call.
    const auto showState = [this] {
        GdbServer1->setText(QStringLiteral("GDB-Server: %1 (%2)")
                                .arg(Address(GdbLink1->Port()), GdbLink1->Attached()
                                                                    ? QStringLiteral("verbunden")
                                                                    : QStringLiteral("frei")));
    };
    showState();
    std::fprintf(stderr, "%s: GDB-Server auf %s (nur 127.0.0.1 und ::1)\n", ProgramName::kWindow,
                 qUtf8Printable(Address(GdbLink1->Port())));
    // The text is set again with each message of the link, so the entry shows a new state once the
    // link tells something.
    connect(GdbLink1, &GdbLink::Told, this, [showState](const QString& text) {
        std::fprintf(stderr, "%s: %s\n", ProgramName::kWindow, qUtf8Printable(text));
        showState();
    });
    connect(GdbServer1, &QAction::triggered, this, &TForm1::GdbServer1Click);
    return {};
}

void TForm1::GdbServer1Click() {
    const QString address = Address(GdbLink1->Port());
    // The address replaces both %1: port 1234 puts localhost:1234 into the sentence and into the
    // command.
    QMessageBox::information(
        this, QStringLiteral("GDB-Server"),
        QStringLiteral(
            "avr-gdb debuggt die virtuelle Platine über %1 (nur 127.0.0.1 und ::1, "
            "ein Debugger zugleich):\n\navr-gdb PROGRAMM.elf -ex 'target remote %1'\n\n%2")
            .arg(address, GdbLink1->Attached() ? QStringLiteral("Ein Debugger ist verbunden.")
                                               : QStringLiteral("Kein Debugger verbunden.")));
}
