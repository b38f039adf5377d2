# The list of exported names lives in the C header: every function declared
# with QV_EXPORT.  qv_write_version_script(HEADER OUT) writes the linker's
# version script for exactly those names; tests/tools/exports_check.sh reads
# the same header to check the built library.
function(qv_write_version_script header out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(STRINGS ${header} lines REGEX "^QV_EXPORT ")
  set(names)
  foreach(line ${lines})
    if(line MATCHES "([A-Za-z_][A-Za-z_0-9]*)[ ]*\\(")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(text "{\n  global:\n")
  foreach(name ${names})
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}")
endfunction()
