cmake_minimum_required(VERSION 3.25)
# Writes the manual ticket-host(1) to OUT with help2man, from the host's
# own texts: `ticket-host --help` and `--version` for the synopsis, and one
# section per command from `ticket-host COMMAND --help`, so that the manual
# and the program never disagree.
set(ENV{QT_QPA_PLATFORM} offscreen)
# help2man writes in the locale's encoding: the texts are UTF-8.
set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND "${HOST}" --help OUTPUT_VARIABLE usage RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ticket-host --help failed")
endif()
string(REGEX MATCHALL "\n  ticket-host [a-z-]+" lines "${usage}")
set(commands)
foreach(line ${lines})
  string(REGEX REPLACE "\n  ticket-host " "" name "${line}")
  if(NOT name STREQUAL "COMMAND" AND NOT name MATCHES "^-")
    list(APPEND commands ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES commands)

# The synopsis as the program prints it, line for line; help2man would
# fold its continuation lines into paragraphs.
string(REPLACE "\\" "\\e" synopsis "${usage}")
string(REGEX REPLACE "^usage:\n" "" synopsis "${synopsis}")
set(include "[SYNOPSIS]\n.nf\n${synopsis}.fi\n[DESCRIPTION]\nThe host program of the combo sale detail report: it loads the report plug-in, \
docks its window and drives it as the ticket-sales application does, as a desktop window or on the command line, \
where a user runs the report, exports it, prints it, and makes or inspects the files it works with.\n[COMMANDS]\n")
foreach(name ${commands})
  execute_process(COMMAND "${HOST}" ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ticket-host ${name} --help failed")
  endif()
  # roff reads a leading dot or quote as a request, a backslash as an escape.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "${help}")
  string(APPEND include ".SS ${name}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE "${OUT}.include" "${include}")

execute_process(
  COMMAND "${HELP2MAN}" --no-info --locale=C.UTF-8 --section=1 --name=the\ combo\ sale\ detail\ report\ host
          --include=${OUT}.include --output=${OUT} "${HOST}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed")
endif()
# The synopsis stands above: help2man's reading of the same lines goes.
file(READ "${OUT}" page)
string(REGEX REPLACE "\n\\.SS \"usage:\"\n.*\n\\.SH COMMANDS\n" "\n.SH COMMANDS\n" page "${page}")
file(WRITE "${OUT}" "${page}")
