// A file named for its system may use that system's headers.
#include <sys/stat.h>
#include <unistd.h>
#include "common/clock.h"
