#include "port_failure.h"

namespace SerialLine {
namespace {

std::string_view ReasonText(FailureReason reason) {
    switch (reason) {
        case FailureReason::None:
            break;
        case FailureReason::NotFound:
            return "Port nicht gefunden";
        case FailureReason::InUse:
            return "Port wird von einem anderen Programm benutzt";
        case FailureReason::NoPermission:
            return "keine Berechtigung für das Gerät";
        case FailureReason::DeviceGone:
            return "Gerät nicht mehr erreichbar";
        case FailureReason::SystemConsole:
            return "das ist die Systemkonsole, sie wird nicht als COM-Port geöffnet";
        case FailureReason::Other:
            return "Port lässt sich nicht benutzen";
    }
    return {};
}

}  // namespace

std::string PortFailureText(std::string_view comName, std::string_view device,
                            const PortFailure& failure) {
    if (failure.reason == FailureReason::None) return {};
    std::string line(comName);
    if (!device.empty() && device != comName) line.append(" (").append(device).append(")");
    line.append(": ").append(ReasonText(failure.reason));
    if (failure.holder != 0) {
        line.append(" (Prozess ").append(std::to_string(failure.holder)).append(")");
    }
    if (failure.systemError != 0) {
        line.append(" (Systemfehler ").append(std::to_string(failure.systemError)).append(")");
    }
    if (failure.reason == FailureReason::NoPermission) {
        line.append(
            "; Abhilfe: das Benutzerkonto in die Gruppe dialout aufnehmen "
            "(sudo usermod -aG dialout $USER) und neu anmelden");
    }
    return line;
}

}  // namespace SerialLine
