// The console's drawing through a recording renderer table: layout resets, animation, the caret row,
// the blinking cursor.
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "client/input/Input.h"
#include "client/screen/cl_console.h"

namespace {

using namespace CL;
using ClientTest::Calls;

// Draws the console into a renderer that writes each call down as a string, then checks those
// strings and the computed layout. The fixture puts back cvars, renderer, screen size and console
// state before each test, giving a fully open console scrolled to the end of 100 empty lines. The
// two shader handles differ and end the recorded StretchPic strings, which lets the tests tell
// plain rectangles from characters.
constexpr qhandle_t WHITE = 7;
constexpr qhandle_t CHARSET = 9;

class ConsoleDrawEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &ClientTest::Terminal());
        FS::Initialize(ClientTest::Home().Path(), ClientTest::Home().Path(), {});
        Con_Init();
    }
    void TearDown() override {
        // Detaches the graphical console first, so that later log lines no longer go to it.
        Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, nullptr);
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
        // Replaces the recording renderer, so that nothing keeps calling it after the tests.
        re = CL_FillRendererSlots({});
    }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ConsoleDrawEnvironment);

class ConsoleDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests change these cvars, and Con_DrawConsole may correct them as well, so each test
        // starts from the defaults.
        for (const char* name : {"con_height", "con_margin", "con_animationType", "con_animationSpeed", "con_debug"}) {
            Cvar_Reset(name);
        }
        re = ClientTest::RecordingRenderer();
        cls.whiteShader = WHITE;
        cls.charSetShader = CHARSET;
        // With the legacy font each character is a StretchPic from the character set shader, which
        // is what CharsDrawn counts.
        cls.useLegacyConsoleFont = cls.useLegacyConsoleFace = true;
        cls.glconfig.vidWidth = 640;
        cls.glconfig.vidHeight = 480;
        cls.realtime = 0;
        cls.keyCatchers = Application::KEYCATCH_CONSOLE;
        con.opened = true;
        con.fraction = 1;
        con.overstrike = false;
        con.field.Clear();
        con.lines.assign(100, "");
        con.scroll = 99;
        con.scrollPos = 99;
        Calls().clear();
    }
    static int Count(const std::string& prefix) { return ClientTest::CountCalls(prefix); }
    static int CharsDrawn() {
        int n = 0;
        // Adds 1 for each StretchPic that ends in 9, the character set handle.
        for (const std::string& call : Calls()) n += call.rfind("StretchPic", 0) == 0 && call.ends_with(" 9");
        return n;
    }
    // The first white rectangle: the background.
    static std::string Background() {
        for (const std::string& call : Calls()) if (call.rfind("StretchPic", 0) == 0) return call;
        return "";
    }
};

TEST_F(ConsoleDrawTest, OutOfRangeHeightIsResetBeforeDrawing) {
    Cvar_Set("con_height", "150");
    Con_DrawConsole();
    // 150 is out of range, so drawing first puts the cvar back to 55 and then works with that.
    EXPECT_EQ(Cvar_Find("con_height")->intValue, 55);
    EXPECT_GT(con.pageLines, 0);
    // The clip region must be lifted at the end, or it would still limit whatever is drawn next.
    EXPECT_EQ(Calls().back(), "SetClipRegion none");
}

TEST_F(ConsoleDrawTest, AnimationTypeChoosesGrowingOrFading) {
    // Stops the opening animation halfway. Type 2 then fades at full height with alpha 0.5, and
    // type 1 stays opaque at half the height.
    con.fraction = 0.5f;
    Cvar_Set("con_animationType", "2");
    Con_DrawConsole();
    int fullHeight = con.layout.height;
    EXPECT_FLOAT_EQ(con.layout.alpha, 0.5f);
    EXPECT_TRUE(std::find(Calls().begin(), Calls().end(), "SetColor 0 0.18 0.3 0.25") != Calls().end());

    Calls().clear();
    Cvar_Set("con_animationType", "1");
    Con_DrawConsole();
    EXPECT_FLOAT_EQ(con.layout.alpha, 1.0f);
    // The cast drops the fraction, so an odd full height rounds down.
    EXPECT_EQ(con.layout.height, static_cast<int>(fullHeight * 0.5f));
}

TEST_F(ConsoleDrawTest, ScrolledUpViewShowsTheCaretRow) {
    Con_DrawConsole();
    // Taken as a base, so that the difference below leaves out what both views draw, such as the
    // prompt.
    int atBottom = CharsDrawn();
    Calls().clear();
    con.scroll = 50;
    con.scrollPos = 50;
    Con_DrawConsole();
    EXPECT_EQ(CharsDrawn() - atBottom, con.width / 4) << "one caret per four columns";
}

TEST_F(ConsoleDrawTest, CursorBlinksAndIsABlockInOverstrike) {
    struct Case {
        int realtime;
        bool overstrike;
        const char* height;  // nullptr: no cursor
    };
    // The cursor changes phase every 256 ms: shown at 0 and 255, hidden at 256 and shown again at
    // 512. It is 2 high when inserting and 12.307693 high when overwriting.
    const Case cases[] = {{0, false, "2"}, {255, false, "2"}, {256, false, nullptr}, {512, true, "12.307693"}};
    for (const Case& c : cases) {
        cls.realtime = c.realtime;
        con.overstrike = c.overstrike;
        Calls().clear();
        Con_DrawConsole();
        int cursors = 0;
        for (const std::string& call : Calls()) {
            // Matches a rectangle 8 wide, of the expected height, drawn with the white shader 7.
            if (c.height && call.find(std::string(" 8 ") + c.height + " 7") != std::string::npos) cursors++;
        }
        bool anyWidth8 = false;
        // Used for the hidden phase. That row is not in overstrike, so the 8 by 2 shape is the one
        // that must be absent.
        for (const std::string& call : Calls()) anyWidth8 |= call.rfind("StretchPic", 0) == 0 && call.find(" 8 2 7") != std::string::npos;
        if (c.height) EXPECT_EQ(cursors, 1) << c.realtime;
        else EXPECT_FALSE(anyWidth8) << c.realtime;
    }
}

TEST_F(ConsoleDrawTest, ClosedConsoleDrawsNothing) {
    // Both values matter: the console is neither open nor partway through its animation.
    con.opened = false;
    con.fraction = 0;
    Con_DrawConsole();
    EXPECT_TRUE(Calls().empty());
}

} // namespace
