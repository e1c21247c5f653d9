# Configures the back end with each set of settings below: a release build configures only when
# it is given a manifest key and a server of its own, and never the development key or this
# machine; a development build keeps the defaults. Configure only, nothing is built.
#
# ctest runs it: cmake -DSOURCE_DIR=<backend> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#                      -P release_settings_test.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${SOURCE_DIR}/../build-settings.json" settings)
string(JSON dev_key GET "${settings}" manifestPublicKeyHex)
string(JSON dev_origin GET "${settings}" serverOrigin)
string(REPEAT "5a" 32 good_key)
string(TOUPPER "${dev_key}" dev_key_upper)
set(good_origin "https://api.orvane.example")
# The placeholder page: a release build refuses to build without a page, and building one is not
# what this checks.
set(page "${SOURCE_DIR}/shell-placeholder")
set(failures 0)

# Configures into a fresh folder; sets `code`, `output` and `cache` (the CMakeCache.txt text).
function(configure name env_origin)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  if(env_origin STREQUAL "")
    unset(ENV{ORVANE_SERVER_ORIGIN})
  else()
    set(ENV{ORVANE_SERVER_ORIGIN} "${env_origin}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}" -DORVANE_BUILD_TESTS=OFF
            "-DORVANE_PAGE_OVERRIDE=${page}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(cache "")
  if(EXISTS "${dir}/CMakeCache.txt")
    file(READ "${dir}/CMakeCache.txt" cache)
  endif()
  file(REMOVE_RECURSE "${dir}")
  set(code "${result}" PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
  set(cache "${cache}" PARENT_SCOPE)
endfunction()

function(fail name why)
  message(SEND_ERROR "${name}: ${why}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

# A release configure named `name` with the environment's origin and the -D settings after it:
# `expect` is "ok", or a piece of the error message that must stop it.
function(release name expect env_origin)
  configure(${name} "${env_origin}" -DORVANE_RELEASE=ON ${ARGN})
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(expect STREQUAL "ok")
    if(NOT code EQUAL 0)
      fail(${name} "configure failed:\n${output}")
    endif()
  elseif(code EQUAL 0)
    fail(${name} "configured, expected it to stop with \"${expect}\"")
  elseif(NOT flat MATCHES "${expect}")
    fail(${name} "stopped without \"${expect}\":\n${output}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

set(key "-DORVANE_MANIFEST_PUBLIC_KEY=${good_key}")
set(origin "-DORVANE_SERVER_ORIGIN=${good_origin}")
#       case                    outcome (or part of the error)            environment's origin    settings
release(no_settings             "needs the maker's manifest key"          ""                      )
release(no_key                  "needs the maker's manifest key"          ""                      ${origin})
release(no_origin               "needs the maker's server"                ""                      ${key})
release(origin_only_in_env      "needs the maker's server"                "${good_origin}"        ${key})
release(development_key         "is the development key"                  ""                      ${origin} "-DORVANE_MANIFEST_PUBLIC_KEY=${dev_key}")
release(development_key_upper   "is the development key"                  ""                      ${origin} "-DORVANE_MANIFEST_PUBLIC_KEY=${dev_key_upper}")
release(development_server      "names this machine"                      ""                      ${key} "-DORVANE_SERVER_ORIGIN=${dev_origin}")
release(localhost               "names this machine"                      ""                      ${key} "-DORVANE_SERVER_ORIGIN=https://LocalHost")
release(localhost_subdomain     "names this machine"                      ""                      ${key} "-DORVANE_SERVER_ORIGIN=https://api.localhost:8443")
release(loopback_v4             "names this machine"                      ""                      ${key} "-DORVANE_SERVER_ORIGIN=https://127.0.0.1")
release(loopback_v4_other       "names this machine"                      ""                      ${key} "-DORVANE_SERVER_ORIGIN=https://127.1.2.3:443")
release(loopback_v6             "names this machine"                      ""                      ${key} "-DORVANE_SERVER_ORIGIN=https://[::1]:8443")
release(plain_http              "must be an https origin"                 ""                      ${key} "-DORVANE_SERVER_ORIGIN=http://api.orvane.example")
release(short_key               "must be 64 hex digits"                   ""                      ${origin} "-DORVANE_MANIFEST_PUBLIC_KEY=5a5a")
release(with_tests              "builds no tests"                         ""                      ${key} ${origin} -DORVANE_BUILD_TESTS=ON)
release(own_key_and_server      "ok"                                      ""                      ${key} ${origin})

# A development build without settings keeps the development key and server.
configure(development "" -DORVANE_RELEASE=OFF)
if(NOT code EQUAL 0)
  fail(development "configure failed:\n${output}")
elseif(NOT cache MATCHES "ORVANE_MANIFEST_PUBLIC_KEY:STRING=${dev_key}\n" OR
       NOT cache MATCHES "ORVANE_SERVER_ORIGIN:STRING=${dev_origin}\n")
  fail(development "the development key and server are not the defaults")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
