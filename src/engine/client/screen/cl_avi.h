// Shared by the client library's own files only: AVI capture of a playing demo (Motion JPEG or raw
// 24-bit frames, an index side file while recording, a new file before 2 GiB).
#pragma once

#include <string>

namespace CL {

// Starts a capture into path (home path); false when one is open, the rate is below 1 or a file fails.
bool AVI_Open(const std::string& path);
// The renderer's encoded frame; ignored while not capturing.
void AVI_WriteVideoFrame(const unsigned char* data, int size);
// Appends the index and the final header; false when no capture was open.
bool AVI_Close();
bool CL_VideoRecording();
void CL_WriteAVIVideoFrame(const unsigned char* data, int size);
// Each client frame while capturing: asks the renderer for a frame and gives the fixed frame time.
int CL_CaptureVideoFrame(int msec);

} // namespace CL
