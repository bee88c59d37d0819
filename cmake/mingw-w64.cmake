# Cross build of the portable library, the Win32 backends and their tests with
# mingw-w64 (posix threads), run under Wine. Everything is linked statically:
# a partly static build still needs the mingw thread DLL next to the program.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Boost is header-only here. Adding /usr/include itself to the search path would
# put the Linux C headers before mingw's, so the compiler sees a folder that
# holds nothing but a link to Boost's headers.
set(QV_MINGW_BOOST_INCLUDE "${CMAKE_BINARY_DIR}/mingw-boost-include")
if(NOT EXISTS "${QV_MINGW_BOOST_INCLUDE}/boost")
  file(MAKE_DIRECTORY "${QV_MINGW_BOOST_INCLUDE}")
  file(CREATE_LINK /usr/include/boost "${QV_MINGW_BOOST_INCLUDE}/boost" SYMBOLIC)
endif()
# Dragonbox (header-only) the same way: a folder holding a link to its headers.
file(GLOB QV_HOST_DRAGONBOX /usr/include/dragonbox-*/dragonbox)
set(QV_MINGW_DRAGONBOX_INCLUDE "${CMAKE_BINARY_DIR}/mingw-dragonbox-include")
if(QV_HOST_DRAGONBOX AND NOT EXISTS "${QV_MINGW_DRAGONBOX_INCLUDE}/dragonbox")
  list(GET QV_HOST_DRAGONBOX -1 QV_HOST_DRAGONBOX)
  file(MAKE_DIRECTORY "${QV_MINGW_DRAGONBOX_INCLUDE}")
  file(CREATE_LINK "${QV_HOST_DRAGONBOX}" "${QV_MINGW_DRAGONBOX_INCLUDE}/dragonbox" SYMBOLIC)
endif()
set(QV_DRAGONBOX_INCLUDE_DIR "${QV_MINGW_DRAGONBOX_INCLUDE}" CACHE PATH
    "Dragonbox headers for the cross build")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR "${QV_MINGW_BOOST_INCLUDE}" CACHE PATH "Boost headers for the cross build")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
