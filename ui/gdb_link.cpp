/*
 * Runs a GDB server inside the Qt event loop, with one read notifier per descriptor the server
 * names. A readable socket and a halt of the chip both end in Serve, which polls the server and
 * then matches the notifiers to its descriptors again. Listen yields an object only once the
 * server exists, because Serve uses it without a check.
 */
#include "gdb_link.h"

#include <QSocketNotifier>
#include <set>

#include "chip_debug.h"

std::unique_ptr<GdbLink> GdbLink::Listen(std::uint16_t port, std::string& error) {
    std::unique_ptr<GdbLink> link(new GdbLink());
    GdbLink* self = link.get();
    link->server_ = GdbRemote::Server::Listen(
        port, link->target_,
        [self](const std::string& text) { emit self->Told(QString::fromStdString(text)); }, error);
    if (!link->server_) return nullptr;
    link->afterHalt_.setSingleShot(true);
    // An interval of 0 fires on the next pass of the event loop; being single shot, the timer
    // turns several halts before that pass into one Serve.
    link->afterHalt_.setInterval(0);
    connect(&link->afterHalt_, &QTimer::timeout, self, &GdbLink::Serve);
    link->haltListener_ = ChipDebug::AddHaltListener(
        [self](const ChipDebug::HaltEvent&) { self->afterHalt_.start(); });
    link->WatchDescriptors();
    return link;
}

GdbLink::~GdbLink() {
    ChipDebug::RemoveHaltListener(haltListener_);
    // The notifiers go before the server whose descriptors they watch.
    notifiers_.clear();
    server_.reset();
}

void GdbLink::Serve() {
    server_->Poll();
    WatchDescriptors();
}

// A connection that came or went changes what there is to watch.
void GdbLink::WatchDescriptors() {
    const std::vector<int> descriptors = server_->Descriptors();
    const std::set<int> wanted(descriptors.begin(), descriptors.end());
    for (auto entry = notifiers_.begin(); entry != notifiers_.end();) {
        entry = wanted.contains(entry->first) ? std::next(entry) : notifiers_.erase(entry);
    }
    for (const int descriptor : wanted) {
        if (notifiers_.contains(descriptor)) continue;
        auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, &GdbLink::Serve);
        notifiers_.emplace(descriptor, std::move(notifier));
    }
}
