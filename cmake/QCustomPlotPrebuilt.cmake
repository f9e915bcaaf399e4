# QCustomPlot installed as a built library and its header, without a CMake
# package of its own (the Windows kit): an imported target of the same name as
# the package's. Sets QCustomPlot_FOUND when both are there.
find_path(MIRETH_QCUSTOMPLOT_INCLUDE_DIR qcustomplot.h)
find_library(MIRETH_QCUSTOMPLOT_LIBRARY NAMES qcustomplot)
if(MIRETH_QCUSTOMPLOT_INCLUDE_DIR AND MIRETH_QCUSTOMPLOT_LIBRARY)
  add_library(QCustomPlot::QCustomPlot UNKNOWN IMPORTED)
  set_target_properties(QCustomPlot::QCustomPlot PROPERTIES
    IMPORTED_LOCATION ${MIRETH_QCUSTOMPLOT_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${MIRETH_QCUSTOMPLOT_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS QCUSTOMPLOT_USE_LIBRARY
    INTERFACE_LINK_LIBRARIES "Qt5::Widgets;Qt5::PrintSupport")
  set(QCustomPlot_FOUND TRUE)
endif()
