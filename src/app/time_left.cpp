/*
 * Estimates a run's remaining time from its average pace and words it ever more coarsely as it
 * grows.
 */
#include "time_left.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace vexal::app {

std::chrono::milliseconds estimateTimeLeft(std::chrono::milliseconds untilLastNodeDone,
                                           std::size_t nodesDone, std::size_t nodeCount,
                                           std::chrono::milliseconds sinceLastNodeDone) {
  // Also keeps the division below from zero and the unsigned subtraction from wrapping.
  if (nodesDone == 0 || nodesDone >= nodeCount) return {};
  using std::chrono::milliseconds;
  const milliseconds perNode = untilLastNodeDone / static_cast<milliseconds::rep>(nodesDone);
  // The extra 1 is the node under way: with 3 of 10 done in 60 s, 6 nodes at 20 s make 120 s.
  const milliseconds notBegun = perNode * static_cast<milliseconds::rep>(nodeCount - nodesDone - 1);
  // A node slower than the average adds nothing, rather than cutting into the others' time.
  return notBegun + std::max(perNode - sinceLastNodeDone, milliseconds(0));
}

QString timeLeftText(std::chrono::milliseconds left) {
  const double seconds = std::chrono::duration<double>(left).count();
  if (seconds < 10)
    return QCoreApplication::translate("vexal::app::timeLeft", "A few seconds left.");
  if (seconds < 55) {
    // Rounded up to a multiple of five: 41 s reads as 45.
    const int rounded = static_cast<int>(std::ceil(seconds / 5) * 5);
    return QCoreApplication::translate("vexal::app::timeLeft", "About %Ln seconds left.", nullptr,
                                       rounded);
  }
  const int minutes = static_cast<int>(std::max(1L, std::lround(seconds / 60)));
  return QCoreApplication::translate("vexal::app::timeLeft", "About %Ln minutes left.", nullptr,
                                     minutes);
}

}  // namespace vexal::app
