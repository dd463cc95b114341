// injectFault: makes the program fail on request, to exercise the drop, fatal-error and crash paths.
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "framework/CommandSystem.h"
#include "framework/Errors.h"

namespace {

const char* const USAGE =
    "Usage: %s (drop | error | segfault | intdiv | floatdiv | unreachable | exception | throw | terminate | abort | freeze <seconds>) [thread]";

void DivideIntegersByZero() {
    volatile int zero = 0;
    int dividend = zero;
    int divisor = zero;
#if defined(__x86_64__)
    // In assembly, so the processor's trap is what happens rather than the compiler's idea of it.
    int quotient;
    asm volatile("cltd\n\tidivl %2" : "=a"(quotient) : "a"(dividend), "r"(divisor) : "edx");
    (void)quotient;
#elif defined(__aarch64__)
    // Arm does not trap: the quotient is 0.
    int quotient;
    asm volatile("sdiv %w0, %w1, %w2" : "=r"(quotient) : "r"(dividend), "r"(divisor));
    (void)quotient;
#else
    volatile int quotient = dividend / divisor;
    (void)quotient;
#endif
}

class InjectFaultCmd : public Cmd::StaticCmd {
public:
    InjectFaultCmd() : StaticCmd("injectFault", 0, "make the program error and crash") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() > 1 && Str::EqualsNoCase(args.Argv(args.Argc() - 1), "thread")) {
            std::vector<std::string> words = args.ArgVector();
            words.pop_back();
            std::thread([faultArgs = Cmd::Args(std::move(words))] { DoFault(faultArgs); }).detach();
            return;
        }
        if (!DoFault(args)) Print(USAGE, args.Argv(0));
    }

    // True when the arguments named a fault that returned; false when they named none.
    static bool DoFault(const Cmd::Args& args) {
        if (args.Argc() == 3) {
            if (!Str::EqualsNoCase(args.Argv(1), "freeze")) return false;
            std::optional<float> seconds = Str::ParseFloat(args.Argv(2));
            if (!seconds) return false;
            const float start = static_cast<float>(Sys::Milliseconds());
            // Busy on purpose: a frozen frame loop, not a sleeping one.
            while (static_cast<float>(Sys::Milliseconds()) < *seconds * 1000.0f + start) {}
            return true;
        }
        if (args.Argc() != 2) return false;

        const std::string kind = Str::ToLower(args.Argv(1));
        if (kind == "drop") Sys::Drop("drop from injectFault command");
        if (kind == "error") Sys::Error("error from injectFault command");
        if (kind == "segfault") {
            volatile uintptr_t address = 1;
            *reinterpret_cast<volatile char*>(address) = 'x';
            return true;
        }
        if (kind == "intdiv") {
            DivideIntegersByZero();
            return true;
        }
        if (kind == "floatdiv") {
            volatile float zero = 0.0f;
            volatile float quotient = zero / zero;
            (void)quotient;
            return true;
        }
        // The compiler would be free to do anything here; a trap gives the crash path a defined signal.
        if (kind == "unreachable") __builtin_trap();
        if (kind == "exception") {
            std::vector<int> empty;
            return empty.at(0) == 0;
        }
        if (kind == "throw") throw args.Argc();
        if (kind == "terminate") {
            std::thread joinable([] {});
            return true;  // the destructor of a joinable thread calls std::terminate
        }
        if (kind == "abort") std::abort();
        return false;
    }
};

InjectFaultCmd injectFaultCmd;

} // namespace
