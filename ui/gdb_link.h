#pragma once

// The GDB server on the virtual board inside the window's event loop: its sockets watched by
// the loop, each halt of the chip answered at once. Nothing polls while nothing happens.

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "chip_target.h"
#include "gdb_server.h"

class QSocketNotifier;

class GdbLink : public QObject {
    Q_OBJECT

  public:
    // nullptr with error set ("Port 1234: schon belegt") when the port cannot be had.
    static std::unique_ptr<GdbLink> Listen(std::uint16_t port, std::string& error);
    ~GdbLink() override;

    std::uint16_t Port() const { return server_->Port(); }
    bool Attached() const { return server_->Attached(); }

  signals:
    // What the server tells the user, in German.
    void Told(const QString& text);

  private:
    GdbLink() = default;
    void Serve();
    void WatchDescriptors();

    ChipTarget target_;
    std::unique_ptr<GdbRemote::Server> server_;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers_;
    int haltListener_ = 0;
    // A halt is told from within the board's advance; the reply goes once it has ended.
    QTimer afterHalt_;
};
