# kelo_deliverable(<target>): the target is delivered and listed in the integrity manifest.
function(kelo_deliverable target)
  set_property(GLOBAL APPEND PROPERTY KELO_DELIVERABLES ${target})
endfunction()

# Writes bin/MANIFEST.sha256 (SHA-256 of each delivered file) after every deliverable is built.
# Programs refuse to load a library whose digest does not match its line.
function(kelo_write_manifest)
  get_property(targets GLOBAL PROPERTY KELO_DELIVERABLES)
  set(files "")
  foreach(t ${targets})
    list(APPEND files $<TARGET_FILE:${t}>)
  endforeach()
  add_custom_target(kelo_manifest ALL
    COMMAND kelo-manifest ${KELO_BIN_DIR}/MANIFEST.sha256 ${files}
    DEPENDS ${targets} kelo-manifest
    COMMENT "Writing the integrity manifest"
    VERBATIM)
endfunction()
