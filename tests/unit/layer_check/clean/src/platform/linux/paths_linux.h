#pragma once
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include "common/clock.h"
#include "platform/linux/other_linux.h"
