// The GPU records of the material system, as the compute programs (common_cp.glsl, cull_cp.glsl)
// read them: std430, 32-bit fields, in this order. Shared by the material/ files and their tests.
#pragma once

#include <cstdint>

namespace MaterialGPU {

constexpr uint32_t MAX_VIEWS = 10;
constexpr uint32_t MAX_FRAMES = 2;
constexpr uint32_t MAX_VIEWFRAMES = MAX_VIEWS * MAX_FRAMES;
constexpr uint32_t MAX_SURFACE_COMMAND_BATCHES = 4096;
constexpr uint32_t MAX_COMMAND_COUNTERS = 64;   // materials per view and frame
constexpr uint32_t COMMANDS_PER_BATCH = 64;
constexpr uint32_t MAX_DRAWCOMMAND_TEXTURES = 64;

// Buffer binding points.
constexpr uint32_t BIND_MATERIALS = 0;
constexpr uint32_t BIND_SURFACE_DESCRIPTORS = 1;
constexpr uint32_t BIND_SURFACE_COMMANDS = 2;
constexpr uint32_t BIND_CULLED_COMMANDS = 3;
constexpr uint32_t BIND_SURFACE_BATCHES = 0;   // uniform block
constexpr uint32_t BIND_COMMAND_COUNTERS = 4;
constexpr uint32_t BIND_PORTAL_SURFACES = 5;
constexpr uint32_t BIND_DEBUG = 10;

constexpr uint32_t SURFACE_BATCHES_BYTES = MAX_SURFACE_COMMAND_BATCHES * 8;      // 32768
constexpr uint32_t COMMAND_COUNTERS_BYTES = MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES * 4;   // 5120

struct BoundingSphere {
    float origin[3];
    float radius;
};

struct IndirectCompactCommand {
    uint32_t count;
    uint32_t firstIndex;
    uint32_t baseInstance;
};

struct SurfaceCommand {
    uint32_t enabled;   // a GLSL bool
    IndirectCompactCommand drawCommand;
};

struct GLIndirectCommand {
    uint32_t count;
    uint32_t instanceCount;
    uint32_t firstIndex;
    int32_t baseVertex;
    uint32_t baseInstance;
};

struct PortalSurface {
    BoundingSphere boundingSphere;
    uint32_t drawSurfID;
    float distance;   // -1 when culled
    float padding[2];
};

static_assert(sizeof(BoundingSphere) == 16);
static_assert(sizeof(SurfaceCommand) == 16);
static_assert(sizeof(GLIndirectCommand) == 20);
static_assert(sizeof(PortalSurface) == 32);

// A surface descriptor is a sphere then maxSurfaceCommands command IDs (index + 1, 0 ends the list).
constexpr uint32_t DescriptorWords(uint32_t maxSurfaceCommands) { return maxSurfaceCommands + 4; }

// The counter of material m in view v of frame f.
constexpr uint32_t CounterIndex(uint32_t material, uint32_t frame, uint32_t view) {
    return material + MAX_COMMAND_COUNTERS * (MAX_VIEWS * frame + view);
}

// The first surface command of view v in frame f.
constexpr uint32_t SurfaceCommandsOffset(uint32_t surfaceCommands, uint32_t frame, uint32_t view) {
    return surfaceCommands * (MAX_VIEWS * frame + view);
}

// The view-frame copy of view v in frame f.
constexpr uint32_t ViewFrameSlot(uint32_t view, uint32_t frame) { return view + MAX_VIEWS * frame; }

// Byte offset of a material's culled commands (its block of 64-command batches) in a view-frame copy.
constexpr uint64_t CulledCommandsByteOffset(uint32_t block, uint32_t surfaceCommands, uint32_t slot) {
    return (static_cast<uint64_t>(block) * COMMANDS_PER_BATCH + static_cast<uint64_t>(surfaceCommands) * slot) *
           sizeof(GLIndirectCommand);
}

// Byte offset of a material's command count in a view-frame copy.
constexpr uint64_t CounterByteOffset(uint32_t slot, uint32_t globalID) {
    return (static_cast<uint64_t>(slot) * MAX_COMMAND_COUNTERS + globalID) * 4;
}

} // namespace MaterialGPU
