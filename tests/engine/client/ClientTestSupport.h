// The client's unit tests: a recording stand-in for the renderer's table, the build's own library
// and pak paths (the stand-in cgame in every kind), and the terminal's lines.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "client/ClientLocal.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"

namespace ClientTest {

inline TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

// Every renderer call the stand-in receives, as text.
inline std::vector<std::string>& Calls() { static std::vector<std::string> calls; return calls; }
inline int CountCalls(const std::string& prefix) {
    int n = 0;
    for (const std::string& call : Calls()) n += call.rfind(prefix, 0) == 0;
    return n;
}

// The renderer's table with the slots the tests look at; the others do nothing, as while no renderer is loaded.
inline RendererExports RecordingRenderer() {
    RendererExports table{};
    table.BeginFrame = [] { Calls().push_back("BeginFrame"); };
    table.EndFrame = [](int*, int*) { Calls().push_back("EndFrame"); };
    table.EndRegistration = [] { Calls().push_back("EndRegistration"); };
    table.RegisterShader = [](const char* name, int flags) {
        Calls().push_back(fmt::format("RegisterShader {} {}", name, flags));
        return static_cast<qhandle_t>(Calls().size());
    };
    table.SetColor = [](const float* rgba) {
        Calls().push_back(rgba ? fmt::format("SetColor {} {} {} {}", rgba[0], rgba[1], rgba[2], rgba[3]) : "SetColor none");
    };
    table.SetClipRegion = [](const float* region) {
        Calls().push_back(region ? fmt::format("SetClipRegion {} {} {} {}", region[0], region[1], region[2], region[3])
                                 : "SetClipRegion none");
    };
    table.DrawStretchPic = [](float x, float y, float w, float h, float, float, float, float, qhandle_t shader) {
        Calls().push_back(fmt::format("StretchPic {} {} {} {} {}", x, y, w, h, shader));
    };
    table.AddPolyToScene = [](qhandle_t shader, int numVerts, const polyVert_t*) {
        Calls().push_back(fmt::format("AddPoly {} {}", shader, numVerts));
    };
    table.AddPolysToScene = [](qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys) {
        // Reads every vertex it is promised, as the renderer does.
        float sum = 0;
        for (int i = 0; i < numVerts * numPolys; i++) sum += verts[i].xyz[0];
        Calls().push_back(fmt::format("AddPolys {} {} {} {}", shader, numVerts, numPolys, sum));
    };
    table.Add2dPolysIndexed = [](polyVert_t* verts, int numVerts, int* indexes, int numIndexes, int, int, qhandle_t) {
        float sum = 0;
        for (int i = 0; i < numIndexes; i++) sum += verts[indexes[i]].xyz[0];
        Calls().push_back(fmt::format("Add2dPolys {} {} {}", numVerts, numIndexes, sum));
    };
    table.AddRefEntityToScene = [](const refEntity_t* entity) {
        Calls().push_back(fmt::format("AddEntity {} {}", entity->hModel, entity->skeleton.numBones));
    };
    table.GetEntityToken = [](char* buffer, int size) {
        Calls().push_back(fmt::format("GetEntityToken {}", size));
        // The whole buffer, as a long token would fill it.
        std::memset(buffer, 'a', size_t(size));
        return true;
    };
    // Generic, so it fits the slot whatever name the renderer gives the view's type.
    table.RenderScene = [](const auto* view) {
        Calls().push_back(fmt::format("RenderScene {}", reinterpret_cast<const refdef_t*>(view)->fov_x));
    };
    table.GenerateTexture = [](const unsigned char*, int width, int height) {
        Calls().push_back(fmt::format("GenerateTexture {} {}", width, height));
        return 7;
    };
    table.MarkFragments = [](int numPoints, const float (*)[3], const float*, int maxPoints, float (*points)[3],
                             int maxFragments, markFragment_t* fragments) {
        Calls().push_back(fmt::format("MarkFragments {} {} {}", numPoints, maxPoints, maxFragments));
        // One fragment of the first three points, when there is room for it.
        if (maxPoints < 3 || maxFragments < 1) return 0;
        for (int i = 0; i < 3; i++) points[i][0] = float(i + 1);
        fragments[0] = {0, 3};
        return 1;
    };
    return CL::CL_FillRendererSlots(table);
}

// Library path: the build's bin folder (every kind of the stand-in cgame, the loader stand-in);
// pak path: the build's own paks.
class ClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        Cvar::SetValue("logs.suppression.enabled", "0");
        Cvar::SetValue("logs.level.cgame", "debug");
        FS::Initialize(Home().Path(), VESSAR_BIN_DIR, {std::string(VESSAR_BIN_DIR) + "/pkg"});
        FS_LoadBasePaks();
        // The client runs, as after its start-up: CL_Disconnect does nothing otherwise.
        CL::CL_RegisterRunningCvar();
        Cvar::SetValueForce("cl_running", "1");
        CL::SCR_Init();
    }
    void TearDown() override {
        CL::CL_ShutdownCGame();
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    }
};

inline std::string KindName(const ::testing::TestParamInfo<int>& info) {
    static const char* names[] = {"NaClFromPaks", "NaClFromLibPath", "NativeExe", "NativeDll"};
    return names[info.param];
}

} // namespace ClientTest
