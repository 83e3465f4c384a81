# cmake -DOUTPUT=file.cpp -DFILES="a|b|..." -P EmbedFiles.cmake
#
# Writes a C++ source holding each file's bytes as an array, so that the
# binary serves them without reading anything from the file system at run
# time. Files are named by their base name; the table is what
# escl/WebPage.h declares.
set(body "// Generated from the web page's files at build time; edit those instead.\n")
string(APPEND body "#include \"escl/WebPage.h\"\n\nnamespace escl {\n\nnamespace {\n\n")
set(table "")
string(REPLACE "|" ";" FILES "${FILES}")
set(index 0)
foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Sixteen bytes a line keep the generated file readable (CMake's
    # expressions have no repeat count).
    string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
    string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
    string(APPEND body "const unsigned char kFile${index}[] = {\n    ${bytes}0x00};\n\n")
    string(APPEND table "    {\"${name}\", kFile${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "const WebFile kFiles[] = {\n${table}};\n\n} // namespace\n\n")
string(APPEND body "const WebFile* WebFiles(size_t& count) {\n")
string(APPEND body "    count = sizeof kFiles / sizeof kFiles[0];\n    return kFiles;\n}\n\n")
string(APPEND body "} // namespace escl\n")
file(WRITE "${OUTPUT}" "${body}")
