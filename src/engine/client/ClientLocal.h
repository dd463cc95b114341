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

    // The renderer's side of the client (cl_renderer.cpp).
    void ShutdownAll() override;
    bool VideoInitialized() const override;
    void GetRendererTimes(int& frontEnd, int& backEnd) const override;
    void ShowErrorMessageBox(std::string_view message) override;
    void QuitWindowSystem() override;

    // The connection's side of the client (cl_client_connection.cpp).
    void Disconnect(bool showMainMenu) override;
    void SendDisconnect() override;
    void StopDemoRecording() override;
    void AddReliableCommand(const std::string& text) override;
    void MapLoading() override;
    int GetConnectionState() const override;
    bool DemoPlaying() const override;
    void PacketEvent(const netAddress_t& from, msg_t* msg) override;
};

// Audio steps of the client (cl_audio.cpp).
void InitAudioCommands();
void RemoveAudioCommands();
void StartAudio();
void UpdateAudio();
void ShutdownAudio();

// Loads the renderer, opens the window and registers (CL_InitRef's renderer steps).
void CL_InitRenderer();
// One frame of the renderer: begin, end, times kept for the frame's timing line.
void CL_UpdateScreen();
// Shuts the renderer down; destroyWindow also closes the window and SDL video.
void CL_ShutdownRenderer(bool destroyWindow);

} // namespace CL
