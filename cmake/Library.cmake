# kelm_library(<target> SOURCES <files...> DEPS <targets...>)
# A static library whose headers are included by their path below KELM_INCLUDE_ROOT.
function(kelm_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${KELM_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# Test programs whose tests carry the label tsan: the ThreadSanitizer tree builds only these
# (target tsan-tests).
function(kelm_tsan_tests)
  set_property(GLOBAL APPEND PROPERTY KELM_TSAN_TARGETS ${ARGN})
endfunction()
