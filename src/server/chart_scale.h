#pragma once

// The value axis of the server's charts: from 0 to a round figure, in steps that read easily.
namespace vexal::server {

struct chartScale {
  double end;
  double step;
};

// The least end at or above `largest` (above 0) in steps of 1, 2, 2.5 or 5 times a power of
// ten, with about `intervals` steps from 0 to the end.
chartScale niceScale(double largest, int intervals);

}  // namespace vexal::server
