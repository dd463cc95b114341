// The cgame's socket requests against the recording renderer, with the replies read back from
// the module's end of a real socket pair.
#include "ClientTestSupport.h"
#include "ipc/IPC.h"

namespace {

using namespace ClientTest;
using namespace CGame;

// Sends the cgame's requests through CL_CgameQvmSyscall and checks three things: the reply, the
// calls that reached the recording renderer and the message of a drop. Request covers the answered
// messages and Serve the unanswered ones and those expected to drop. Many cases send sizes chosen
// by the module that are huge, negative or inconsistent, to pin down that they are capped or
// refused before the renderer sees them. The renderer table and the call list are shared by the
// whole process, so SetUp installs and clears them and TearDown puts back a table filled from no
// renderer.
class CGameRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        module = std::move(pair.second);
        CL::re = RecordingRenderer();
        Calls().clear();
    }
    void TearDown() override { CL::re = CL::CL_FillRendererSlots({}); }

    // Serves the request; the reply's values, read into results.
    template <typename Msg, typename... All> void Request(All&&... all) {
        // The call is built, served and answered on one thread. This works because the handler has
        // already put its reply into the socket when RecvWholeMsg looks for it.
        IPC::Writer call = IPC::BuildCall<Msg>(all...);
        IPC::Reader reader(call.GetData(), {});
        uint32_t id = reader.ReadU32();
        CL::CL_CgameQvmSyscall(IPC::Minor(id), reader, channel);
        IPC::Reader reply = module.RecvWholeMsg();
        ASSERT_EQ(reply.ReadU32(), IPC::ID_REPLY);
        IPC::ReadResults<Msg>(reply, all...);
        reply.CheckEndRead();
    }
    void Serve(const IPC::Writer& call) {
        IPC::Reader reader(call.GetData(), {});
        uint32_t id = reader.ReadU32();
        CL::CL_CgameQvmSyscall(IPC::Minor(id), reader, channel);
    }

    IPC::Channel channel;
    IPC::Socket module;
};

TEST_F(CGameRequestsTest, MarkFragmentsRepliesMaxPointsAndCapsModuleSizes) {
    std::vector<Vec3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Vec3> points;
    std::vector<MarkFragment> fragments;
    // Room for 5 points and 4 fragments is asked for, and the renderer fills 3 points and 1
    // fragment. The points come back at full length with zeros after the used ones, but the
    // fragments are cut to the number found.
    Request<MarkFragmentsMsg>(triangle, Vec3{0, 0, -1}, 5, 4, points, fragments);
    ASSERT_EQ(points.size(), 5u) << "the whole point buffer";
    EXPECT_EQ(points[2][0], 3.0f);
    EXPECT_EQ(points[4][0], 0.0f);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].numPoints, 3);

    // Sizes the module chooses are capped before anything is made; fewer than 3 points never reach the renderer.
    Calls().clear();
    // Both sizes of 1 << 30 are cut, to 8192 points and 4096 fragments, as the recorded call
    // shows.
    Request<MarkFragmentsMsg>(triangle, Vec3{0, 0, -1}, 1 << 30, 1 << 30, points, fragments);
    EXPECT_EQ(points.size(), 8192u);
    EXPECT_EQ(Calls(), std::vector<std::string>{"MarkFragments 3 8192 4096"});
    Request<MarkFragmentsMsg>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, Vec3{0, 0, -1}, 4, 4, points, fragments);
    EXPECT_EQ(points.size(), 4u);
    EXPECT_TRUE(fragments.empty());
    Request<MarkFragmentsMsg>(triangle, Vec3{0, 0, -1}, -5, -5, points, fragments);
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(fragments.empty());
    // The call list was cleared before the capped request, so a count of 1 means that neither the
    // two-point request nor the negative sizes, which are taken as 0, added a call.
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(CGameRequestsTest, BatchMarkFragmentsKeepsEachQueryApart) {
    std::vector<Vec3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The middle query has a single point, too few for a mark. It must still get an empty result
    // of its own, or the third query's result would move to the wrong index.
    std::vector<MarkQuery> queries = {{triangle, {0, 0, -1}}, {{{0, 0, 0}}, {0, 0, -1}}, {triangle, {0, 0, -1}}};
    std::vector<MarkResult> results;
    Request<BatchMarkFragmentsMsg>(8, 4, queries, results);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].first.size(), 3u) << "only the points the fragments use";
    EXPECT_EQ(results[0].second.size(), 1u);
    EXPECT_TRUE(results[1].first.empty());
    EXPECT_TRUE(results[1].second.empty());
    EXPECT_EQ(results[2].first.size(), 3u);
    Request<BatchMarkFragmentsMsg>(8, 4, std::vector<MarkQuery>{}, results);
    EXPECT_TRUE(results.empty());
}

