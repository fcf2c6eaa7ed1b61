/*
 * Composes the one German line that tells the user why a port failed. PortFailureText starts with
 * the port's name and device, then adds the reason, the system's error number where it helps, and
 * a remedy. ReasonText words the reason unless a known process or a lock file allows a more exact
 * wording. Nothing is kept between calls, and no port is touched.
 */
#include "port_failure.h"

namespace SerialLine {
namespace {

// The texts follow "COM3: " within a line, so they start in lower case and have no closing full
// stop.
std::string_view ReasonText(FailureReason reason) {
    switch (reason) {
        case FailureReason::None:
            break;
        case FailureReason::NotFound:
            return "nicht gefunden";
        case FailureReason::InUse:
            return "von einem anderen Programm benutzt";
        case FailureReason::NoPermission:
            return "kein Zugriff";
        case FailureReason::DeviceGone:
            return "nicht mehr erreichbar";
        case FailureReason::SystemConsole:
            return "das ist die Systemkonsole, sie wird nicht als COM-Port geöffnet";
        case FailureReason::OwnTerminal:
            return "das ist das Terminal, in dem das Programm läuft; es wird nicht als COM-Port "
                   "geöffnet";
        case FailureReason::SessionTerminal:
            return "das ist das Terminal einer Anmeldung; es wird nicht als COM-Port geöffnet";
        case FailureReason::NotASerialPort:
            return "keine serielle Schnittstelle";
        case FailureReason::Other:
            return "lässt sich nicht benutzen";
    }
    return {};
}

// What the user can do about it; empty where the reason itself says it.
std::string_view RemedyText(FailureReason reason) {
    switch (reason) {
        case FailureReason::NotFound:
            return "Adapter eingesteckt?";
        case FailureReason::InUse:
            return "das andere Programm beenden";
        case FailureReason::NoPermission:
            return "das Benutzerkonto in die Gruppe dialout aufnehmen "
                   "(sudo usermod -aG dialout $USER) und neu anmelden";
        case FailureReason::DeviceGone:
            return "Adapter herausgezogen?";
        // An empty remedy makes PortFailureText leave out the dash as well.
        case FailureReason::None:
        case FailureReason::SystemConsole:
        case FailureReason::OwnTerminal:
        case FailureReason::SessionTerminal:
        case FailureReason::NotASerialPort:
        case FailureReason::Other:
            break;
    }
    return {};
}

}  // namespace

std::string PortFailureText(std::string_view comName, std::string_view device,
                            const PortFailure& failure) {
    if (failure.reason == FailureReason::None) return {};
    std::string line(comName);
    // "COM3 (/dev/ttyUSB0): " when the names differ, plain "COM3: " when they are the same.
    if (!device.empty() && device != comName) line.append(" (").append(device).append(")");
    line.append(": ");
    // The order matters: a known process is named even if a lock file is set too, and the lock
    // file's branch returns at once, without error number or general remedy. A holder of 0 means
    // unknown and falls through to the later branches.
    if (failure.reason == FailureReason::InUse && failure.holder != 0) {
        line.append("von Prozess ").append(std::to_string(failure.holder)).append(" benutzt");
    } else if (failure.reason == FailureReason::SessionTerminal && failure.holder != 0) {
        line.append("das ist das Terminal der Anmeldung von Prozess ")
            .append(std::to_string(failure.holder))
            .append("; es wird nicht als COM-Port geöffnet");
    } else if (failure.reason == FailureReason::InUse && !failure.lockFile.empty()) {
        // A remedy of its own: only the user can tell whether the lock is still meant.
        return line.append("gesperrt durch ")
            .append(failure.lockFile)
            .append(", die keinen lesbaren Prozess nennt (")
            .append(failure.lockContent.empty() ? "leer" : "„" + failure.lockContent + "“")
            .append(") – die Datei löschen, wenn kein Programm den Port benutzt");
    } else {
        line.append(ReasonText(failure.reason));
    }
    // Where the reason says all, the system's number would only puzzle the user.
    const bool reasonSaysAll =
        failure.reason == FailureReason::NotFound || failure.reason == FailureReason::NoPermission;
    // For example, Other with error 5 ends in "lässt sich nicht benutzen (Systemfehler 5)".
    if (failure.systemError != 0 && !reasonSaysAll) {
        line.append(" (Systemfehler ").append(std::to_string(failure.systemError)).append(")");
    }
    // Chosen by the reason alone, so it also follows a named process: "von Prozess 1234 benutzt –
    // das andere Programm beenden".
    if (const std::string_view remedy = RemedyText(failure.reason); !remedy.empty()) {
        line.append(" – ").append(remedy);
    }
    return line;
}

}  // namespace SerialLine
