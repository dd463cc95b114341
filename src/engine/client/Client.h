// The client's front door: the application's client, installed by the executable before start-up.
#pragma once

#include "application/ClientInterface.h"

namespace CL {

// The one client of the process; the executable passes it to Application::SetClient.
Application::Client& Instance();

} // namespace CL
