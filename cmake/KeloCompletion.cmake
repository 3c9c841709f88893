# Writes a bash completion script for a program with subcommands, from its own help:
#   cmake -DPROGRAM=<path> -DNAME=<name> -DOUTPUT=<file> -P KeloCompletion.cmake
# The commands are those of "<program> help commands" where the program answers it, else the first
# words of the help's indented lines; the options of a command are the
# "--name" words of "<program> <command> --help" (of the program's help for programs whose commands
# take no help of their own).

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help ERROR_VARIABLE help_err)
if(help STREQUAL "")
  set(help "${help_err}")
endif()
# A program with a table of commands names them itself ("<program> help commands", one a line).
execute_process(COMMAND ${PROGRAM} help commands OUTPUT_VARIABLE listed RESULT_VARIABLE listed_r ERROR_QUIET)
set(commands "")
if(listed_r EQUAL 0 AND NOT listed STREQUAL "")
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" commands "${listed}")
else()
  string(REPLACE "\n" ";" lines "${help}")
  foreach(line ${lines})
    if(line MATCHES "^  ([a-z][a-z-]*)( |$)")
      list(APPEND commands "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES commands)
set(cases "")
foreach(cmd ${commands})
  execute_process(COMMAND ${PROGRAM} ${cmd} --help OUTPUT_VARIABLE sub ERROR_VARIABLE sub_err RESULT_VARIABLE r)
  if(NOT r EQUAL 0 OR sub STREQUAL "")
    set(sub "${help}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" opts "${sub}")
  list(REMOVE_DUPLICATES opts)
  list(JOIN opts " " opts_text)
  string(APPEND cases "    ${cmd}) opts=\"${opts_text} --help\" ;;\n")
endforeach()
string(REGEX MATCHALL "--[a-z][a-z0-9-]*" top "${help}")
list(REMOVE_DUPLICATES top)
list(JOIN top " " top_text)
list(JOIN commands " " commands_text)
string(REPLACE "-" "_" fn "${NAME}")
file(WRITE "${OUTPUT}" "# bash completion for ${NAME} (written from its own help)
_${fn}() {
  local cur cmd opts i
  cur=\"\${COMP_WORDS[COMP_CWORD]}\"
  cmd=\"\"
  for ((i = 1; i < COMP_CWORD; i++)); do
    case \"\${COMP_WORDS[i]}\" in -*) ;; *) cmd=\"\${COMP_WORDS[i]}\"; break ;; esac
  done
  if [[ -z \"\$cmd\" ]]; then
    COMPREPLY=( \$(compgen -W \"${commands_text} ${top_text}\" -- \"\$cur\") )
    return
  fi
  opts=\"\"
  case \"\$cmd\" in
${cases}  esac
  if [[ \"\$cur\" == -* ]]; then
    COMPREPLY=( \$(compgen -W \"\$opts\" -- \"\$cur\") )
  else
    COMPREPLY=( \$(compgen -f -- \"\$cur\") )
  fi
}
complete -F _${fn} ${NAME}
")
