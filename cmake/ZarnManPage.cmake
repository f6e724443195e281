# SPDX-License-Identifier: MIT
# cmake -DIN=page.1 -DOUT=out.1 -DVERSION=x.y.z -P ZarnManPage.cmake
# Copies a man page with the project's version in its .TH line.
file(READ ${IN} page)
string(REGEX REPLACE "(\\.TH [^\n]*\")Zarn Delay Demo [^\"\n]*\"" "\\1Zarn Delay Demo ${VERSION}\"" out "${page}")
if(NOT out MATCHES "\\.TH [^\n]*\"Zarn Delay Demo ${VERSION}\"")
  message(FATAL_ERROR "${IN}: no .TH line with \"Zarn Delay Demo <version>\" to set the version in")
endif()
file(WRITE ${OUT} "${out}")
