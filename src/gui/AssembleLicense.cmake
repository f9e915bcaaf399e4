# Builds LICENSE.txt: the program's own licence (GPL-3.0-or-later, since it
# links QCustomPlot) followed by the notices of the works it is built with.
# The licence texts come from the system's copies, never from hand-pasted text.
#
#   cmake -DOUTPUT=<file> -DSOURCE_DIR=<project root> [-DLICENSES_DIR=<folder>] -P AssembleLicense.cmake
#
# LICENSES_DIR holds GPL-3, LGPL-3 and Apache-2.0 (default: Debian's
# /usr/share/common-licenses; on Windows a folder with copies of them).

if(NOT LICENSES_DIR)
  set(LICENSES_DIR /usr/share/common-licenses)
endif()
set(inputs
  GPL3 ${LICENSES_DIR}/GPL-3
  LGPL3 ${LICENSES_DIR}/LGPL-3
  APACHE2 ${LICENSES_DIR}/Apache-2.0
  MDI ${SOURCE_DIR}/resources/menu-icons/LICENSE-MaterialDesignIcons.txt
  PHOSPHOR ${SOURCE_DIR}/resources/menu-icons/LICENSE-Phosphor.txt)
while(inputs)
  list(POP_FRONT inputs name path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "Licence text ${path} is missing: run scripts/install-deps.sh, or set MIRETH_LICENSES_DIR")
  endif()
  file(READ ${path} ${name})
endwhile()

# QCustomPlot's copyright line as its package states it.
set(QCP_COPYRIGHT "Copyright (C) 2011-2021 Emanuel Eichhammer")
set(qcp_copyright_file /usr/share/doc/libqcustomplot-dev/copyright)
if(EXISTS ${qcp_copyright_file})
  file(STRINGS ${qcp_copyright_file} qcp_lines REGEX "^Copyright: .*Eichhammer")
  if(qcp_lines)
    list(GET qcp_lines 0 qcp_line)
    string(REGEX REPLACE "^Copyright: *" "Copyright (C) " QCP_COPYRIGHT "${qcp_line}")
  endif()
endif()

string(TIMESTAMP year "%Y" UTC)
string(REPEAT "=" 44 rule)

# Our own paragraphs are single lines: the licence window wraps them to its
# width. The licence texts keep their own line breaks.
file(WRITE ${OUTPUT}.tmp
"Kestova Mireth
Copyright (C) ${year} Kestova

This program is free software: you can redistribute it and/or modify it under the terms of the GNU General Public License as published by the Free Software Foundation, either version 3 of the License, or (at your option) any later version.

This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License for more details.

The full text of the GNU General Public License version 3 follows. After it come the notices of the works this program is built with: Qt, QCustomPlot, Boost.Stacktrace, Material Design Icons and Phosphor Icons.

${rule}

${GPL3}
${rule}
THIRD-PARTY NOTICES
${rule}

Qt 5
Copyright (C) The Qt Company Ltd. and other contributors.

Qt is used under the GNU Lesser General Public License version 3 (LGPL-3.0), whose text follows. The LGPL-3.0 incorporates the terms of the GNU General Public License version 3 given above.

${LGPL3}
${rule}

QCustomPlot
${QCP_COPYRIGHT}

QCustomPlot is licensed under the GNU General Public License version 3 (GPL-3.0); its text is given at the top of this file.

${rule}

Boost.Stacktrace
Copyright (C) Antony Polukhin and the Boost project contributors.

Boost.Stacktrace is distributed under the Boost Software License, Version 1.0.

${rule}

Material Design Icons

${MDI}
The icons are licensed under the Apache License, Version 2.0, whose text follows.

${APACHE2}
${rule}

Phosphor Icons

${PHOSPHOR}")

# Replace the file only when its content changed, so the build stays quiet.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
