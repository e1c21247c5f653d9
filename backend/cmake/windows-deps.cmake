# The third-party libraries of the Windows cross-build, all static, from ORVANE_WIN_PREFIX (built
# by scripts/windows-deps), under the names the Linux build gets from pkg-config.
set(ZLIB_USE_STATIC_LIBS ON)  # else FindZLIB takes the import library of zlib1.dll
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
find_package(CURL CONFIG REQUIRED)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${ORVANE_WIN_PREFIX}")
find_package(OpenSSL 3 REQUIRED)

find_path(ORVANE_WIN_INCLUDE sodium.h REQUIRED)
find_library(ORVANE_SODIUM_LIB NAMES libsodium.a REQUIRED)
find_library(ORVANE_BROTLIDEC_LIB NAMES libbrotlidec-static.a REQUIRED)
find_library(ORVANE_BROTLIENC_LIB NAMES libbrotlienc-static.a REQUIRED)
find_library(ORVANE_BROTLICOMMON_LIB NAMES libbrotlicommon-static.a REQUIRED)

add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SODIUM INTERFACE "${ORVANE_SODIUM_LIB}")
target_include_directories(PkgConfig::SODIUM INTERFACE "${ORVANE_WIN_INCLUDE}")
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_link_libraries(PkgConfig::CURL INTERFACE CURL::libcurl)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip ZLIB::ZLIB)
add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
target_link_libraries(PkgConfig::BROTLI INTERFACE "${ORVANE_BROTLIDEC_LIB}" "${ORVANE_BROTLIENC_LIB}"
                      "${ORVANE_BROTLICOMMON_LIB}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${ORVANE_WIN_INCLUDE}")

# What the Windows platform layer calls, and a run time linked in (no DLLs beside the program).
add_library(orvane_system_libs INTERFACE)
target_link_libraries(orvane_system_libs INTERFACE
  shell32 ole32 advapi32 bcrypt crypt32 ws2_32 user32 userenv)
target_compile_definitions(orvane_system_libs INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
add_link_options(-static)
