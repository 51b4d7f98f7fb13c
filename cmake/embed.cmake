# Turns the file IN into a C++ source OUT defining
#   extern const std::string_view quarlo_embedded_<NAME>;
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE "${OUT}" "#include <string_view>\nstatic const char data[] = {${body} 0};\nextern const std::string_view quarlo_embedded_${NAME};\nconst std::string_view quarlo_embedded_${NAME}(data, ${size});\n")
