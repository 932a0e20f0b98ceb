#pragma once
#include <string>
#include "common/json.h"
