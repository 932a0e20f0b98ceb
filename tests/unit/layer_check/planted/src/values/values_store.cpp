// Planted: a feature names an OS implementation, and includes features against the
// direction table (values may include no other feature; assets may include values, not
// the other way round).
#include "assets/image_catalog.h"
#include "platform/linux/paths_linux.h"
#include "trade/trade_store.h"
