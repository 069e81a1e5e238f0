#include "overview_page.h"
