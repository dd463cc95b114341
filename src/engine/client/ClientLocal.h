// Shared by the client library's own files only: the application's client and its steps.
#pragma once

#include "application/ClientInterface.h"

namespace CL {

class ClientImpl final : public Application::Client {
public:
    void Init() override;
    void InitRef() override;
    void Frame(int msec) override;
    void Shutdown() override;
};

// Audio steps of the client (cl_audio.cpp).
void InitAudioCommands();
void RemoveAudioCommands();
void StartAudio();
void UpdateAudio();
void ShutdownAudio();

} // namespace CL
