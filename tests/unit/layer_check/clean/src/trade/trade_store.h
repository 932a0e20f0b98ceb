#pragma once
#include "common/clock.h"
#include "platform/event_sink.h"
