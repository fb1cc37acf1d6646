# Writes the version record's JSON text (INPUT) into OUTPUT as a C++ string constant.
file(READ ${INPUT} json)
set(out "// Generated from version/version.json at build time. Do not edit.\n#include \"host/version_record.h\"\n\nnamespace velmo {\n\nconst std::string_view kVersionJson = R\"velmo_json(${json})velmo_json\";\n\n}  // namespace velmo\n")
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
