// Planted: a feature names an OS implementation.
#include "platform/linux/paths_linux.h"
#include "trade/trade_store.h"
