// Planted: the lowest layer reaches up into a feature.
#pragma once
#include <string>
#include "common/json.h"
#include "trade/trade_store.h"