TEST_F(CGameRequestsTest, GenerateTextureChecksItsSizes) {
    int handle = 0;
    // 2 x 3 pixels of 4 bytes are 24 bytes, which matches; 7 is the handle the recording renderer
    // gives.
    Request<GenerateTextureMsg>(std::vector<uint8_t>(2 * 3 * 4), 2, 3, handle);
    EXPECT_EQ(handle, 7);
    struct Case {
        std::vector<uint8_t> pixels;
        int width, height;
        std::string drop;
    };
    // Several cases have a byte count that agrees with the product and must fail on another rule:
    // 0x0 with 0 bytes, -2 x -2 x 4 = 16 bytes, and 16385 x 1 x 4 bytes, which only the limit on a
    // side refuses.
    const std::vector<Case> cases = {
        {std::vector<uint8_t>(10), 4, 4, "CL_GenerateTexture: 4x4 does not match 10 bytes of pixels"},
        {{}, 0, 0, "CL_GenerateTexture: 0x0 does not match 0 bytes of pixels"},
        {std::vector<uint8_t>(16), -2, -2, "CL_GenerateTexture: -2x-2 does not match 16 bytes of pixels"},
        // 65536 x 65536 x 4 is 0 in 32 bits.
        {{}, 65536, 65536, "CL_GenerateTexture: 65536x65536 does not match 0 bytes of pixels"},
        {std::vector<uint8_t>(16385 * 4), 16385, 1, "CL_GenerateTexture: 16385x1 is larger than 16384 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        // Built outside EXPECT_DROP, so that only serving the message can account for the drop.
        IPC::Writer call = IPC::BuildMessage<GenerateTextureMsg>(c.pixels, c.width, c.height);
        EXPECT_DROP(Serve(call), c.drop);
    }
    // The one call is the valid request at the top; no refused case added another.
    EXPECT_EQ(CountCalls("GenerateTexture"), 1);
}

TEST_F(CGameRequestsTest, RepliesWithoutRendererSlots) {
    CL::re = CL::CL_FillRendererSlots({});
    // The results start with values no empty answer would give, so the zeros, the false and the
    // empty token checked below must have been written by the reply.
    Vec3 ambient{9, 9, 9}, directed{9, 9, 9}, direction{9, 9, 9};
    int result = 9;
    Request<LightForPointMsg>(Vec3{1, 2, 3}, ambient, directed, direction, result);
    EXPECT_EQ(ambient, (Vec3{0, 0, 0}));
    EXPECT_EQ(direction, (Vec3{0, 0, 0}));
    EXPECT_EQ(result, 0);
    std::vector<bool> visible = {true};
    Request<BatchInPVSMsg>(Vec3{0, 0, 0}, std::vector<Vec3>{}, visible);
    EXPECT_TRUE(visible.empty());
    bool found = true;
    std::string token = "x";
    Request<GetEntityTokenMsg>(1 << 30, found, token);
    EXPECT_FALSE(found);
    EXPECT_EQ(token, "");
}

TEST_F(CGameRequestsTest, EntityTokensKeepToTheBuffer) {
    bool found = false;
    std::string token;
    // A buffer of 8 bytes holds 7 characters and the terminator. In the same way the capped length
    // of 65536 yields 65535, and a length of 0 has no room for a token, so nothing is found.
    Request<GetEntityTokenMsg>(8, found, token);
    EXPECT_TRUE(found);
    EXPECT_EQ(token, "aaaaaaa") << "the last byte stays the terminator";
    Request<GetEntityTokenMsg>(1 << 30, found, token);
    EXPECT_EQ(token.size(), 65535u);
    EXPECT_EQ(Calls().back(), "GetEntityToken 65536") << "the module's length is capped before the buffer is made";
    Request<GetEntityTokenMsg>(0, found, token);
    EXPECT_FALSE(found);
    EXPECT_EQ(token, "");
}

TEST_F(CGameRequestsTest, QuoteStringIsCutToTheBuffer) {
    struct Case {
        int length;
        std::string text, quoted;
    };
    // The length counts the terminator. The quoted text has 5 characters and fits in 100, while a
    // length of 3 leaves room for 2, the opening quote and the a. Zero and negative lengths give
    // an empty string.
    const std::vector<Case> cases = {
        {100, "a b", "\"a b\""},
        {3, "a b", "\"a"},
        {0, "a b", ""},
        {-7, "a b", ""},
    };
    for (const Case& c : cases) {
        std::string quoted = "?";
        Request<QuoteStringMsg>(c.length, c.text, quoted);
        EXPECT_EQ(quoted, c.quoted) << c.length;
    }
}

TEST_F(CGameRequestsTest, RefusedRequests) {
    // A complete, valid request with four bytes too many, to show that a message must be read to
    // its end exactly.
    IPC::Writer extra = IPC::BuildMessage<RegisterModelMsg>(std::string("m"));
    extra.WriteU32(1);
    struct Case {
        const char* name;
        IPC::Writer call;
        std::string drop;
    };
    // The bare IPC::Message types carry an id and no arguments. That reaches minor numbers without
    // a handler, and for CG_R_REGISTERSHADER it makes a message that ends before its first
    // argument.
    const std::vector<Case> cases = {
        {"command-buffer minor", IPC::BuildMessage<DrawStretchPicMsg>(1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 1.0f, 9),
         "Bad CGame QVM syscall minor number: 52"},
        {"unassigned 38", IPC::BuildMessage<IPC::Message<IPC::Id(0, 38)>>(), "Bad CGame QVM syscall minor number: 38"},
        {"beyond the table", IPC::BuildMessage<IPC::Message<IPC::Id(0, 92)>>(), "Bad CGame QVM syscall minor number: 92"},
        {"bytes left over", extra, "Reader: Unread bytes at end of message"},
        {"cut short", IPC::BuildMessage<IPC::Message<IPC::Id(0, CG_R_REGISTERSHADER)>>(), "IPC: Unexpected end of message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DROP(Serve(c.call), c.drop);
    }
    // Even the request with bytes left over, whose arguments are all readable, is refused before
    // its model is registered.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CGameRequestsTest, AsynchronousRequestsAreNotAnswered) {
    Serve(IPC::BuildMessage<SetKeyCatcherMsg>(Application::KEYCATCH_CGAME | Application::KEYCATCH_CONSOLE));
    int catchers = 0;
    // This also shows that the set request sent nothing: a stray reply would be first in the
    // socket and be read here in place of the catchers.
    Request<GetKeyCatcherMsg>(catchers);
    EXPECT_EQ(catchers, Application::KEYCATCH_CGAME | Application::KEYCATCH_CONSOLE);
    Serve(IPC::BuildMessage<SetKeyCatcherMsg>(0));
    Request<GetKeyCatcherMsg>(catchers);
    EXPECT_EQ(catchers, Application::KEYCATCH_CONSOLE) << "the module can open the console but never close it";
    // The catchers are global client state, and the module could not have cleared the console's
    // bit itself.
    CL::cls.keyCatchers = 0;
}

} // namespace
