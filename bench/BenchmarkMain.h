#pragma once

#include <map>
#include <string>
#include <vector>

namespace vellumtone::bench
{

/** A figure to print after the run: the time of `measured` as a multiple of `reference`,
    against the largest ratio we accept.
*/
struct Ratio
{
    std::string label, measured, reference;
    double limit = 0.0;
};

/** Registers ratios to report once every benchmark has run. */
void addRatio (Ratio ratio);

} // namespace vellumtone::bench
