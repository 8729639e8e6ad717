# The installed commands on a terminal without a display: --help and
# --version answered with status 0; the window itself refused in one line
# with status 1, rather than Qt's abort (134); the bridge's --version.
function(esegui risultato)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                            --unset=QT_QPA_PLATFORM ${ARGN}
                    OUTPUT_VARIABLE uscita ERROR_VARIABLE errori RESULT_VARIABLE esito
                    TIMEOUT 60)
    set(${risultato}_esito "${esito}" PARENT_SCOPE)
    set(${risultato}_uscita "${uscita}" PARENT_SCOPE)
    set(${risultato}_errori "${errori}" PARENT_SCOPE)
endfunction()

esegui(v ${PROGRAMMA} --version)
if(NOT v_esito STREQUAL "0" OR NOT v_uscita STREQUAL "cvn-monitor ${VERSIONE}\n")
    message(FATAL_ERROR "--version: status ${v_esito}, printed '${v_uscita}', stderr '${v_errori}'")
endif()

# Other arguments are ignored: --version is still seen after them.
esegui(a ${PROGRAMMA} -x qualcosa --version)
if(NOT a_esito STREQUAL "0" OR NOT a_uscita STREQUAL "cvn-monitor ${VERSIONE}\n")
    message(FATAL_ERROR "after other arguments: status ${a_esito}, printed '${a_uscita}'")
endif()

esegui(h ${PROGRAMMA} --help)
string(FIND "${h_uscita}" "--version" trovato)
if(NOT h_esito STREQUAL "0" OR trovato EQUAL -1)
    message(FATAL_ERROR "--help: status ${h_esito}, printed '${h_uscita}', stderr '${h_errori}'")
endif()

# No display at all, and a display that does not answer.
foreach(schermo "" ":9999")
    set(ambiente)
    if(schermo)
        set(ambiente DISPLAY=${schermo})
    endif()
    esegui(s ${CMAKE_COMMAND} -E env ${ambiente} ${PROGRAMMA} -x)
    string(REGEX MATCHALL "\n" righe "${s_errori}")
    list(LENGTH righe n)
    if(NOT s_esito STREQUAL "1" OR NOT n EQUAL 1 OR NOT s_errori MATCHES "^cvn-monitor: .*schermo")
        message(FATAL_ERROR "no display '${schermo}': status ${s_esito}, stderr '${s_errori}'")
    endif()
endforeach()

esegui(b ${PONTE} --version)
if(NOT b_esito STREQUAL "0" OR NOT b_uscita STREQUAL "cvn-echolink-bridge ${VERSIONE}\n"
   OR NOT b_errori STREQUAL "")
    message(FATAL_ERROR "bridge --version: status ${b_esito}, printed '${b_uscita}', "
                        "stderr '${b_errori}'")
endif()
message(STATUS "${v_uscita}${b_uscita}no display: ${s_errori}")
