// The local server's front door: the application's server, installed by the executable before start-up.
#pragma once

#include "application/ServerInterface.h"

namespace SV {

// The one server of the process; the executable passes it to Application::SetServer.
Application::Server& Instance();

} // namespace SV
