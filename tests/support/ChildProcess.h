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

/** Starts `body` in a forked copy of this process, whose exit status is its result; the child
    leaves through _exit, so nothing of the test process (its framework, its static objects) runs
    twice. Returns the child's process id, or -1 when it could not be started.

    Only for POSIX systems. The child inherits one thread, so `body` should use nothing that
    another thread of the test process holds.
*/
int startChildProcess (const std::function<int()>& body);

/** Waits for a child started by startChildProcess and tells how it ended. A child that is still
    running after `timeoutSeconds` is killed and reported as timed out, so a hang or a crash fails
    the calling test instead of stopping the whole suite.
*/
ChildOutcome waitForChildProcess (int child, double timeoutSeconds = 30.0);

/** Both of the above: runs `body` in a child and tells how it ended. */
ChildOutcome runInChildProcess (const std::function<int()>& body, double timeoutSeconds = 30.0);

} // namespace vellumtone::test
