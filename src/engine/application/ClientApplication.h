// The graphical client: the common, server, network and client start-up, frame, drop and shutdown.
#pragma once

#include "application/Application.h"

namespace Application {

class ClientApplication : public Application {
public:
    ClientApplication();
    ~ClientApplication() override = default;

    void LoadInitialConfig(bool resetConfig) override;
    void Initialize() override;
    void Frame() override;
    void OnDrop(bool error, std::string_view message) override;
    void Shutdown(bool error, std::string_view message) override;
    void OnUnhandledCommand(const Cmd::Args& args) override;
};

// "ashgrove" below XDG_DATA_HOME, else below HOME/.local/share, else empty; a relative value counts as none.
std::string DefaultHomepath();

} // namespace Application
