#pragma once

// The GDB server: listens on the loopback interface only (127.0.0.1 and ::1), takes one
// debugger at a time and answers a second one with a clear refusal. It never blocks: the
// program's own loop waits on its descriptors and calls Poll.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gdb_packet.h"
#include "gdb_session.h"
#include "gdb_target.h"

namespace GdbRemote {

// What a second debugger reads while one is attached.
inline constexpr char kRefusal[] =
    "Schon ein Debugger verbunden: die virtuelle Platine nimmt nur einen zugleich.";

class Server {
  public:
    // Tells the user what happens ("avr-gdb verbunden (127.0.0.1)"), in German.
    using Tell = std::function<void(const std::string&)>;

    // port 0 takes a free one. nullptr with error set when neither loopback address takes it.
    static std::unique_ptr<Server> Listen(std::uint16_t port, Target& target, Tell tell,
                                          std::string& error);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t Port() const { return port_; }
    // The descriptors to wait on for reading.
    std::vector<int> Descriptors() const;
    // Takes what has arrived, answers it, and sends a stop reply when the chip stopped.
    void Poll();
    bool Attached() const { return client_.descriptor >= 0; }

  private:
    struct Connection {
        int descriptor = -1;
        PacketReader reader;
        std::string peer;
    };
    Server(Target& target, Tell tell);
    void Accept(int listener);
    // false when the connection has ended.
    bool ReadClient();
    bool Send(int descriptor, const std::string& bytes);
    bool SendReply(const std::string& payload);
    void CloseClient(const std::string& why);
    void ServeRefused();

    Target& target_;
    Tell tell_;
    std::uint16_t port_ = 0;
    std::vector<int> listeners_;
    Connection client_;
    std::unique_ptr<Session> session_;
    std::string lastFrame_;
    std::vector<Connection> refused_;
};

}  // namespace GdbRemote
