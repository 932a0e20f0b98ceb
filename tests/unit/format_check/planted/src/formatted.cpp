// Planted: as clang-format writes it.
int formatted(int a) { return a + 1; }
