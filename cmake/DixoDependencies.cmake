# Every dependency comes from Debian packages; scripts/debian-packages.txt lists them.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Quick QuickControls2 Network WebSockets)
set_package_properties(Qt6 PROPERTIES TYPE REQUIRED PURPOSE "Application framework, networking and user interface")
# The dictation history is an SQLite file (libqt6sql6-sqlite at run time).
find_package(Qt6 6.4 REQUIRED COMPONENTS Sql)

find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)
set_package_properties(QCoro6 PROPERTIES TYPE REQUIRED PURPOSE "Coroutines over Qt's asynchronous APIs")

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(LIBCANBERRA REQUIRED IMPORTED_TARGET libcanberra)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)

find_package(X11 REQUIRED COMPONENTS Xtst)
set_package_properties(X11 PROPERTIES TYPE REQUIRED PURPOSE "Global hot key, key monitoring and synthetic paste")

# Only the test suite runs local HTTP servers and Qt Test; a product build needs neither.
if(DIXO_BUILD_TESTS)
    find_package(Qt6 6.4 REQUIRED COMPONENTS HttpServer Test)
endif()
