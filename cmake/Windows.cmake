# The Windows build: programs and DLLs cross-built with mingw-w64 over our
# Windows layer (platform/win32), from the same sources as the Linux build.
# Each subsystem keeps its Windows targets in a `win/` folder of its own
# (native/<name>/win/CMakeLists.txt); the programs and DLLs land side by side
# in bin/. Tests of the x86_64 build run under wine (scripts/test-windows).

add_compile_options(-Wall -Wextra)
# Static runtime: no libstdc++/libgcc/winpthread DLL needs to sit beside ours.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# DLLs have no "lib" prefix on Windows.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

enable_testing()
# GoogleTest built for Windows from Debian's source package, for the unit
# tests that run under wine.
set(TW_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(EXISTS ${TW_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TW_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(TW_WIN_GTEST ON)
else()
  message(FATAL_ERROR "GoogleTest sources not found in ${TW_GTEST_SOURCE} (Debian: googletest)")
endif()

# tw_add_wine_test(NAME name COMMAND target-or-file args... [TIMEOUT s])
# A test of the Windows build. For the x86_64 build the command runs under
# wine in the prefix scripts/test-windows prepares (TW_WINEPREFIX); the i686
# build cannot run here and registers none.
set(TW_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "wine prefix of the Windows tests")
function(tw_add_wine_test)
  cmake_parse_arguments(W "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    return()
  endif()
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 120)
  endif()
  add_test(NAME ${W_NAME} COMMAND ${W_COMMAND})
  set_tests_properties(${W_NAME} PROPERTIES LABELS wine TIMEOUT ${W_TIMEOUT}
      ENVIRONMENT "WINEPREFIX=${TW_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEARCH=win64")
endfunction()

# The Windows layer first, then the Windows builds of the other platform
# layers (platform/<name>/win) and each subsystem's Windows targets.
add_subdirectory(platform/win32)
foreach(root platform native tools tests)
  file(GLOB _windirs CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${root}/*/win)
  list(SORT _windirs)
  foreach(dir ${_windirs})
    if(EXISTS ${dir}/CMakeLists.txt)
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${dir})
      add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${_rel})
    endif()
  endforeach()
endforeach()
