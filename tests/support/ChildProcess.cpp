/*
 * Runs a test body in a forked child process and reports how the child ended: exit status, killing
 * signal, a hang past the deadline, or a failed start. startChildProcess forks, and the child
 * leaves with the body's return value. waitForChildProcess polls the child and kills it at the
 * deadline. runInChildProcess chains the two.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace vellumtone::test
{

std::string ChildOutcome::describe() const
{
    switch (kind)
    {
        case Kind::exited:      return "exited with status " + std::to_string (code);
        case Kind::signalled:   return std::string ("killed by signal ") + strsignal (code);
        case Kind::timedOut:    return "still running at the deadline (a hang)";
        case Kind::notStarted:  break;
    }

    return "could not be started";
}

int startChildProcess (const std::function<int()>& body)
{
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush (nullptr);

    const auto child = fork();

    if (child != 0)
        return child < 0 ? -1 : (int) child;

    // The child exits with 125 when the body throws.
    int status = 125;

    try
    {
        status = body();
    }
    catch (...)
    {
    }

    std::fflush (nullptr);
    // _Exit skips atexit handlers and static destructors inherited from the parent, and it does
    // not flush streams, which is why they are flushed first.
    std::_Exit (status);
}

ChildOutcome waitForChildProcess (int child, double timeoutSeconds)
{
    // A -1 from a failed fork gives a default-constructed outcome at once.
    if (child <= 0)
        return {};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);

    for (;;)
    {
        int status = 0;
        const auto finished = waitpid (child, &status, WNOHANG);

        if (finished == child)
        {
            if (WIFSIGNALED (status))
                return { ChildOutcome::Kind::signalled, WTERMSIG (status) };

            return { ChildOutcome::Kind::exited, WEXITSTATUS (status) };
        }

        // An interrupted waitpid is retried, while any other error gives up with a default
        // outcome.
        if (finished < 0 && errno != EINTR)
            return {};

        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (child, SIGKILL);
            // Reaping after SIGKILL keeps the killed child from lingering as a zombie.
            waitpid (child, &status, 0);
            return { ChildOutcome::Kind::timedOut, 0 };
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

ChildOutcome runInChildProcess (const std::function<int()>& body, double timeoutSeconds)
{
    return waitForChildProcess (startChildProcess (body), timeoutSeconds);
}

} // namespace vellumtone::test
