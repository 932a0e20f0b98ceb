// Planted: Win32 and GTK headers in a feature file named for no system.
#include <gtk/gtk.h>
#include <windows.h>
#include "trade/trade_store.h"
