# Writes OUT, the dynamic list the executable is linked with: every symbol
# the desktop module MODULE uses or defines. The executable then exports the
# ones it defines among them, the module's way into the executable's code,
# and nothing else: every exported symbol is one more that each library's
# symbol lookups at start-up may have to look at. (Defined ones count too:
# a weak definition the module shares with the executable must be the
# executable's, one copy for the process.)
execute_process(COMMAND ${NM} -D --format=posix ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list the symbols of ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(list "{\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ @].*" "" name "${line}")
  if(name)
    string(APPEND list "  ${name};\n")
  endif()
endforeach()
string(APPEND list "};\n")
file(WRITE ${OUT}.new "${list}")
# Unchanged, the file keeps its time: the executable is not linked again.
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
