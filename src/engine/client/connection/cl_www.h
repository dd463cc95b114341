// Shared by the client library's own files only: pak downloads over HTTP after a redirect from the server,
// one non-blocking libcurl transfer advanced per frame, behind a PAKSERVER check of the web server.
#pragma once

#include <string>

namespace CL {

// Sets up libcurl's global state once; false (with the warning) when it cannot be.
bool CL_InitHttpDownloads();
// Ends both jobs (closing the file) and forgets the URL and target.
void CL_ResetHttpDownloads();
void CL_ShutdownHttpDownloads();
// Starts the PAKSERVER check of base, then the file job for url writing target (a home-path name).
void CL_StartHttpDownload(const std::string& base, const std::string& url, const std::string& target);
// How long a transfer may stay under 1 byte/s before it fails (seconds).
void CL_SetHttpStallSeconds(long seconds);

} // namespace CL
