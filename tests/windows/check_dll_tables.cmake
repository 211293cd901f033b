# Checks the export and import tables of the plug-in DLL, as objdump -p
# reads them, and fails on any other content.
#   cmake -DOBJDUMP=<objdump> -DDLL=<file> -P check_dll_tables.cmake
#
# Exports: exactly ovEntryPoint, ovGetApiVersion and ovProcessRequest, under
# these undecorated names and in this order, at the ordinals 1, 2 and 3.
# Imports: the host's core functions from Orvel.dll, the project lookup from
# OrvelTileset.dll, and otherwise only the system's DLLs (the C++ run time
# is linked in).

set(expected_exports "1 ovEntryPoint" "2 ovGetApiVersion" "3 ovProcessRequest")
set(expected_dlls KERNEL32.dll msvcrt.dll Orvel.dll OrvelTileset.dll)
set(expected_orvel ovGetCurrentTime ovGetPostData ovOutputLog ovSend400Error)
set(expected_orveltileset ovGetDepotPrjPath)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump cannot read ${DLL}")
endif()

# The lines of the section that starts with |heading|, up to the next empty line.
function(section_after heading out)
  string(FIND "${dump}" "${heading}" start)
  if(start EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${dump}" ${start} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} section)
  set(${out} "${section}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "unexpected ${what} in ${DLL}:\n  found:    ${actual}\n  expected: ${expected}")
  endif()
endfunction()

# Exports: the ordinal base, the size of the address table and the names
# with their ordinals.
string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" ignored "${dump}")
set(base "${CMAKE_MATCH_1}")
expect("export ordinal base" "${base}" "1")
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)\n" ignored "${dump}")
math(EXPR address_entries "0x${CMAKE_MATCH_1}")
expect("number of exported addresses" "${address_entries}" "3")

section_after("[Ordinal/Name Pointer] Table" names)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" name_lines "${names}")
set(exports)
foreach(line IN LISTS name_lines)
  string(REGEX REPLACE "\\[ *([0-9]+)\\] (.+)" "\\1;\\2" parts "${line}")
  list(GET parts 0 index)
  list(GET parts 1 name)
  math(EXPR ordinal "${base} + ${index}")
  list(APPEND exports "${ordinal} ${name}")
endforeach()
expect("export table" "${exports}" "${expected_exports}")

# Imports: the DLLs, then the functions taken from the host's two.
string(REGEX MATCHALL "DLL Name: [^\n]+" dll_lines "${dump}")
set(dlls)
foreach(line IN LISTS dll_lines)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  list(APPEND dlls "${dll}")
endforeach()
list(SORT dlls CASE INSENSITIVE)
list(SORT expected_dlls CASE INSENSITIVE)
expect("imported DLLs" "${dlls}" "${expected_dlls}")

foreach(host Orvel OrvelTileset)
  section_after("DLL Name: ${host}.dll\n" imports)
  string(REGEX MATCHALL "\n\t[0-9a-fA-F]+\t +[0-9]+ +[^\n]+" member_lines "${imports}")
  set(members)
  foreach(line IN LISTS member_lines)
    string(REGEX REPLACE "\n\t[0-9a-fA-F]+\t +[0-9]+ +" "" member "${line}")
    list(APPEND members "${member}")
  endforeach()
  list(SORT members)
  string(TOLOWER ${host} key)
  expect("imports from ${host}.dll" "${members}" "${expected_${key}}")
endforeach()

message(STATUS "${DLL}: exports ${exports}; imports from ${dlls}")
