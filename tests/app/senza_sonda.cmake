# The shipped program carries no trace of the tests' hooks: no symbol of the
# probe, not even the names of the variables that would switch it on or move
# the web server to a test's port. The test build has them, which shows the
# check can see them.
function(tracce eseguibile risultato)
    execute_process(COMMAND ${NM} -C ${eseguibile} OUTPUT_VARIABLE simboli RESULT_VARIABLE esito)
    if(NOT esito EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${eseguibile}")
    endif()
    string(TOLOWER "${simboli}" simboli)
    string(REGEX MATCHALL "[^\n]*sonda[^\n]*" trovate "${simboli}")
    file(STRINGS ${eseguibile} variabile REGEX "CVN_SONDA|CVN_E2E_PORTA")
    list(APPEND trovate ${variabile})
    set(${risultato} "${trovate}" PARENT_SCOPE)
endfunction()

tracce(${PROGRAMMA} nelProgramma)
if(nelProgramma)
    message(FATAL_ERROR "the probe is in ${PROGRAMMA}:\n${nelProgramma}")
endif()
tracce(${PROGRAMMA_PROVA} nellaProva)
list(LENGTH nellaProva n)
if(n LESS 2)
    message(FATAL_ERROR "no probe found in ${PROGRAMMA_PROVA}: the check sees nothing")
endif()
message(STATUS "no trace of the probe in ${PROGRAMMA}; ${n} in ${PROGRAMMA_PROVA}")
