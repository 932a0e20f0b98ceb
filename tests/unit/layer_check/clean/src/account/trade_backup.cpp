// Along the direction table: account may include trade.
#include "trade/trade_store.h"
