// Planted: POSIX headers in a portable file.
#include <string>
#include <unistd.h>
#include "common/clock.h"
