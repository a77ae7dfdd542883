# The native Wayland backend and its test host: built where their libraries are found (CI
# installs them, so CI always builds them). KELM_WAYLAND says whether they are.
pkg_check_modules(PIPEWIRE IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd)
pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET wayland-client)
pkg_check_modules(WAYLAND_PROTOCOLS wayland-protocols)
find_program(WAYLAND_SCANNER wayland-scanner)
if(PIPEWIRE_FOUND AND SYSTEMD_FOUND AND WAYLAND_CLIENT_FOUND AND WAYLAND_PROTOCOLS_FOUND
   AND WAYLAND_SCANNER)
  set(KELM_WAYLAND ON)
  pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
  message(STATUS "Native Wayland backend: on")
else()
  set(KELM_WAYLAND OFF)
  message(STATUS "Native Wayland backend: off (libpipewire-0.3, libsystemd, wayland-client, "
                 "wayland-protocols or wayland-scanner missing)")
endif()

# kelm_wayland_protocol(<target> <protocol.xml>)
# A static library of a protocol's client code, generated at build time with wayland-scanner;
# its header is included as "<name>-client-protocol.h".
function(kelm_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(
    OUTPUT ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  add_library(${target} STATIC ${dir}/${name}-protocol.c ${dir}/${name}-client-protocol.h)
  target_include_directories(${target} SYSTEM PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
  # Generated code: not ours to hold to our warnings.
  set_target_properties(${target} PROPERTIES C_STANDARD 11)
  target_compile_options(${target} PRIVATE -w)
endfunction()
