# Writes IN's bytes into OUT as a C++ byte array named lode_ca_bundle.
file(READ ${IN} HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
file(WRITE ${OUT} "#include <cstddef>\nextern const unsigned char lode_ca_bundle[] = {${BYTES} 0x00};\nextern const std::size_t lode_ca_bundle_size = sizeof(lode_ca_bundle) - 1;\n")
