# Warnings for our own targets only: third-party code (GoogleTest built from
# source for Windows) keeps its own flags.
function(plix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 warns about std::string concatenation inlined from its own
  # headers (-Wrestrict false positive, GCC bug 105329, seen at -O3 with
  # mingw-w64); later releases no longer do.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# Windows programs and the DLL carry their C++ runtime inside them, so an
# installed tree runs without the cross compiler's DLLs on the path.
function(plix_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
