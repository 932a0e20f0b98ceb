#include "app/application.h"
#include "platform/linux/paths_linux.h"
#include "trade/trade_store.h"
