/* A program that imports zlib1.dll, which the import check must refuse. */
#include <zlib.h>

int main(void) { return zlibVersion()[0] == '1' ? 0 : 1; }
