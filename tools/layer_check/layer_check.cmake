# The include-layer check: fails when a file under <ROOT>/src includes a header of a layer
# above its own. Run: cmake -DROOT=<folder holding src/> -P tools/layer_check/layer_check.cmake
#
# Layers, lowest first (a file may include its own layer and the ones below):
#   common < platform < context < settings < features < commands < app
# The features (values, trade, assets, account, updates) share one layer; one feature
# includes another only along the directions named below (_feature_uses_<feature>), so
# the features never come to lean on each other in a circle. The OS folders
# platform/<os>/ implement the platform interfaces: only platform/<os>/ itself and the
# composition root (app/) include them.
#
# The system's own headers (POSIX, Win32, and the GTK, WebKit, GLib and X11 ones) are
# included only in platform/<os>/ and in files named for their system (*_posix, *_linux,
# *_windows, with or without a further "_<part>"): everything else is portable.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "layer check: ROOT is not set")
endif()

set(_layer_common 0)
set(_layer_platform 1)
set(_layer_context 2)
set(_layer_settings 3)
foreach(_f values trade assets account updates)
  set(_layer_${_f} 4)
endforeach()
set(_layer_commands 5)
set(_layer_app 6)
set(_os_folders linux windows)

# Which other features a feature may include.
set(_features values trade assets account updates)
foreach(_f IN LISTS _features)
  set(_feature_uses_${_f} "")
endforeach()
set(_feature_uses_assets values)   # the image catalog names the items of the value list
set(_feature_uses_account trade)   # the trade backups read and clear the trade store

# System headers by name (lower case), as one regular expression each.
set(_posix_headers "^(unistd|fcntl|poll|signal|pthread|dirent|dlfcn|netdb|pwd|grp|spawn|termios|syslog|glob|fnmatch|libgen|sched|semaphore|utime|ifaddrs|sys/.+|netinet/.+|arpa/.+|linux/.+)\\.h$")
set(_win32_headers "^(windows|winsock2|ws2tcpip|winhttp|wininet|wincrypt|dpapi|bcrypt|shlobj|shlwapi|shellapi|shobjidl|knownfolders|objbase|combaseapi|oleauto|psapi|tlhelp32|winternl|winreg|wtsapi32|userenv|aclapi|sddl|dwmapi|uxtheme|commctrl|io|direct|process|conio|wrl|wrl/.+|wil/.+|webview2|webview2environmentoptions)\\.h$")
set(_desktop_headers "^(gtk|gdk|glib|gio|gobject|webkit2|webkit|jsc|x11|libsecret|libayatana-appindicator[0-9.]*|libappindicator[0-9.]*|dbus|cairo|pango)(/.+|\\.h)$")

file(GLOB_RECURSE _files RELATIVE "${ROOT}/src" "${ROOT}/src/*.h" "${ROOT}/src/*.cpp")
list(SORT _files)
set(_problems "")
foreach(_file IN LISTS _files)
  string(REGEX MATCH "^[^/]+" _folder "${_file}")
  if(NOT DEFINED _layer_${_folder})
    list(APPEND _problems "${_file}: the folder ${_folder} has no layer")
    continue()
  endif()
  set(_own ${_layer_${_folder}})
  set(_own_os "")
  if(_file MATCHES "^platform/([^/]+)/")
    set(_own_os "${CMAKE_MATCH_1}")
  endif()
  get_filename_component(_stem "${_file}" NAME_WE)
  set(_system_file OFF)
  if(_own_os IN_LIST _os_folders OR _stem MATCHES "_(posix|linux|windows)(_[a-z0-9]+)?$")
    set(_system_file ON)
  endif()
  if(NOT _system_file)
    file(STRINGS "${ROOT}/src/${_file}" _system_lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(_line IN LISTS _system_lines)
      if(NOT _line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        continue()
      endif()
      set(_header "${CMAKE_MATCH_1}")
      string(TOLOWER "${_header}" _lower)
      foreach(_kind posix win32 desktop)
        if(_lower MATCHES "${_${_kind}_headers}")
          list(APPEND _problems "${_file}: includes <${_header}>, a system header, outside platform/<os>/ and the *_posix, *_linux and *_windows files")
          break()
        endif()
      endforeach()
    endforeach()
  endif()
  file(STRINGS "${ROOT}/src/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(_header "${CMAKE_MATCH_1}")
    if(NOT _header MATCHES "^([^/]+)/")
      continue()  # a file of its own folder, or a generated one
    endif()
    set(_to "${CMAKE_MATCH_1}")
    if(NOT DEFINED _layer_${_to})
      continue()  # not one of ours
    endif()
    if(_layer_${_to} GREATER _own)
      list(APPEND _problems "${_file}: includes ${_header}, a layer above ${_folder}")
    endif()
    if(_folder IN_LIST _features AND _to IN_LIST _features AND NOT _to STREQUAL _folder
       AND NOT _to IN_LIST _feature_uses_${_folder})
      if(_feature_uses_${_folder})
        string(REPLACE ";" ", " _may "only ${_feature_uses_${_folder}}")
      else()
        set(_may "no other feature")
      endif()
      list(APPEND _problems "${_file}: includes ${_header}, a feature ${_folder} may not include (it may include ${_may})")
    endif()
    if(_header MATCHES "^platform/([^/]+)/")
      set(_os "${CMAKE_MATCH_1}")
      if(_os IN_LIST _os_folders AND NOT _os STREQUAL _own_os AND NOT _folder STREQUAL "app")
        list(APPEND _problems "${_file}: includes ${_header}, which only platform/${_os}/ and app/ may include")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_problems)
  list(LENGTH _problems _n)
  foreach(_p IN LISTS _problems)
    message("layer violation: ${_p}")
  endforeach()
  message(FATAL_ERROR "layer check: ${_n} violation(s) in ${_count} files")
endif()
message("layer check: ${_count} files, no violation")
