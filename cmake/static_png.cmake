# libpng and zlib through CMake's FindPNG, linked statically (libpng16.a and
# libz.a ship with Debian's libpng-dev and zlib1g-dev): a shared libpng would
# add its load time and memory to every run, pictures or not.
set(DREL2C_SAVED_LIBRARY_SUFFIXES ${CMAKE_FIND_LIBRARY_SUFFIXES})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(PNG REQUIRED)
set(CMAKE_FIND_LIBRARY_SUFFIXES ${DREL2C_SAVED_LIBRARY_SUFFIXES})
