// A host whose registry of instances is a static object built before its first instance, and
// still owns one when the program ends: static destruction reaches the registry after everything
// the instance built on its way. Arguments: the bus name prefix, then "pending" (bus A, whose
// initialisation lock the caller holds) or "open" (bus B, free).

#include "engine/VoiceBusWriter.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    std::vector<std::unique_ptr<vellumtone::VoiceBusWriter>>& registry()
    {
        static std::vector<std::unique_ptr<vellumtone::VoiceBusWriter>> instances;
        return instances;
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    auto& instances = registry();
    const auto pending = std::strcmp (argv[2], "pending") == 0;

    instances.push_back (std::make_unique<vellumtone::VoiceBusWriter> (argv[1]));
    const auto opened = instances.back()->open (pending ? 0 : 1);

    if (pending ? instances.back()->isOpenPending() : opened)
        return 0;

    return 3;
}
