/*
 * Counts heap traffic on one thread at a time by routing every global new and delete form through
 * three helpers that tally only while an AllocationScope is alive on that thread. The first test
 * proves that the tally sees plain, array, over-aligned and nothrow allocations. The second drives
 * processBlock with channel counts, sending on and off, bus changes, trims and an oversized
 * buffer, and demands zero allocations and deallocations inside each block.
 */
#include "engine/VoiceSendProcessor.h"
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// Every global allocation and deallocation function is replaced in this binary. They count only
// on a thread that has switched counting on, so the test framework, JUCE's own threads and the
// setup around the measured call never show up; everything the processor does on the audio
// thread does.

namespace
{
    // Thread-local, so allocations on other threads never touch this thread's flag or tallies.
    thread_local bool countingOnThisThread = false;
    thread_local long allocations = 0;
    thread_local long deallocations = 0;

    void* allocate (std::size_t size)
    {
        if (countingOnThisThread)
            ++allocations;

        // malloc(0) may return null, so a zero-size new asks for one byte and still gets a
        // distinct non-null pointer.
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (countingOnThisThread)
            ++allocations;

        // posix_memalign needs an alignment that is a multiple of sizeof(void*), so a smaller
        // request, e.g. 4 on a 64-bit build, is raised to 8.
        const auto align = juce::jmax ((std::size_t) alignment, sizeof (void*));
        void* p = nullptr;

        if (posix_memalign (&p, align, size == 0 ? 1 : size) == 0)
            return p;

        throw std::bad_alloc();
    }

    void release (void* p) noexcept
    {
        // Deleting null is legal and is not counted as a deallocation.
        if (p == nullptr)
            return;

        if (countingOnThisThread)
            ++deallocations;

        // free also releases posix_memalign memory, so every delete form shares this one path.
        std::free (p);
    }

    /** Counts what the calling thread allocates while it lives. */
    struct AllocationScope
    {
        AllocationScope()
        {
            // Tallies reset on entry; scopes do not nest, since the first destructor turns
            // counting off for the whole thread.
            allocations = deallocations = 0;
            countingOnThisThread = true;
        }

        ~AllocationScope()      { countingOnThisThread = false; }
    };
}

void* operator new (std::size_t size)                                              { return allocate (size); }
void* operator new[] (std::size_t size)                                            { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)                          { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)                        { return allocateAligned (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn allocate's bad_alloc into a null return.
    try { return allocate (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}

void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept                                            { release (p); }
void operator delete[] (void* p) noexcept                                          { release (p); }
void operator delete (void* p, std::size_t) noexcept                               { release (p); }
void operator delete[] (void* p, std::size_t) noexcept                             { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                          { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                        { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept             { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept           { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept                     { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept                   { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

using namespace vellumtone;

TEST (AudioThreadAllocations, TheCounterSeesEveryKindOfAllocation)
{
    // Without this, a counter that never counts would pass the real test below.
    struct alignas (64) Wide { float lanes[16]; };

    // Through a volatile pointer, so that the compiler cannot drop a new-and-delete pair.
    static void* volatile escape = nullptr;

    AllocationScope scope;
    auto* single = new int (1);                 escape = single;  delete single;
    auto* array = new float[8];                 escape = array;   delete[] array;
    auto* wide = new Wide();                    escape = wide;    delete wide;
    auto* wideArray = new Wide[2];              escape = wideArray; delete[] wideArray;
    auto* quiet = new (std::nothrow) int (2);   escape = quiet;   delete quiet;
    juce::String text ("a string long enough to leave the small-string buffer of any library");
    juce::ignoreUnused (text);
    std::vector<float> v (100);
    juce::ignoreUnused (v);

    // Five explicit news plus at least one each for the long string and the vector make at least
    // 7.
    EXPECT_GE (allocations, 7);
    // Only the five explicit deletes have run: the string and vector are freed at the end of the
    // function, after these checks.
    EXPECT_EQ (deallocations, 5);
}

TEST (AudioThreadAllocations, ProcessBlockNeverAllocates)
{
    struct Case { const char* what; int channels; bool sending; };
    const Case cases[] = {
        { "stereo, sending",      2, true },
        { "stereo, not sending",  2, false },
        { "mono, sending",        1, true },
        { "mono, not sending",    1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::BusNames buses;
        VoiceSendProcessor processor (buses.prefixText());
        // Prepared for 512 samples, so the 2048-sample buffer below is larger than the processor
        // was prepared for.
        processor.prepareToPlay (48000.0, 512);
        processor.enabled = c.sending;

        juce::AudioBuffer<float> buffer (c.channels, 512), oversized (c.channels, 2048);
        juce::MidiBuffer midi;

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, std::sin (0.05f * (float) i) * 0.5f);

        oversized.clear();

        // Trims cycle every five blocks: zero, a cut, a tiny fraction, the top of the range and
        // far below it.
        const float trims[] = { 0.0f, -6.0f, 0.009f, 24.0f, -100.0f };

        for (int block = 0; block < 40; ++block)
        {
            // Between blocks, as the window would: another bus, another trim.
            if (block % 8 == 4)
            {
                processor.selectBus ((block / 8) % voiceBusCount);
            }

            processor.gainDb = trims[block % 5];

            {
                // Only the processBlock call is measured; changes of bus and trim happen before
                // it.
                AllocationScope scope;
                // Blocks 9, 19, 29 and 39 get the oversized buffer.
                processor.processBlock (block % 10 == 9 ? oversized : buffer, midi);
                EXPECT_EQ (allocations, 0) << "block " << block;
                EXPECT_EQ (deallocations, 0) << "block " << block;
            }
        }

        // The last switch, at block 36, picks 4 % voiceBusCount; this view maps bus 4, whose
        // counter should move only when the processor was sending.
        test::ReceiverView lastBus (buses.blockName (4));
        EXPECT_EQ (lastBus.writeCounter() > 0, c.sending);
    }
}
