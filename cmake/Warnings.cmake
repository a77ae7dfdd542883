add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
# clang checks the lock annotations of viewer-grab/base/thread_safety.h; gcc has no such check.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()
if(KELM_WERROR)
  add_compile_options(-Werror)
endif()
