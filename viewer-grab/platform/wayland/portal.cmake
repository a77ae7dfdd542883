# The desktop portal's ScreenCast as a window source of the Wayland backend (sd-bus).
kelm_library(kelm_platform_wayland_portal
  SOURCES
    platform/wayland/portal_bus.cpp
    platform/wayland/portal_grant_store.cpp
    platform/wayland/portal_permission_store.cpp
    platform/wayland/portal_request.cpp
    platform/wayland/portal_session.cpp
    platform/wayland/portal_window_source.cpp
  DEPS kelm_platform PkgConfig::SYSTEMD)
