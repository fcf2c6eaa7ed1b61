// A write, reload or run of the command line on the virtual board this window holds: the
// window makes the pass as its own buttons do. Windows builds hand nothing over.

#include "tform1.h"

#ifndef _WIN32
#include <cstdio>
#include <cstdlib>

#include "hex_image.h"
#include "program_name.h"
#include "run_guard.h"
#include "window_pass_server.h"

void TForm1::ServeHandedPasses(bool holding) {
    if (!holding) {
        delete PassServer1;
        PassServer1 = nullptr;
        return;
    }
    if (PassServer1 != nullptr) return;
    std::string error;
    std::unique_ptr<WindowPassServer> server = WindowPassServer::Listen(
        [this]() -> std::optional<Handoff::ToCommandLine> {
            if (RunGuard::RunInProgress()) return Handoff::Busy{};
            if (!portState_->BoardShown()) return Handoff::NotHeld{};
            return std::nullopt;
        },
        [this](const Handoff::Request& request, HandedPass& pass) {
            const std::string file = request.file;
            Run(
                request.command == Handoff::Command::Reload,
                [file, &pass] {
                    HexImage::LastHexFile.name = file;
                    HexImage::LoadResult result = HexImage::LoadHexImage();
                    if (result.outcome != HexImage::LoadOutcome::Loaded)
                        pass.Send(
                            Handoff::LoadFailed{static_cast<int>(result.outcome), result.message});
                    return result;
                },
                &pass);
        },
        error);
    // Without a runtime folder nothing is handed over, and nothing needs saying.
    if (!server) {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
            std::fprintf(stderr, "%s: keine Aufträge der Kommandozeile: %s\n", ProgramName::kWindow,
                         error.c_str());
        return;
    }
    PassServer1 = server.release();
    PassServer1->setParent(this);
}

#else

void TForm1::ServeHandedPasses(bool) {}

#endif
