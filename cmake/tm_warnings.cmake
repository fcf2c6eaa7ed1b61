# Warnings, and the sanitizers named in TM_SANITIZERS, are set per target through this
# function, never in global flags. The fuzz build includes it as well.
option(TM_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(TM_SANITIZERS "" CACHE STRING
  "Sanitizers for every target of the program and its tests, as -fsanitize= takes them")

function(tm_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(TM_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
    if(TM_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  if(TM_SANITIZERS)
    target_compile_options(${target} PRIVATE -fsanitize=${TM_SANITIZERS} -fno-omit-frame-pointer)
    # Public, so that whatever links a library gets the sanitizers' run-time as well.
    target_link_options(${target} PUBLIC -fsanitize=${TM_SANITIZERS})
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
