# Read by cpack (CPACK_PROJECT_CONFIG_FILE). Sets the package's Depends from
# one dpkg-shlibdeps run over MIREL_SHLIBDEPS_FILES, so a library that two of
# the programs use is listed once, with the highest version either needs.
# Only what no program links is written here: the font of the window and Qt's
# Korean translations (loaded at run time).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

foreach(_file IN LISTS MIREL_SHLIBDEPS_FILES)
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "packaging: ${_file} is missing; build it first (scripts/package does)")
  endif()
endforeach()

execute_process(
  COMMAND dpkg-shlibdeps -O ${MIREL_SHLIBDEPS_FILES}
  WORKING_DIRECTORY "${MIREL_SHLIBDEPS_DIR}"
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "shlibs:Depends=")
  message(FATAL_ERROR "packaging: dpkg-shlibdeps failed (${_rc}):\n${_err}")
endif()
string(REGEX REPLACE ".*shlibs:Depends=([^\n]*).*" "\\1" _depends "${_out}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}, fonts-nanum, qt6-translations-l10n")
