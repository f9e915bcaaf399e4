# mireth_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [TIMEOUT <s>])
#
# Registers a Qt Test executable with CTest, labelled with its folder under
# tests/ (`ctest -L campaign`). Every test runs offscreen with its own
# temporary folders and lock folder, so tests run in parallel and never
# touch the user's files or the computer's locks, and discovery never leaves
# the loopback interface.
#
# The suites below drive the tools through pseudo-terminals, POSIX signals and
# POSIX process calls. On Windows their programs stay out of the build (the
# targets exist, so the lines that configure them still work) and out of the
# test run.
# Precompiled headers. A precompiled header serves only the compiles whose
# definitions include all of its own (GCC checks, and quietly parses the
# headers instead), so there is one per set of Qt modules: the core one for
# the libraries and tools without widgets, the widgets one (with the plot
# library) for views and above, and the same two with Qt Test for the tests.
option(MIRETH_PCH "Precompile the Qt and standard headers" ON)
set(MIRETH_PCH_CORE
  <algorithm> <atomic> <chrono> <cmath> <cstdio> <cstring> <functional> <limits> <map>
  <memory> <mutex> <optional> <stdexcept> <string> <thread> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QMap> <QObject> <QRegularExpression> <QSettings> <QString> <QStringList>
  <QTextStream> <QThread> <QTimer> <QVariant> <QVector>)
set(MIRETH_PCH_WIDGETS ${MIRETH_PCH_CORE}
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QDoubleSpinBox> <QGridLayout> <QGroupBox>
  <QLabel> <QLineEdit> <QMessageBox> <QPushButton> <QRadioButton> <QTableWidget> <QWidget>
  <qcustomplot.h>)

function(mireth_pch_provider name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Compiles the precompiled header ${name}.\n")
  endif()
  add_library(${name} STATIC ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

if(MIRETH_PCH)
  mireth_pch_provider(mireth_pch_core HEADERS ${MIRETH_PCH_CORE} LIBS Qt5::Core)
  mireth_pch_provider(mireth_pch_widgets HEADERS ${MIRETH_PCH_WIDGETS}
                      LIBS Qt5::Widgets QCustomPlot::QCustomPlot)
  mireth_pch_provider(mireth_pch_test HEADERS ${MIRETH_PCH_CORE} <QtTest>
                      LIBS Qt5::Test Qt5::Network)
  mireth_pch_provider(mireth_pch_test_widgets HEADERS ${MIRETH_PCH_WIDGETS} <QtTest>
                      LIBS Qt5::Test Qt5::Network Qt5::Widgets QCustomPlot::QCustomPlot)
endif()

# mireth_use_pch(<target> core|widgets|test|test_widgets)
function(mireth_use_pch target kind)
  if(MIRETH_PCH)
    target_precompile_headers(${target} REUSE_FROM mireth_pch_${kind})
  endif()
endfunction()

# The libraries whose users compile with Qt Widgets and the plot library.
set(MIRETH_WIDGET_LAYERS mireth_views mireth_report mireth_presenters mireth_gui)

# The precompiled header a test can use, from the libraries it links: none
# for a test of the widget kit alone (widgets without the plot library).
function(mireth_test_pch target)
  set(kind test)
  foreach(lib ${ARGN})
    if(lib IN_LIST MIRETH_WIDGET_LAYERS)
      set(kind test_widgets)
    elseif(lib STREQUAL "mireth_kit" AND NOT kind STREQUAL "test_widgets")
      set(kind "")
    endif()
  endforeach()
  if(kind)
    mireth_use_pch(${target} ${kind})
    # A test's moc output is included by its own source, which leaves the
    # generated collection empty: loading the header would be its whole cost.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

set(MIRETH_POSIX_ONLY_TESTS
  tst_finddevices tst_filepathcheck tst_mirethcli tst_clijournal
  tst_simfaults tst_simprogram tst_simprotocol
  tst_e2e_startup tst_e2e_run tst_e2e_manual tst_e2e_dropout
  tst_faults_usb tst_faults_network tst_faults_discovery tst_faults_files)

# Where the tests find the built programs and the sources. Kept out of the
# compile lines, so that a test's object does not depend on where the tree
# lies: another checkout reuses it from ccache.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/TestPaths.h CONTENT
"// Made by CMake: where the tests find the built programs and the sources.
#pragma once
#define MIRETH_BIN_DIR \"${CMAKE_BINARY_DIR}/bin\"
#define MIRETH_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\"
")

function(mireth_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  get_filename_component(T_LABEL ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(WIN32 AND T_NAME IN_LIST MIRETH_POSIX_ONLY_TESTS)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  mireth_test_pch(${T_NAME} ${T_LIBS})
  # TestPaths.h, for the tests that start the built programs or read the
  # sources; tests/support, the fixtures every area shares.
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR}/tests/support)
  set(home ${CMAKE_BINARY_DIR}/test-home/${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_COMMAND} -E env
    QT_QPA_PLATFORM=offscreen
    HOME=${home}
    LOCALAPPDATA=${home}/localappdata
    XDG_CONFIG_HOME=${home}/config
    XDG_DATA_HOME=${home}/data
    XDG_RUNTIME_DIR=${home}/runtime
    TMPDIR=${home}/tmp
    MIRETH_LOCK_FOLDER=${home}/locks
    MIRETH_BROADCAST_ADDRESS=127.0.0.1
    MIRETH_SERIAL_PORTS=
    MIRETH_UPDATE_URL=http://127.0.0.1:9/none
    ${T_ENV}
    $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The lock keeps the suite apart from its Windows executable run under Wine
  # (tests/windows), which uses the same loopback addresses.
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK suite_${T_NAME})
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
    if(name IN_LIST MIRETH_WIDGET_LAYERS)
      mireth_use_pch(${name} widgets)
    else()
      mireth_use_pch(${name} core)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# mireth_add_bench(<name> SOURCES <files...> LIBS <targets...> [DEPENDS <targets...>])
# A benchmark program bench-<name>; the target "benchmarks" builds them all.
function(mireth_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  set(target bench-${name})
  add_executable(${target} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${target} PRIVATE ${B_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  target_compile_definitions(${target} PRIVATE MIRETH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(kind core)
  foreach(lib ${B_LIBS})
    if(lib IN_LIST MIRETH_WIDGET_LAYERS)
      set(kind widgets)
    endif()
  endforeach()
  mireth_use_pch(${target} ${kind})
  if(B_DEPENDS)
    add_dependencies(${target} ${B_DEPENDS})
  endif()
  add_dependencies(benchmarks ${target})
endfunction()
