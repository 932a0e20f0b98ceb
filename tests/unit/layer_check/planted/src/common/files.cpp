// Planted: POSIX headers in a portable file.
#include <unistd.h>
#include <string>
#include "common/clock.h"
