# mireth_add_test(NAME <name> LABEL <area> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>])
#
# Registers a Qt Test executable with CTest. Every test runs offscreen with its
# own temporary folders, so tests run in parallel and never touch the user's
# files, and discovery never leaves the loopback interface.
#
# The suites below drive the tools through pseudo-terminals, POSIX signals and
# POSIX process calls. On Windows their programs stay out of the build (the
# targets exist, so the lines that configure them still work) and out of the
# test run.
set(MIRETH_POSIX_ONLY_TESTS
  tst_finddevices tst_filepathcheck tst_mirethcli tst_clijournal
  tst_simfaults tst_simprogram tst_simprotocol
  tst_e2e_startup tst_e2e_run tst_e2e_manual tst_e2e_dropout
  tst_faults_usb tst_faults_network tst_faults_discovery tst_faults_files)

function(mireth_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(WIN32 AND T_NAME IN_LIST MIRETH_POSIX_ONLY_TESTS)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    MIRETH_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    MIRETH_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    MIRETH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(home ${CMAKE_BINARY_DIR}/test-home/${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_COMMAND} -E env
    QT_QPA_PLATFORM=offscreen
    HOME=${home}
    LOCALAPPDATA=${home}/localappdata
    XDG_CONFIG_HOME=${home}/config
    XDG_DATA_HOME=${home}/data
    XDG_RUNTIME_DIR=${home}/runtime
    TMPDIR=${home}/tmp
    MIRETH_BROADCAST_ADDRESS=127.0.0.1
    MIRETH_SERIAL_PORTS=
    MIRETH_UPDATE_URL=http://127.0.0.1:9/none
    ${T_ENV}
    $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  # Fresh per-test folders at every run.
  add_test(NAME ${T_NAME}_home COMMAND
    ${CMAKE_COMMAND} -DHOME=${home} -P ${CMAKE_SOURCE_DIR}/cmake/FreshTestHome.cmake)
  set_tests_properties(${T_NAME}_home PROPERTIES FIXTURES_SETUP ${T_NAME}_fx LABELS "${T_LABEL}")
  set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED ${T_NAME}_fx)
endfunction()

# mireth_layer(<target> SOURCES <files...> LIBS <targets...>)
# A layer's static library; a layer without sources yet is an interface target.
function(mireth_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  list(FILTER L_SOURCES INCLUDE REGEX "\\.(cpp|qrc)$")
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()
