# QUIB_SANITIZE: build everything with GCC's sanitizers.
#   address  AddressSanitizer + UndefinedBehaviorSanitizer (any UB report aborts,
#            so a test that hits one fails instead of printing and passing)
#   thread   ThreadSanitizer
# Sanitizer builds live in their own folders (scripts/test-sanitize) and link
# normally: the static-link launcher is switched off for them.
set(QUIB_SANITIZE "" CACHE STRING "Sanitizers to build with: address (ASan+UBSan), thread (TSan) or empty")
set_property(CACHE QUIB_SANITIZE PROPERTY STRINGS "" address thread)

if(QUIB_SANITIZE STREQUAL "address")
  set(_quib_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
elseif(QUIB_SANITIZE STREQUAL "thread")
  set(_quib_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QUIB_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUIB_SANITIZE must be address, thread or empty, not '${QUIB_SANITIZE}'")
endif()

if(_quib_san_flags)
  add_compile_options(${_quib_san_flags})
  add_link_options(${_quib_san_flags})
  # Sanitized programs are big and slow to start either way; link them plainly.
  set(QUIB_STATIC_LAUNCHER OFF CACHE BOOL "" FORCE)
endif()

# QUIB_FUZZ: clang with libFuzzer, for the targets in tests/fuzz only. Every
# library they link is built instrumented for coverage and ASan. Not UBSan:
# clang 14 cannot emit Asio's coroutines with it ("cannot represent a
# difference across sections"); the GCC build covers undefined behaviour.
option(QUIB_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(QUIB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUIB_FUZZ needs clang: configure with CMAKE_CXX_COMPILER=clang++-14")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
  set(QUIB_STATIC_LAUNCHER OFF CACHE BOOL "" FORCE)
endif()
