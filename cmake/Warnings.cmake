add_library(quor_warnings INTERFACE)
target_compile_options(quor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
option(QUOR_WERROR "Treat warnings as errors" OFF)
if(QUOR_WERROR)
  target_compile_options(quor_warnings INTERFACE -Werror)
endif()
