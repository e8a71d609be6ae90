# Runs one example payroll run through the runner and the loaded module and
# compares what it wrote with the hand-calculated files, byte for byte. It
# runs with --strict: an example must run without a warning.
#
#   cmake -DRUNNER=... -DMODULE=... -DRUN=run.json -DEXPECTED=out.json
#         [-DEXPECTED_TRACE=trace.rru] -DTHREADS=n -DWORK=dir -P compare_run.cmake
foreach(var RUNNER MODULE RUN EXPECTED THREADS WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compare_run.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(output "${WORK}/output.json")
set(command "${RUNNER}" "${RUN}" --output "${output}" --threads "${THREADS}" --strict
            --module "${MODULE}")
if(DEFINED EXPECTED_TRACE)
  set(trace "${WORK}/trace.rru")
  list(APPEND command --trace "${trace}")
endif()

execute_process(COMMAND ${command}
                RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dravo-run exited with ${status}: ${errors}")
endif()

function(compare actual expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${actual}" "${expected}"
                  RESULT_VARIABLE differs)
  if(differs)
    execute_process(COMMAND diff -u "${expected}" "${actual}"
                    OUTPUT_VARIABLE shown ERROR_QUIET)
    message(FATAL_ERROR "${actual} differs from ${expected}:\n${shown}")
  endif()
endfunction()

compare("${output}" "${EXPECTED}")
if(DEFINED EXPECTED_TRACE)
  compare("${trace}" "${EXPECTED_TRACE}")
endif()
