# Checks a Windows binary's tables with objdump -p.
#
#   cmake -DOBJDUMP=<objdump> -DMODE=exports -DBINARY=<dll> -DHEADER=<kavix.h>
#         -DDLL_NAME=<name> -P check_pe.cmake
#     The DLL is named DLL_NAME and exports, by name, exactly the functions
#     the header declares with KAVIX_API.
#
#   cmake -DOBJDUMP=<objdump> -DMODE=imports -DBINARY=<exe or dll>
#         -DALLOWED=<dll,...> -P check_pe.cmake
#     Every DLL the binary imports from is in the comma-separated ALLOWED
#     (case-insensitive, * matches any run of characters), so that it runs
#     with the system's DLLs alone.
#
#   cmake -DOBJDUMP=<objdump> -DMODE=initialisers -DBINARY=<dll> -P check_pe.cmake
#     The binary's symbol table has no static initialiser, so loading it runs
#     no code of the library's own.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP MODE BINARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_pe.cmake: ${var} is not set")
  endif()
endforeach()

if(MODE STREQUAL "initialisers")
  set(dump_option -t)  # the symbol table
else()
  set(dump_option -p)  # the headers and the import and export tables
endif()
execute_process(COMMAND ${OBJDUMP} ${dump_option} ${BINARY}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} ${dump_option} ${BINARY} failed (${rc}): ${dump_errors}")
endif()

# Lines of `text` as a list (objdump prints no semicolons in these tables).
function(split_lines text out)
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(report_list title items)
  if(items)
    list(JOIN items ", " joined)
    message("  ${title}: ${joined}")
  endif()
endfunction()

if(MODE STREQUAL "exports")
  include(${CMAKE_CURRENT_LIST_DIR}/header_functions.cmake)
  kavix_header_functions(${HEADER} declared)

  if(NOT dump MATCHES "The Export Tables")
    message(FATAL_ERROR "${BINARY} has no export table")
  endif()
  string(REGEX MATCH "\nName[ \t]+[0-9a-f]+ ([^\n]*)" _ "${dump}")
  set(internal_name "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Export Address Table[ \t]+([0-9a-f]+)\n" _ "${dump}")
  set(address_count "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-f]+)\n" _ "${dump}")
  set(name_count "${CMAKE_MATCH_1}")

  # The names follow "[Ordinal/Name Pointer] Table", one "[ i] name" a line,
  # up to the first blank line.
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table\n" start)
  string(SUBSTRING "${dump}" ${start} -1 names_part)
  split_lines("${names_part}" lines)
  list(REMOVE_AT lines 0)
  set(exported)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      break()
    endif()
    string(REGEX REPLACE "^[ \t]*\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND exported "${name}")
  endforeach()
  list(SORT exported)

  set(failed FALSE)
  if(NOT internal_name STREQUAL DLL_NAME)
    message("${BINARY} calls itself \"${internal_name}\", not \"${DLL_NAME}\"")
    set(failed TRUE)
  endif()
  if(NOT address_count STREQUAL name_count)
    message("${BINARY} exports ${address_count} entries (hex) but names only ${name_count}")
    set(failed TRUE)
  endif()
  if(NOT exported STREQUAL declared)
    set(missing ${declared})
    if(exported)
      list(REMOVE_ITEM missing ${exported})
    endif()
    set(extra ${exported})
    list(REMOVE_ITEM extra ${declared})
    message("the export table of ${BINARY} differs from the functions of ${HEADER}")
    report_list("declared but not exported" "${missing}")
    report_list("exported but not declared" "${extra}")
    set(failed TRUE)
  endif()
  if(failed)
    message(FATAL_ERROR "export table check failed")
  endif()
  list(LENGTH exported count)
  message("${BINARY}: ${internal_name} exports the ${count} functions of the header by name")

elseif(MODE STREQUAL "imports")
  string(REPLACE "," ";" allowed "${ALLOWED}")
  string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
  set(imported)
  set(foreign)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
    string(TOLOWER "${dll}" dll_lower)
    list(APPEND imported "${dll}")
    set(known FALSE)
    foreach(pattern IN LISTS allowed)
      string(TOLOWER "${pattern}" pattern)
      string(REPLACE "." "\\." pattern "${pattern}")
      string(REPLACE "*" ".*" pattern "${pattern}")
      if(dll_lower MATCHES "^${pattern}$")
        set(known TRUE)
      endif()
    endforeach()
    if(NOT known)
      list(APPEND foreign "${dll}")
    endif()
  endforeach()
  if(foreign)
    report_list("${BINARY} imports from" "${imported}")
    report_list("not among the allowed DLLs" "${foreign}")
    message(FATAL_ERROR "import check failed")
  endif()
  report_list("${BINARY} imports from" "${imported}")

elseif(MODE STREQUAL "initialisers")
  if(NOT dump MATCHES "kavix_plan_dft_1d")
    message(FATAL_ERROR "${BINARY} has no symbol table to check")
  endif()
  string(REGEX MATCHALL "_GLOBAL__sub_I[A-Za-z0-9_.]*" initialisers "${dump}")
  # An initialiser is named after the first function of its translation
  # unit: those of the statically linked C++ runtime (its exception and
  # error-category objects, namespaces std and __gnu_cxx) are the runtime's,
  # not the library's; any other is code of the library's own run at load.
  set(own)
  set(runtime)
  foreach(name IN LISTS initialisers)
    if(name MATCHES "^_GLOBAL__sub_I__Z(St|NSt|N9__gnu_cxx)")
      list(APPEND runtime "${name}")
    else()
      list(APPEND own "${name}")
    endif()
  endforeach()
  if(runtime)
    list(REMOVE_DUPLICATES runtime)
    report_list("initialisers of the C++ runtime linked into ${BINARY}" "${runtime}")
  endif()
  if(own)
    report_list("static initialisers of the library's own in ${BINARY}" "${own}")
    message(FATAL_ERROR "initialiser check failed")
  endif()
  message("${BINARY} runs no initialiser of its own")

else()
  message(FATAL_ERROR "check_pe.cmake: unknown MODE \"${MODE}\"")
endif()
