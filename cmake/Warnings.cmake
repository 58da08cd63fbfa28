# Project-wide compiler settings: warnings, and the sanitizer build.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(MIREL_WERROR)
  add_compile_options(-Werror)
endif()

# The fuzz build checks the libraries the same way, not only the targets.
if(MIREL_SANITIZE OR MIREL_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build instruments the libraries for coverage; the fuzz targets
# themselves link the libFuzzer driver (fuzz/CMakeLists.txt).
if(MIREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# GCC 12 at -O3 warns of overlapping copies of ~2^63 bytes in string
# concatenations such as "x" + std::string: a false alarm (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
