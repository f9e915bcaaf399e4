# What is installed, and the packages made of it:
#   Linux:   cpack -G DEB   (scripts/package-check.sh lists and unpacks it)
#   Windows: cpack -G NSIS  (an installer with the licence page and the icon;
#            docs/windows.md gives the steps)
#
# The application finds LICENSE.txt beside its executable. On Linux both live
# in a folder of their own under libexec, with a link in bin; on Windows
# everything sits in bin beside "Kestova Mireth.exe", with the Qt libraries
# that windeployqt adds at install time.
include(GNUInstallDirs)

# Installing (and so packaging) needs only what is installed to be built, not
# the tests: build first, then install or run cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(MIRETH_PACKAGE_NAME kestova-mireth)
set(MIRETH_LICENSE_FILE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/LICENSE.txt)
set(MIRETH_TOOLS mireth-cli vantrel-cli smu-sim)
set(MIRETH_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${MIRETH_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/tools/smu-sim/README.md DESTINATION ${MIRETH_DOC_DIR}/smu-sim)

if(WIN32)
  install(TARGETS mireth ${MIRETH_TOOLS}
          RUNTIME_DEPENDENCY_SET mireth_runtime
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${MIRETH_LICENSE_FILE} DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET qcustomplot)  # built here from its sources
    install(TARGETS qcustomplot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  # Qt's libraries and plugins beside the programs.
  get_target_property(qmake_location Qt5::qmake IMPORTED_LOCATION)
  get_filename_component(qt_bin_dir "${qmake_location}" DIRECTORY)
  find_program(MIRETH_WINDEPLOYQT windeployqt HINTS "${qt_bin_dir}")
  if(MIRETH_WINDEPLOYQT)
    set(programs "Kestova Mireth.exe")
    foreach(tool ${MIRETH_TOOLS})
      list(APPEND programs ${tool}.exe)
    endforeach()
    install(CODE "
      set(bin \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      set(programs \"${programs}\")
      foreach(program IN LISTS programs)
        execute_process(COMMAND \"${MIRETH_WINDEPLOYQT}\" --release --no-translations --compiler-runtime
                                --no-system-d3d-compiler --no-opengl-sw \"\${bin}/\${program}\"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"windeployqt failed for \${program}\")
        endif()
      endforeach()")
  else()
    # A Qt without windeployqt (the Windows kit of the cross build): its
    # libraries and the plugins the programs load are copied beside them,
    # where Qt looks first. Named here: a build on Linux cannot find a DLL by
    # the lower-case name the dependency scan gives it.
    foreach(module Core Gui Widgets Network Sql PrintSupport Svg SerialPort)
      install(FILES ${qt_bin_dir}/Qt5${module}.dll DESTINATION ${CMAKE_INSTALL_BINDIR})
    endforeach()
    get_filename_component(qt_plugin_dir "${qt_bin_dir}/../plugins" ABSOLUTE)
    foreach(plugin platforms/qwindows platforms/qoffscreen styles/qwindowsvistastyle
                   imageformats/qsvg imageformats/qico imageformats/qjpeg imageformats/qgif
                   iconengines/qsvgicon sqldrivers/qsqlite printsupport/windowsprintersupport)
      get_filename_component(kind ${plugin} DIRECTORY)
      install(FILES ${qt_plugin_dir}/${plugin}.dll DESTINATION ${CMAKE_INSTALL_BINDIR}/${kind})
    endforeach()
  endif()

  # The other libraries the programs load: QCustomPlot and the compiler's
  # runtime. Names are matched in lower case; the rest is Qt's (above) or
  # the system's.
  set(runtime_libraries "^qcustomplot" "^lib(stdc\\+\\+|gcc_s|winpthread)")
  set(dll_dirs "${qt_bin_dir}")
  get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  list(APPEND dll_dirs "${compiler_dir}")
  foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION_NOCONFIG
                   IMPORTED_LOCATION)
    get_target_property(qcustomplot_dll QCustomPlot::QCustomPlot ${property})
    if(qcustomplot_dll)
      get_filename_component(qcustomplot_dir "${qcustomplot_dll}" DIRECTORY)
      # An import library (lib/libqcustomplot.dll.a): its DLL is in bin.
      list(APPEND dll_dirs "${qcustomplot_dir}" "${qcustomplot_dir}/../bin")
      break()
    endif()
  endforeach()
  install(RUNTIME_DEPENDENCY_SET mireth_runtime
          DESTINATION ${CMAKE_INSTALL_BINDIR}
          PRE_INCLUDE_REGEXES ${runtime_libraries}
          PRE_EXCLUDE_REGEXES ".*"
          DIRECTORIES ${dll_dirs} $ENV{PATH})
  if(MSVC)
    include(InstallRequiredSystemLibraries)
  endif()
else()
  set(app_dir ${CMAKE_INSTALL_LIBEXECDIR}/${MIRETH_PACKAGE_NAME})
  install(TARGETS mireth RUNTIME DESTINATION ${app_dir})
  install(FILES ${MIRETH_LICENSE_FILE} DESTINATION ${app_dir})
  install(TARGETS ${MIRETH_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # bin/mireth is a link: the program still finds LICENSE.txt beside itself.
  file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${app_dir}/mireth)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"${link_target}\" \"\${bin}/mireth\" SYMBOLIC)")
  install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${MIRETH_PACKAGE_NAME}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/artwork/kestova-icon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${MIRETH_PACKAGE_NAME}.svg)
  install(FILES ${MIRETH_LICENSE_FILE} DESTINATION ${MIRETH_DOC_DIR} RENAME copyright)
endif()

# ---- Packages -----------------------------------------------------------------

set(CPACK_PACKAGE_NAME ${MIRETH_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Kestova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Current-voltage measurements with a source measure unit")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestova Mireth measures the current-voltage curves of test devices (pixels on a substrate) with a two-channel source measure unit, optionally through a pixel-switching board. With mireth-cli for measurements from the command line, vantrel-cli for instrument diagnostics and smu-sim, a simulated instrument.")
set(CPACK_PACKAGE_CONTACT "Kestova <support@kestova.example>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kestova Mireth")
# LICENSE.txt is made by the build: named when cpack runs, not at configure time.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(CPACK_RESOURCE_FILE_LICENSE \"${MIRETH_LICENSE_FILE}\")\n")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_EXECUTABLES "Kestova Mireth" "Kestova Mireth")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_NSIS_DISPLAY_NAME "Kestova Mireth")
set(CPACK_NSIS_PACKAGE_NAME "Kestova Mireth")
set(CPACK_NSIS_MUI_ICON ${CMAKE_SOURCE_DIR}/resources/kestova-icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_SOURCE_DIR}/resources/kestova-icon.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\Kestova Mireth.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "https://www.kestova.example/software/#mireth")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # A 64-bit installer for 64-bit programs: it writes the registry and the
  # folders Windows' 64-bit side reads, and needs no 32-bit subsystem.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
endif()

include(CPack)
