# The Debian control files of the three packages, written into the build directory's debian/
# for scripts/package, which stages each install component there and runs debhelper on it:
#   debian/control     the packages (libkestrix<SOVERSION>, libkestrix-dev, kestrix-tools)
#   debian/changelog   cmake/debian/changelog.in; its first entry must be this version
#   debian/copyright   installed into every package's /usr/share/doc/<package>/
# The maintainer is a cache variable, so that whoever builds the packages for a distribution
# puts their own address there.
set(KX_PACKAGE_MAINTAINER "Kestrix for Linux maintainers <maintainers@users.noreply.c-seed-e736f97a.example>"
  CACHE STRING "Maintainer field of the Debian packages (name <address>)")
set(KX_DEB_LIBRARY libkestrix${PROJECT_VERSION_MAJOR})
foreach(file control changelog copyright)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/${file}.in ${CMAKE_BINARY_DIR}/debian/${file} @ONLY)
endforeach()
