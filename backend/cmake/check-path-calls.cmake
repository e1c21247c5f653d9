# Fails when a source of the Windows platform layer other than file_calls.cpp calls a Win32
# function that takes a path: those calls go through file_calls.h, which hands the system the
# long form ("\\?\...") that works past MAX_PATH.
# Usage: cmake -DFOLDER=<backend/src/platform/windows> -P check-path-calls.cmake
set(_calls CreateFileW CreateFile2 CreateDirectoryW CreateDirectoryExW RemoveDirectoryW DeleteFileW MoveFileW
    MoveFileExW CopyFileW CopyFileExW ReplaceFileW GetFileAttributesW GetFileAttributesExW SetFileAttributesW
    FindFirstFileW FindFirstFileExW CreateHardLinkW CreateSymbolicLinkW GetNamedSecurityInfoW
    SetNamedSecurityInfoW _wfopen _wopen _wremove _wrename)
file(GLOB _sources "${FOLDER}/*.cpp" "${FOLDER}/*.h")
set(_found "")
foreach(_source ${_sources})
  get_filename_component(_name "${_source}" NAME)
  if(_name STREQUAL "file_calls.cpp")
    continue()
  endif()
  file(STRINGS "${_source}" _lines)
  foreach(_call ${_calls})
    foreach(_line ${_lines})
      if(_line MATCHES "(^|[^A-Za-z0-9_])${_call}[ \t]*\\(" AND NOT _line MATCHES "^[ \t]*//")
        string(APPEND _found "${_name}: ${_line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT _found STREQUAL "")
  message(FATAL_ERROR "Win32 path calls outside file_calls.cpp:\n${_found}")
endif()
message(STATUS "every Win32 path call goes through file_calls.cpp")
