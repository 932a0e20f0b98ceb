// Planted: Win32 and GTK headers in a feature file named for no system.
#include <windows.h>
#include <gtk/gtk.h>
#include "trade/trade_store.h"
