# The Windows executable as a desktop program, and its installer:
# - vesko_windows_program(<target>): the GUI subsystem (no console window on a
#   double-click), the application manifest (per-monitor DPI awareness v2), the icon and the
#   version information from app.config.json as resources;
# - vesko_windows_installer(<target>): the target `installer`, the per-user NSIS installer
#   of that program, build/windows/VESKO-<version>-setup.exe (VESKO_INSTALLER_FILE);
# - vesko_check_imports(<name> [GUI] [REFUSES <dll>] <targets or files>...): a test that
#   fails when one of them imports a DLL that Windows does not ship (with REFUSES, the test
#   of the check itself: it passes only when the check names that DLL).

enable_language(RC)

set(VESKO_ICON_FILE "${PROJECT_SOURCE_DIR}/icons/icon.ico")
set(_vesko_res "${CMAKE_BINARY_DIR}/resources")
set(VESKO_MANIFEST_FILE "${_vesko_res}/vesko.manifest")
configure_file("${PROJECT_SOURCE_DIR}/src/app/vesko_windows.manifest.in" "${VESKO_MANIFEST_FILE}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/src/app/vesko_windows.rc.in" "${_vesko_res}/vesko.rc" @ONLY)
set(VESKO_INSTALLER_FILE "${CMAKE_BINARY_DIR}/${VESKO_PRODUCT_NAME}-${VESKO_VERSION}-setup.exe")

function(vesko_windows_program target)
  set_source_files_properties("${_vesko_res}/vesko.rc" PROPERTIES
    OBJECT_DEPENDS "${VESKO_ICON_FILE};${VESKO_MANIFEST_FILE}")
  target_sources(${target} PRIVATE "${_vesko_res}/vesko.rc")
  target_link_options(${target} PRIVATE -mwindows)
endfunction()

# The installer, made with Debian's makensis (package nsis).
find_program(VESKO_MAKENSIS makensis)
function(vesko_windows_installer target)
  if(NOT VESKO_MAKENSIS)
    message(WARNING "makensis not found (Debian package nsis): the installer is not built")
    return()
  endif()
  set(VESKO_EXE_FILE "$<TARGET_FILE:${target}>")
  configure_file("${PROJECT_SOURCE_DIR}/installer/vesko_windows.nsi.in" "${_vesko_res}/vesko.nsi.in" @ONLY)
  file(GENERATE OUTPUT "${_vesko_res}/vesko.nsi" INPUT "${_vesko_res}/vesko.nsi.in")
  add_custom_command(OUTPUT "${VESKO_INSTALLER_FILE}"
    COMMAND "${VESKO_MAKENSIS}" -V2 -NOCD "${_vesko_res}/vesko.nsi"
    DEPENDS ${target} "${_vesko_res}/vesko.nsi" "${VESKO_ICON_FILE}"
    COMMENT "Making the installer ${VESKO_PRODUCT_NAME}-${VESKO_VERSION}-setup.exe"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS "${VESKO_INSTALLER_FILE}")
endfunction()

find_program(VESKO_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
function(vesko_check_imports name)
  cmake_parse_arguments(PARSE_ARGV 1 _c "GUI" "REFUSES" "")
  set(_files)
  foreach(_f ${_c_UNPARSED_ARGUMENTS})
    if(TARGET ${_f})
      list(APPEND _files "$<TARGET_FILE:${_f}>")
    else()
      list(APPEND _files "${_f}")
    endif()
  endforeach()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DOBJDUMP=${VESKO_OBJDUMP}" "-DFILES=${_files}" "-DGUI=${_c_GUI}"
            -P "${PROJECT_SOURCE_DIR}/tests/windows/check_imports.cmake")
  set_tests_properties(${name} PROPERTIES LABELS windows)
  if(_c_REFUSES)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "imports ${_c_REFUSES}, which Windows does not ship")
  endif()
endfunction()
