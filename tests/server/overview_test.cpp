#include "overview.h"
