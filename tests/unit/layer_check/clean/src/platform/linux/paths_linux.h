#pragma once
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include "common/clock.h"
#include "platform/linux/other_linux.h"
