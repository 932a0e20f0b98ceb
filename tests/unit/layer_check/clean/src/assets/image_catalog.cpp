// Along the direction table: assets may include values.
#include <cstdio>
#include "values/values_store.h"
