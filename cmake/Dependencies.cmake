find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
if(KELM_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The encoder speaks libjpeg-turbo's libjpeg API; TurboJPEG's decoder serves tests and tools.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-composite xcb-randr xcb-res xcb-damage xcb-xfixes xcb-render)

# kelm_xcb: the X client libraries from their static archives where all of them are installed
# (libxcb's -dev packages ship them), the shared libraries otherwise. As shared libraries they
# are thirteen objects for the loader to map, relocate and look symbols up in at every start of
# the helper, which its first grab waits for: linked in, the helper starts in about 4 ms less
# CPU time on our virtual machines. Everything in one process links the same kind, never both.
option(KELM_STATIC_X11 "Link the X client libraries statically where their archives exist" ON)
set(KELM_XCB_ARCHIVES "")
if(KELM_STATIC_X11)
  foreach(name xcb-shm xcb-composite xcb-randr xcb-res xcb-damage xcb-xfixes xcb-render xcb Xau
               Xdmcp)
    find_library(KELM_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT KELM_ARCHIVE_${name})
      set(KELM_XCB_ARCHIVES "")
      break()
    endif()
    list(APPEND KELM_XCB_ARCHIVES ${KELM_ARCHIVE_${name}})
  endforeach()
endif()
add_library(kelm_xcb INTERFACE)
if(KELM_XCB_ARCHIVES)
  target_include_directories(kelm_xcb INTERFACE ${XCB_INCLUDE_DIRS})
  target_link_libraries(kelm_xcb INTERFACE ${KELM_XCB_ARCHIVES})
else()
  target_link_libraries(kelm_xcb INTERFACE PkgConfig::XCB)
endif()
