# Checks the export and import tables of tgafilter.dll as objdump -p shows
# them: exactly DllMain @1, fltInfo @100, fltLoad @101, fltSave @102; the
# eight host services by ordinal alone from the kernel DLL; nothing from any
# other DLL but the system's.
#   cmake -DDLL=... -DOBJDUMP=... -DKERNEL_DLL=... -P check-dll-tables.cmake

foreach(var DLL OBJDUMP KERNEL_DLL)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

# Lines as a list; objdump's output holds no semicolons of its own.
string(REPLACE "\n" ";" lines "${dump}")

# ---- Exports -------------------------------------------------------------
# "[  99] +base[ 100] 14bc Export RVA" gives each address slot its ordinal,
# "[  99] fltInfo" names a slot.
set(section "")
set(ordinals "")
set(exports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table")
    set(section address)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^[ \t]*$")
    set(section "")
  elseif(section STREQUAL "address" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] \\+base\\[ *([0-9]+)\\]")
    set(slot_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    list(APPEND ordinals ${CMAKE_MATCH_2})
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] (.+)$")
    set(name ${CMAKE_MATCH_2})
    if(DEFINED slot_${CMAKE_MATCH_1})
      list(APPEND exports "${name}@${slot_${CMAKE_MATCH_1}}")
    else()
      problem("export ${name} names an address slot that has no ordinal")
    endif()
  endif()
endforeach()

list(SORT ordinals COMPARE NATURAL)
if(NOT ordinals STREQUAL "1;100;101;102")
  problem("export ordinals are '${ordinals}', not '1;100;101;102'")
endif()
list(SORT exports)
if(NOT exports STREQUAL "DllMain@1;fltInfo@100;fltLoad@101;fltSave@102")
  problem("named exports are '${exports}', not 'DllMain@1;fltInfo@100;fltLoad@101;fltSave@102'")
endif()

# ---- Imports ---------------------------------------------------------------
# After "DLL Name: X" each entry reads "<vma> <hint or ordinal> <name>"; an
# import by ordinal shows "<none>" for its name.
set(system_dll "^(kernel32|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
string(TOLOWER "${KERNEL_DLL}" kernel_lower)
set(dll "")
set(kernel_seen FALSE)
set(kernel_ordinals "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll)
    string(TOLOWER "${dll}" dll_lower)
    if(dll_lower STREQUAL kernel_lower)
      set(kernel_seen TRUE)
    elseif(NOT dll_lower MATCHES "${system_dll}")
      problem("imports from ${dll}, which is neither a system DLL nor ${KERNEL_DLL}")
    endif()
  elseif(line MATCHES "^[ \t]*$" OR line MATCHES "^The Export Tables" OR line MATCHES "^There is")
    set(dll "")
  elseif(dll AND dll_lower STREQUAL kernel_lower
         AND line MATCHES "^[ \t]*[0-9a-fA-F]+[ \t]+([0-9]+)[ \t]+(.+)$")
    string(STRIP "${CMAKE_MATCH_2}" member)
    if(NOT member STREQUAL "<none>")
      problem("${dll} import ${CMAKE_MATCH_1} is by name (${member}), not by ordinal alone")
    endif()
    list(APPEND kernel_ordinals ${CMAKE_MATCH_1})
  endif()
endforeach()

if(NOT kernel_seen)
  problem("no import table entry for ${KERNEL_DLL}")
endif()
list(SORT kernel_ordinals COMPARE NATURAL)
if(NOT kernel_ordinals STREQUAL "126;188;189;190;191;192;282;283")
  problem("${KERNEL_DLL} ordinals are '${kernel_ordinals}', not '126;188;189;190;191;192;282;283'")
endif()

if(problems)
  message(FATAL_ERROR "${DLL}:\n${problems}")
endif()
message(STATUS "${DLL}: exports ${exports}; imports ${kernel_ordinals} from ${KERNEL_DLL} by ordinal")
