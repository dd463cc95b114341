// The render command list: the records the front end queues for the back end, the two frames' data
// they point into, and the calls that reserve room in the list and hand it over.
#pragma once

#include <cstdint>

#include "renderer/frame/scene/tr_scene_types.h"

class RenderCommand {
public:
    virtual ~RenderCommand() = default;
    // Executes with the GL context current; returns where the next command starts (null ends the list).
    virtual const RenderCommand* ExecuteSelf() const = 0;
};

constexpr int MAX_RENDER_COMMANDS = 0x200000; // 2 MiB per frame
constexpr int RENDER_COMMAND_END_ROOM = 16;   // always kept for the end marker

struct renderCommandList_t {
    alignas(16) uint8_t cmds[MAX_RENDER_COMMANDS];
    int used;
};

struct srfPoly_t;
struct visTestResult_t;

struct backEndData_t {
    renderCommandList_t commands;
    srfPoly_t* polys;
    polyVert_t* polyVerts;
    int* polyIndexes;
    int numVisTestResults;
    trRefEntity_t* entities;   // MAX_REF_ENTITIES
    trRefLight_t* lights;      // MAX_REF_LIGHTS
    interaction_t* interactions; // MAX_INTERACTIONS
    drawSurf_t* drawSurfs;     // MAX_DRAWSURFS
    visTestQueued_t visTests[MAX_VISTESTS];
};
extern backEndData_t* backEndData[2];

// size bytes at the end of the current list, or null when the list is full; fatal above 2,097,136.
void* R_GetCommandBuffer(unsigned size);
// The refusals of R_GetCommandBuffer (fatal size, full list), out of line.
void* R_CommandBufferRefused(unsigned size);
// Room for the frame's swap command: it may use the space kept for the end marker beyond the marker itself.
void* R_GetFrameEndCommandBuffer(unsigned size);
void R_IssueRenderCommands(bool runPerformanceCounters);
void R_FlushRenderCommands();
void R_SwapFrameData();

class EndOfListCommand final : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class SwapBuffersCommand final : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class RenderFinishCommand final : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class DrawBufferCommand final : public RenderCommand {
public:
    int buffer;
    const RenderCommand* ExecuteSelf() const override;
};
class VideoFrameCommand final : public RenderCommand {
public:
    int width, height;
    unsigned char* captureBuffer;
    unsigned char* encodeBuffer;
    bool motionJpeg;
    const RenderCommand* ExecuteSelf() const override;
};
// The capture and encoding of a video frame; the image code provides it.
void RB_TakeVideoFrameCmd(const VideoFrameCommand& cmd);

void RE_BeginFrame();
void RE_EndFrame(int* frontEndMsec, int* backEndMsec);
void RE_Finish();
void RE_TakeVideoFrame(int width, int height, unsigned char* captureBuffer, unsigned char* encodeBuffer,
                       bool motionJpeg);
