/*
 * Rounds the rough step up to a readable one, then the end up to a whole number of those steps: 37
 * over 5 intervals gives 7.4, so step 10 and end 40.
 */
#include "chart_scale.h"

#include <cmath>
#include <initializer_list>

namespace vexal::server {

chartScale niceScale(double largest, int intervals) {
  const double rough = largest / intervals;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * magnitude;
  for (const double multiple : {1.0, 2.0, 2.5, 5.0}) {
    if (multiple * magnitude >= rough) {
      step = multiple * magnitude;
      break;
    }
  }
  // Without the 1e-9, a quotient a rounding error above a whole number would add an extra step.
  return {step * std::ceil(largest / step - 1e-9), step};
}

}  // namespace vexal::server
