#pragma once

#include <functional>
#include <string>

namespace vellumtone::test
{

/** How a child process ended. */
struct ChildOutcome
{
    enum class Kind { exited, signalled, timedOut, notStarted };

    Kind kind = Kind::notStarted;
    int code = 0;   // the exit status, or the signal that ended it

    bool exitedWith (int status) const noexcept     { return kind == Kind::exited && code == status; }
    std::string describe() const;
};

/** Runs `body` in a forked copy of this process and returns how it ended: its result is the exit
    status. A child that is still running after `timeoutSeconds` is killed and reported as timed
    out, so a hang or a crash fails the calling test instead of stopping the whole suite.

    Only for POSIX systems. The child inherits one thread, so `body` should use nothing that
    another thread of the test process holds.
*/
ChildOutcome runInChildProcess (const std::function<int()>& body, double timeoutSeconds = 30.0);

} // namespace vellumtone::test
