#include <windows.h>
#include "common/clock.h"
