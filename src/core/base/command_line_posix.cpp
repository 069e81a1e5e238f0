/*
 * Copies the arguments after the program name from `argv` unchanged.
 */
#include "base/command_line.h"

namespace vexal {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace vexal
