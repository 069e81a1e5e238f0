#pragma once

// setenv and unsetenv for the tests that set the agent's variables, on a C runtime that has
// only _putenv_s. Both change the process environment that child processes inherit too.
#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
