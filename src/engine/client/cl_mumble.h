// Shared by the client library's own files only: the positional-audio link to a running Mumble.
#pragma once

namespace CL {

// When the game becomes active: maps Mumble's block; a missing or short block only logs.
void CL_MumbleLink();
// Every frame: the player's position and view into the block while linked.
void CL_MumbleFrame();
// At disconnect: unmaps the block.
void CL_MumbleUnlink();

} // namespace CL
