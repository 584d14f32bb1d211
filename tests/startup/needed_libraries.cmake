# Fails when the executable names a library that must load on first use only.
execute_process(COMMAND objdump -p ${EXECUTABLE} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
if(NOT needed)
    message(FATAL_ERROR "no needed libraries read from ${EXECUTABLE}")
endif()
set(first_use_only
    libQt6Network libQt6WebSockets libqt6keychain libQCoro6Network libQCoro6WebSockets libmpv libgst
    libQt6Multimedia libexiv2 libsource-highlight libZXing libcrypto libssl libsqlite3 libcmark libgumbo libqrencode
    libprotobuf)
foreach(entry ${needed})
    foreach(library ${first_use_only})
        if(entry MATCHES "${library}")
            message(FATAL_ERROR "${EXECUTABLE} loads ${library} at start (${entry})")
        endif()
    endforeach()
endforeach()
message(STATUS "needed at start: ${needed}")
