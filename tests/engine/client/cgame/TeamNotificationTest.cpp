// The cgame's team notifications in a fresh program: p_team, the binding team, the debug line and the team
// script, from the very first notification on.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempDir.h"
#include "client/input/Keyboard.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"

namespace {

TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }

int scriptRuns = 0;

// What the team script runs.
class ScriptProbe : public Cmd::StaticCmd {
public:
    ScriptProbe() : StaticCmd("teamscriptprobe", Cmd::BASE, "test probe") {}
    void Run(const Cmd::Args&) const override { scriptRuns++; }
};
ScriptProbe probe;

TEST(TeamNotificationTest, ChangesAndTheFirstNotificationApply) {
    Home().WriteFile("config/teamconfig.cfg", "teamscriptprobe\n");
    FS::Initialize(Home().Path(), Home().Path(), {});
    Cvar::SetValue("logs.suppression.enabled", "0");
    Cvar::SetValue("logs.level.default", "debug");
    TestSupport::CapturedLines log;
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);

    struct Step {
        int team;
        bool applies;
        int bindingTeam;
        bool logged;  // the binding team changed
    };
    const Step steps[] = {
        {0, true, 3, false},   // p_team starts at 0, yet the first notification applies
        {0, false, 3, false},
        {2, true, 2, true},
        {2, false, 2, false},
        {3, true, 3, true},
        {0, true, 3, false},   // p_team changes, the binding team stays
        {9, true, 3, false},
        {1, true, 1, true},
    };
    for (const Step& step : steps) {
        log.Clear();
        scriptRuns = 0;
        Keyboard::SetTeam(step.team);
        Cmd::ExecuteCommandBuffer();
        SCOPED_TRACE(step.team);
        EXPECT_EQ(scriptRuns, step.applies ? 1 : 0);
        EXPECT_EQ(Cvar::GetValue("p_team"), std::to_string(step.team));
        EXPECT_EQ(Keyboard::GetTeam(), step.bindingTeam);
        EXPECT_EQ(log.Contains("Setting binding team index to " + std::to_string(step.bindingTeam)), step.logged);
    }
    // The cvar is the engine's to set.
    Cvar::SetValue("p_team", "2");
    EXPECT_EQ(Cvar::GetValue("p_team"), "1");
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
}

} // namespace
