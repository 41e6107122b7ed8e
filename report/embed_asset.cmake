# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<identifier> -P embed_asset.cmake
# Writes a C++ source that defines `extern const char NAME[]` holding the
# bytes of IN followed by a NUL. A byte array rather than a raw string, so no
# content of the file can end the literal early.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
if(bytes MATCHES "0x00,")
  message(FATAL_ERROR "${IN} holds a NUL byte")
endif()
# About sixteen bytes a line keeps the generated file readable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} by embed_asset.cmake; do not edit.\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] = {\n    ${bytes}0x00};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
