# KDE Plasma's windows by process id: plasma window management and KWin's screencast protocol,
# their client code generated from plasma-wayland-protocols' descriptions at build time.
find_package(PlasmaWaylandProtocols CONFIG QUIET)
if(PlasmaWaylandProtocols_FOUND)
  kelm_wayland_protocol(kelm_plasma_window_management_protocol
                        ${PLASMA_WAYLAND_PROTOCOLS_DIR}/plasma-window-management.xml)
  kelm_wayland_protocol(kelm_zkde_screencast_protocol
                        ${PLASMA_WAYLAND_PROTOCOLS_DIR}/zkde-screencast-unstable-v1.xml)
  kelm_wayland_protocol(kelm_plasma_virtual_desktop_protocol
                        ${PLASMA_WAYLAND_PROTOCOLS_DIR}/plasma-virtual-desktop.xml)
  kelm_library(kelm_platform_wayland_kde
    SOURCES
      platform/wayland/kde_connection.cpp
      platform/wayland/kde_virtual_desktops.cpp
      platform/wayland/kde_window_list.cpp
      platform/wayland/kde_window_source.cpp
    DEPS kelm_platform kelm_plasma_window_management_protocol kelm_zkde_screencast_protocol
         kelm_plasma_virtual_desktop_protocol
         PkgConfig::WAYLAND_CLIENT Threads::Threads)
else()
  message(STATUS "KDE window source: off (plasma-wayland-protocols missing)")
endif()
