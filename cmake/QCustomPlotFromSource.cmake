# QCustomPlot built from the two files of its release, qcustomplot.h and
# qcustomplot.cpp, where no package of it is installed (Windows).
# MIRETH_QCUSTOMPLOT_SOURCE_DIR names their folder.
set(MIRETH_QCUSTOMPLOT_SOURCE_DIR "" CACHE PATH "Folder with QCustomPlot's qcustomplot.h and qcustomplot.cpp")
set(dir ${MIRETH_QCUSTOMPLOT_SOURCE_DIR})
if(NOT EXISTS "${dir}/qcustomplot.cpp" OR NOT EXISTS "${dir}/qcustomplot.h")
  message(FATAL_ERROR "QCustomPlot not found: install its development package, or set "
                      "MIRETH_QCUSTOMPLOT_SOURCE_DIR to the folder of qcustomplot.h and qcustomplot.cpp")
endif()
add_library(qcustomplot SHARED ${dir}/qcustomplot.cpp ${dir}/qcustomplot.h)
target_compile_definitions(qcustomplot PRIVATE QCUSTOMPLOT_COMPILE_LIBRARY INTERFACE QCUSTOMPLOT_USE_LIBRARY)
target_include_directories(qcustomplot SYSTEM PUBLIC ${dir})
target_link_libraries(qcustomplot PUBLIC Qt5::Widgets Qt5::PrintSupport)
add_library(QCustomPlot::QCustomPlot ALIAS qcustomplot)
