# Writes a manual page (section 1) from a program's own help.
#   cmake -DPROGRAM=<path> -DNAME=<name> -DSUMMARY=<one line> -DVERSION=<v> -DOUTPUT=<file.1>
#         [-DSUBCOMMANDS=a,b,c|from-program] [-DEXTRA=<file with roff text to append>] -P KeloManPage.cmake
# SUBCOMMANDS=from-program takes the commands from "<program> help commands".
# The help texts go in as they are printed (preformatted), so the page follows the program.

function(roff_escape in out)
  string(REPLACE "\\" "\\e" t "${in}")
  # A line must not start with a control character of roff.
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" t "${t}")
  string(REPLACE "-" "\\-" t "${t}")
  set(${out} "${t}" PARENT_SCOPE)
endfunction()

function(program_help args out)
  execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r)
  if(o STREQUAL "")
    set(o "${e}")
  endif()
  string(REGEX REPLACE "\n+$" "" o "${o}")
  set(${out} "${o}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" upper)
string(TIMESTAMP today "%Y-%m-%d" UTC)
program_help("--help" help)
roff_escape("${help}" help_roff)
set(page ".TH ${upper} 1 \"${today}\" \"Kalvo Configuration ${VERSION}\" \"Kalvo Configuration\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${SUMMARY}\n")
string(APPEND page ".SH SYNOPSIS AND OPTIONS\n.nf\n${help_roff}\n.fi\n")
if(SUBCOMMANDS STREQUAL "from-program")
  # The program's own table of commands, one name a line.
  execute_process(COMMAND ${PROGRAM} help commands OUTPUT_VARIABLE names RESULT_VARIABLE r)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} help commands failed")
  endif()
  string(STRIP "${names}" names)
  string(REPLACE "\n" "," SUBCOMMANDS "${names}")
endif()
string(REPLACE "," ";" SUBCOMMANDS "${SUBCOMMANDS}")
foreach(cmd ${SUBCOMMANDS})
  program_help("${cmd};--help" sub)
  roff_escape("${sub}" sub_roff)
  string(APPEND page ".SS ${NAME} ${cmd}\n.nf\n${sub_roff}\n.fi\n")
endforeach()
if(EXTRA AND EXISTS "${EXTRA}")
  file(READ "${EXTRA}" extra)
  string(APPEND page "${extra}")
endif()
string(APPEND page ".SH SEE ALSO\n\\fBkalvocfg\\fR(1), \\fBkalvo\\fR(1), \\fBdrox\\fR(1), \\fBdroxd\\fR(1), \\fBkalvo\\-module\\-sim\\fR(1)\n")
file(WRITE "${OUTPUT}" "${page}")
