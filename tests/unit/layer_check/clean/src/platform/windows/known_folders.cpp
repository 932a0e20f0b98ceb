#include <windows.h>

#include <shlobj.h>
