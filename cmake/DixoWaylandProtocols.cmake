# Client code for the Wayland protocols that Dixo speaks on a connection of its own to the
# compositor (virtual keyboard, data control, layer shell). The C bindings are generated at
# build time by wayland-scanner from the protocol descriptions that Debian packages install:
#   - wayland-client (found with the other dependencies) and wayland-scanner: libwayland-dev
#   - xdg-shell (the layer shell refers to its popups): wayland-protocols
#   - wlr-data-control and wlr-layer-shell: librust-wayland-protocols-dev, which ships the
#     wlroots protocol files with its sources (no other Debian 12 package has them)
# The virtual keyboard protocol is shipped by no Debian package; its client side is written
# by hand in src/platform/linux/WaylandVirtualKeyboardProtocol.cpp.
enable_language(C)

pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET GLOBAL xkbcommon)
pkg_check_modules(WAYLAND_SCANNER_PC REQUIRED wayland-scanner)
pkg_get_variable(DIXO_WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_check_modules(WAYLAND_PROTOCOLS_PC REQUIRED wayland-protocols)
pkg_get_variable(DIXO_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

file(GLOB dixo_wlr_protocol_hints LIST_DIRECTORIES true
     /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable)
find_path(DIXO_WLR_PROTOCOLS_DIR wlr-data-control-unstable-v1.xml
          HINTS ${dixo_wlr_protocol_hints}
          DOC "Directory with wlr-data-control-unstable-v1.xml and wlr-layer-shell-unstable-v1.xml")
if(NOT DIXO_WLR_PROTOCOLS_DIR)
    message(FATAL_ERROR "wlr-data-control-unstable-v1.xml not found: install librust-wayland-protocols-dev "
                        "or set DIXO_WLR_PROTOCOLS_DIR")
endif()

set(dixo_protocol_out ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${dixo_protocol_out})

add_library(dixo_wayland_protocols STATIC)
set_target_properties(dixo_wayland_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(dixo_wayland_protocols PUBLIC ${dixo_protocol_out})
target_link_libraries(dixo_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)

# Generates <name>-client-protocol.h and <name>-protocol.c from one protocol file.
function(dixo_wayland_protocol xml name)
    set(header ${dixo_protocol_out}/${name}-client-protocol.h)
    set(code ${dixo_protocol_out}/${name}-protocol.c)
    add_custom_command(OUTPUT ${header}
        COMMAND ${DIXO_WAYLAND_SCANNER} client-header ${xml} ${header}
        DEPENDS ${xml} VERBATIM)
    add_custom_command(OUTPUT ${code}
        COMMAND ${DIXO_WAYLAND_SCANNER} private-code ${xml} ${code}
        DEPENDS ${xml} VERBATIM)
    target_sources(dixo_wayland_protocols PRIVATE ${header} ${code})
endfunction()

dixo_wayland_protocol(${DIXO_WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml xdg-shell)
dixo_wayland_protocol(${DIXO_WLR_PROTOCOLS_DIR}/wlr-data-control-unstable-v1.xml wlr-data-control-unstable-v1)
dixo_wayland_protocol(${DIXO_WLR_PROTOCOLS_DIR}/wlr-layer-shell-unstable-v1.xml wlr-layer-shell-unstable-v1)
dixo_wayland_protocol(${DIXO_WLR_PROTOCOLS_DIR}/wlr-foreign-toplevel-management-unstable-v1.xml
                      wlr-foreign-toplevel-management-unstable-v1)
