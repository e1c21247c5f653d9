# Runs scripts/check-test-symbols on small object files: each that defines a name of the test hooks
# must fail the check and be named in its report; one with only ordinary names passes; a file
# without a symbol table fails rather than pass unchecked.
#
# ctest runs it: cmake -DCHECKER=<scripts/check-test-symbols> -DCOMPILER=<c++> -DWORK_DIR=<scratch>
#                      -P test_symbols_check_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)

# Compiles `source` into <name>.o; runs the checker on it; sets `code` and `output`.
function(check name source)
  file(WRITE "${WORK_DIR}/${name}.cpp" "${source}\n")
  execute_process(COMMAND "${COMPILER}" -c -O2 ${ARGN} "${WORK_DIR}/${name}.cpp" -o "${WORK_DIR}/${name}.o"
                  RESULT_VARIABLE built ERROR_VARIABLE compile_errors)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "${name}: does not compile:\n${compile_errors}")
  endif()
  execute_process(COMMAND "${CHECKER}" "${WORK_DIR}/${name}.o" RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(code "${result}" PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

# A file that defines `symbol` must fail the check, which names it.
function(leak name symbol source)
  check(${name} "${source}\nint ordinary() { return 0; }")
  if(code EQUAL 0)
    message(SEND_ERROR "${name}: the check passed a file that defines ${symbol}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT output MATCHES "${symbol}")
    message(SEND_ERROR "${name}: the check failed without naming ${symbol}:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# One leaked name per pattern of the checker, as the hooks spell them.
#    case       symbol                          source
leak(setter     "set_clock_for_test"            "namespace orvane::platform { void set_clock_for_test(int) {} }")
leak(seams      "orvane::lib::set_installer_seams"
                                                "namespace orvane::lib { void set_installer_seams(int) {} }")
leak(hook       "test_hooks::moved_root"        "namespace orvane::platform::test_hooks { int moved_root(int r) { return r; } }")
leak(state      "g_deadline_for_test"           "namespace orvane { int g_deadline_for_test = 1; }")
leak(test_root  "env_test_root"                 "namespace orvane::platform { const char* env_test_root() { return nullptr; } }")

check(clean "namespace orvane::platform { int root_folder(int r) { return r; } }\nint ordinary() { return 0; }")
if(NOT code EQUAL 0)
  message(SEND_ERROR "clean: the check failed a file with ordinary names only:\n${output}")
  math(EXPR failures "${failures} + 1")
endif()

# No symbol table at all (a stripped program) is no pass.
check(stripped "int ordinary() { return 0; }" -g0)
execute_process(COMMAND strip "${WORK_DIR}/stripped.o")
execute_process(COMMAND "${CHECKER}" "${WORK_DIR}/stripped.o" RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
if(code EQUAL 0)
  message(SEND_ERROR "stripped: the check passed a file without symbols")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
