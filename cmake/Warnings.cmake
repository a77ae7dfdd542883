add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wimplicit-fallthrough
                    "$<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor;-Wold-style-cast;-Woverloaded-virtual>")
# clang checks the lock annotations of viewer-grab/base/thread_safety.h; gcc has no such check.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()
if(KELM_WERROR)
  add_compile_options(-Werror)
endif()
