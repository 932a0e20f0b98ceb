cmake_minimum_required(VERSION 3.25)
# Fails when a program imports a DLL that Windows does not ship (a program that imports
# one does not start on a machine without it; wine brings many such DLLs along, so no
# run under wine can show it). With GUI=ON each program must also be a GUI-subsystem
# program whose resources hold the manifest, the icon and the version information.
#   cmake -DOBJDUMP=<objdump> -DFILES=<a.exe;b.exe> [-DGUI=ON] -P check_imports.cmake

# The system DLLs a program of this build may import (lower case).
set(_system_dlls
  advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll dwmapi.dll gdi32.dll
  imm32.dll iphlpapi.dll kernel32.dll msvcrt.dll mswsock.dll ntdll.dll ole32.dll
  oleaut32.dll rpcrt4.dll secur32.dll shcore.dll shell32.dll shlwapi.dll user32.dll
  userenv.dll uxtheme.dll version.dll winhttp.dll winmm.dll ws2_32.dll)

set(_failures)
foreach(_file IN LISTS FILES)
  if(NOT EXISTS "${_file}")
    list(APPEND _failures "${_file}: missing")
    continue()
  endif()
  execute_process(COMMAND "${OBJDUMP}" -p "${_file}" OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    list(APPEND _failures "${_file}: objdump failed: ${_err}")
    continue()
  endif()
  get_filename_component(_name "${_file}" NAME)
  string(REGEX MATCHALL "DLL Name: [^\n]+" _imports "${_out}")
  if(NOT _imports)
    list(APPEND _failures "${_name}: no import table found")
  endif()
  set(_listed)
  foreach(_line IN LISTS _imports)
    string(REGEX REPLACE "^DLL Name: " "" _dll "${_line}")
    string(STRIP "${_dll}" _dll)
    string(TOLOWER "${_dll}" _lower)
    list(APPEND _listed "${_dll}")
    # The API sets (api-ms-win-*) are part of every Windows since 7.
    if(NOT _lower IN_LIST _system_dlls AND NOT _lower MATCHES "^api-ms-win-")
      list(APPEND _failures "${_name} imports ${_dll}, which Windows does not ship")
    endif()
  endforeach()
  message(STATUS "${_name}: ${_listed}")

  if(GUI)
    if(NOT _out MATCHES "Subsystem[ \t]+0+2[ \t]+\\(Windows GUI\\)")
      list(APPEND _failures "${_name} is not a GUI-subsystem program")
    endif()
    if(NOT _out MATCHES "The \\.rsrc Resource Directory section")
      list(APPEND _failures "${_name} has no resource section")
    else()
      # The resource types at the top level of the directory (three spaces in): 3 icon,
      # e icon group, 10 version, 18 manifest.
      foreach(_type 3 e 10 18)
        if(NOT _out MATCHES "\n[0-9a-f]+   Entry: ID: 0x0*${_type}, ")
          list(APPEND _failures "${_name} lacks the resource type 0x${_type}")
        endif()
      endforeach()
    endif()
  endif()
endforeach()

if(_failures)
  list(JOIN _failures "\n  " _text)
  message(FATAL_ERROR "Import check failed:\n  ${_text}")
endif()
