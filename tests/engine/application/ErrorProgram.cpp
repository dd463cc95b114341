// The engine's start-up and frame loop with commands that drop or fail on demand.
#include "application/System.h"
#include "framework/CommandSystem.h"
#include "framework/Errors.h"

namespace {

// "testDrop <message> [quiet]": a drop, an ordinary end of a game when "quiet" is given.
class TestDropCmd : public Cmd::StaticCmd {
public:
    TestDropCmd() : StaticCmd("testDrop", "drops with the message") {}
    void Run(const Cmd::Args& args) const override {
        std::string message = args.Argc() > 1 ? args.Argv(1) : "test drop";
        if (args.Argc() > 2 && args.Argv(2) == "quiet") throw Sys::DropErr{false, message};
        Sys::Drop(message);
    }
};
TestDropCmd testDrop;

class TestErrorCmd : public Cmd::StaticCmd {
public:
    TestErrorCmd() : StaticCmd("testError", "raises a fatal error with the message") {}
    void Run(const Cmd::Args& args) const override { Sys::Error(args.Argc() > 1 ? args.Argv(1) : "test error"); }
};
TestErrorCmd testError;

// The base pak's default.cfg binds keys; this program has no client to take them.
class IgnoredBindCmd : public Cmd::StaticCmd {
public:
    IgnoredBindCmd() : StaticCmd("bind", "ignored: no keys without a client") {}
    void Run(const Cmd::Args&) const override {}
};
IgnoredBindCmd ignoredBind;

} // namespace

int main(int argc, char** argv) {
    Sys::Main(argc, argv);
}
