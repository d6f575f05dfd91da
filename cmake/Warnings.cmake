# Warnings shared by every target of the project, the test-support libraries
# and fuzz targets included; in every build a warning stops the build.
function(atualizador_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
endfunction()
