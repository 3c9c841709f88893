# kelo_embed_resources(TARGET <target> GROUP <Group> RESOURCES <NAME> <file> [<NAME> <file> ...])
#
# Embeds files byte for byte into <target>. Generates <Group>.h declaring
#   std::span<const unsigned char> <Group>_Find(std::string_view name);  // empty span: unknown name
#   std::span<const unsigned char> <Group>_<NAME>();
# which the target's code includes from the build folder.
function(kelo_embed_resources)
  cmake_parse_arguments(ARG "" "TARGET;GROUP" "RESOURCES" ${ARGN})
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(header ${outdir}/${ARG_GROUP}.h)
  set(source ${outdir}/${ARG_GROUP}.cpp)
  set(names "")
  set(files "")
  list(LENGTH ARG_RESOURCES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_RESOURCES ${i} name)
    list(GET ARG_RESOURCES ${j} file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND names ${name})
    list(APPEND files ${file})
  endforeach()
  string(REPLACE ";" "|" names_arg "${names}")
  string(REPLACE ";" "|" files_arg "${files}")
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DGROUP=${ARG_GROUP} "-DNAMES=${names_arg}" "-DFILES=${files_arg}"
            -DHEADER=${header} -DSOURCE=${source} -P ${CMAKE_SOURCE_DIR}/cmake/KeloEmbedGenerate.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/KeloEmbedGenerate.cmake
    COMMENT "Embedding resources ${ARG_GROUP}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${header} ${source})
  target_include_directories(${ARG_TARGET} PUBLIC ${outdir})
endfunction()
