#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

namespace vellumtone::test
{

/** Another process of the same user, stuck while it holds the initialisation lock of some
    blocks: a peer stopped inside its initialisation, in a debugger or by SIGSTOP. It creates the
    blocks it does not find, holds their locks from construction until release(), which ends it,
    and the kernel then drops its locks.

    Free of JUCE, so that a host of the tests' own with no JUCE in it can use it too. Only for
    POSIX systems.
*/
class StuckPeer
{
public:
    explicit StuckPeer (const std::vector<std::string>& blockNames);

    /** Names in a string type of their own, such as juce::String, that has toStdString(). */
    template <typename Name>
    explicit StuckPeer (std::initializer_list<Name> blockNames)
        : StuckPeer (standardStrings (blockNames))
    {
    }

    ~StuckPeer();

    StuckPeer (const StuckPeer&) = delete;
    StuckPeer& operator= (const StuckPeer&) = delete;

    bool isHolding() const noexcept;

    /** Ends the peer and waits until it is gone, its locks with it. */
    void release();

private:
    template <typename Name>
    static std::vector<std::string> standardStrings (std::initializer_list<Name> names)
    {
        std::vector<std::string> result;

        for (const auto& name : names)
            result.push_back (name.toStdString());

        return result;
    }

    std::atomic<int>* shared = nullptr;
    int child = -1;
};

} // namespace vellumtone::test
