#pragma once

#include <QString>

#include <chrono>
#include <cstddef>

namespace vexal::app {

// The rest of a run, judged by the pace of the nodes done so far: the nodes not begun at the
// average time a node took, and for the node under way whatever of that average it has not
// used yet. Nodes differ (an unreachable one ends early), so this is a guide, not a promise.
std::chrono::milliseconds estimateTimeLeft(std::chrono::milliseconds untilLastNodeDone,
                                           std::size_t nodesDone, std::size_t nodeCount,
                                           std::chrono::milliseconds sinceLastNodeDone);

// "About 4 minutes left." and the like: rounded, because the estimate is rough.
QString timeLeftText(std::chrono::milliseconds left);

}  // namespace vexal::app
