# The libraries of the system the code links: one target each (kelo_ext_crypto, kelo_ext_zlib,
# kelo_ext_pugixml, kelo_ext_ncurses), used instead of the found packages' own targets.
#
# A program whose KELO_SELF_CONTAINED property is ON (kelo_self_contained(<target>)) carries these
# libraries and the C++ runtime in itself, from their static archives: the dynamic loader then maps
# and relocates the C library only. `kalvo` is such a program: scripts and production lines run it
# over and over, and loading five shared libraries was a millisecond of every run (about 2.4 ms
# before, 1.1 ms after, for `kalvo --version`). Everything else links the shared libraries.
#
# Where an archive is not installed, or under the sanitizers (whose runtimes expect the shared C++
# runtime), every program links the shared libraries.

set(_kelo_self_contained_ok TRUE)
if(KELO_SANITIZE OR KELO_FUZZ)
  set(_kelo_self_contained_ok FALSE)
endif()

# kelo_external(<name> <shared target> <archive names>...)
function(kelo_external name shared)
  add_library(kelo_ext_${name} INTERFACE)
  set(archives "")
  set(found ${_kelo_self_contained_ok})
  foreach(archive ${ARGN})
    find_library(KELO_ARCHIVE_${archive} NAMES ${archive} NO_CACHE)
    if(KELO_ARCHIVE_${archive})
      list(APPEND archives ${KELO_ARCHIVE_${archive}})
    else()
      set(found FALSE)
    endif()
  endforeach()
  if(NOT found)
    target_link_libraries(kelo_ext_${name} INTERFACE ${shared})
    return()
  endif()
  # Evaluated for the program being linked: its property chooses. Code that compiles against the
  # library (a static library of ours) takes the shared target and its include folders.
  set(self "$<BOOL:$<TARGET_PROPERTY:KELO_SELF_CONTAINED>>")
  target_link_libraries(kelo_ext_${name} INTERFACE "$<$<NOT:${self}>:${shared}>")
  foreach(archive ${archives})
    target_link_libraries(kelo_ext_${name} INTERFACE "$<${self}:${archive}>")
  endforeach()
  target_include_directories(kelo_ext_${name} SYSTEM INTERFACE
    "$<${self}:$<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>>")
endfunction()

# The four archives of the libraries (ncurses needs its terminal-information library beside it).
kelo_external(crypto OpenSSL::Crypto libcrypto.a)
kelo_external(zlib ZLIB::ZLIB libz.a)
kelo_external(pugixml PkgConfig::PUGIXML libpugixml.a)
kelo_external(ncurses PkgConfig::NCURSES libncursesw.a libtinfo.a)

# kelo_self_contained(<target>): the program carries the libraries above and the C++ runtime.
function(kelo_self_contained target)
  if(NOT _kelo_self_contained_ok)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KELO_SELF_CONTAINED ON)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
