// The item list answer read and parsed from the values file on every call: the plain
// reference the values commands' memo (values_get_items) is compared against by the tests.
#pragma once

#include "values/value_commands.h"

namespace vesko::test {

ValueCommandResult values_get_items_from_file(const ValueSources& sources, const DisplayCategoryLookup& category_of,
                                              const ItemsQuery& args);

}  // namespace vesko::test
