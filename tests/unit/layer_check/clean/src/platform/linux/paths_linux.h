#pragma once
#include "common/clock.h"
#include "platform/linux/other_linux.h"
