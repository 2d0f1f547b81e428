# Warnings for our own targets only: third-party code (GoogleTest built from
# source for Windows) keeps its own flags.
function(plix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Windows programs and the DLL carry their C++ runtime inside them, so an
# installed tree runs without the cross compiler's DLLs on the path.
function(plix_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
